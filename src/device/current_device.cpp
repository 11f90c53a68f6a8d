#include "device/current_device.h"

namespace qel {

namespace {
// The reference lives where no destructor reaches it: what the unload does with a device still
// held is each platform's own decision (src/exports/unload.cpp), whatever the order in which
// the library's process-wide state is destroyed.
union DeviceSlot {
    constexpr DeviceSlot() noexcept : device() {}
    ~DeviceSlot() {}
    ComPtr<IPortableDevice> device;
};
constinit DeviceSlot g_currentDevice;
}  // namespace

ComPtr<IPortableDevice>& CurrentDevice() noexcept { return g_currentDevice.device; }

void CloseDevice() noexcept { g_currentDevice.device.reset(); }

bool OpeningFailed(Outcome& out, ComPtr<IPortableDeviceContent>& content, const OpeningTexts& texts) noexcept {
    IPortableDevice* device = g_currentDevice.device.get();
    return out.FailedIf(!device, texts.noDevice) || out.Failed(device->Content(content.put()), content, texts.content);
}

}  // namespace qel
