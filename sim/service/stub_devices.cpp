// PLACEHOLDER so the library links while the device service is written; deleted by its owner.
#include "../core/sim_core.h"
namespace sim {
HRESULT CreatePortableDeviceManager(REFIID, void** out) { if (out) *out = nullptr; return E_NOTIMPL; }
HRESULT CreatePortableDeviceFTM(REFIID, void** out) { if (out) *out = nullptr; return E_NOTIMPL; }
void ServiceReset() {}
}  // namespace sim
