// The device subsystem's operations: the attached devices into the device list file, and the
// open of one device as the CurrentDevice (its close: device/current_device.h).
#pragma once

#include "platform/qel_platform.h"

namespace qel {

void GetDevices(const WCHAR* deviceListPath) noexcept;
void OpenDevice(const WCHAR* pnpDeviceId) noexcept;

}  // namespace qel
