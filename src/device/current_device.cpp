#include "device/current_device.h"

namespace qel {

namespace {
// Destroyed when the library is unloaded, which releases a device still held. The simulated
// platform keeps its state alive until then; on Windows the unload hook decides (DllMain).
ComPtr<IPortableDevice> g_currentDevice;
}  // namespace

ComPtr<IPortableDevice>& CurrentDevice() noexcept { return g_currentDevice; }

void CloseDevice() noexcept { g_currentDevice.reset(); }

}  // namespace qel
