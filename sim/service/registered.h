// What the service registers with the machinery and the runtime at load (registration.cpp):
// the six classes behind CoCreateInstance and its part of the control API. Only the
// registration names them; sim/core, sim/runtime and the Windows COM server reach them through
// the registered table (sim/core/seams.h).
#pragma once

#include "../core/world.h"
#include "platform/qel_platform.h"

namespace sim {

// The classes; each answers as ServiceClass::create says.
HRESULT CreatePortableDeviceManager(REFIID riid, void** out) noexcept;
HRESULT CreatePortableDeviceFTM(REFIID riid, void** out) noexcept;
HRESULT CreatePortableDeviceValues(REFIID riid, void** out) noexcept;
HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** out) noexcept;
HRESULT CreatePortableDevicePropVariantCollection(REFIID riid, void** out) noexcept;
HRESULT CreatePortableDeviceValuesCollection(REFIID riid, void** out) noexcept;

// The table's reset, setDeviceCosts and waitForEndedBulkOperations.
void ServiceReset();
void ServiceSetDeviceCosts(const DeviceCost& cost);
void WaitForEndedBulkOperations();

}  // namespace sim
