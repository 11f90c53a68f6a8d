// Seams between the runtime (sim/runtime, sim/core) and the service (sim/service): what one
// side defines for the other.
#pragma once

#include <cstddef>
#include <string>

#include "platform/qel_platform.h"
#include "world.h"

namespace sim {

// The service's own task memory (strings it hands out): accounted, never logged or failed.
void* TaskAllocInternal(size_t bytes);
WCHAR* TaskStringInternal(const std::u16string& text);  // null when allocation fails
void TaskFreeInternal(void* block);                      // CoTaskMemFree without the log

// Seams between the runtime (sim/runtime, sim/core) and the service (sim/service).

// The six service classes behind CoCreateInstance (sim/service/). Each answers like a class
// factory's CreateInstance: E_POINTER for a null out, E_NOINTERFACE for an interface the
// object lacks, the new object with one reference otherwise.
HRESULT CreatePortableDeviceManager(REFIID riid, void** out);
HRESULT CreatePortableDeviceFTM(REFIID riid, void** out);
HRESULT CreatePortableDeviceValues(REFIID riid, void** out);
HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** out);
HRESULT CreatePortableDevicePropVariantCollection(REFIID riid, void** out);
HRESULT CreatePortableDeviceValuesCollection(REFIID riid, void** out);

// Drops the service's devices, stream delay and pending unplugs (QelMtpSim_Reset).
void ServiceReset();
// Sets the cost of every device of the world (QelMtpSim_SetDeviceCost, QelMtpSim_SetCallDelay).
void ServiceSetDeviceCosts(const DeviceCost& cost);
// Waits (without the world lock) until every bulk operation that has reached its OnEnd has
// also released what it held, so that counters read after an operation's end are its final
// ones; returns at once on a thread of a bulk operation.
void WaitForEndedBulkOperations();

// PROPVARIANT ownership without logging (sim/service/variant.cpp): Clear frees what the tag
// owns (VT_LPWSTR, VT_CLSID, VT_BLOB, VT_VECTOR|VT_UI1 through task memory; VT_UNKNOWN by
// Release) and sets VT_EMPTY; Copy makes a deep copy (E_OUTOFMEMORY when task memory fails).
void PropVariantClearInternal(PROPVARIANT* value);
HRESULT PropVariantCopyInternal(PROPVARIANT* dest, const PROPVARIANT* source);

}  // namespace sim
