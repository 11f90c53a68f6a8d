// Seams between the machinery and runtime (sim/core, sim/runtime) and the service
// (sim/service). The service reaches down into what sim/core and sim/runtime define; they
// reach the service only through the table it registers when the library loads, never by a
// call of their own into sim/service.
#pragma once

#include <cstddef>
#include <string>

#include "calls.h"
#include "platform/qel_platform.h"
#include "world.h"

namespace sim {

// The service's own task memory (strings it hands out): accounted, never logged or failed.
void* TaskAllocInternal(size_t bytes);
WCHAR* TaskStringInternal(const std::u16string& text);  // null when allocation fails
void TaskFreeInternal(void* block);                      // CoTaskMemFree without the log

// A class of the service behind CoCreateInstance.
struct ServiceClass {
    const CLSID* clsid;
    // The creation's call ("CoCreateInstance:CLSID_PortableDeviceValues"), as the runtime and the
    // Windows COM server log it.
    const CallSpec* creation;
    // Answers like a class factory's CreateInstance: E_POINTER for a null out, E_NOINTERFACE for
    // an interface the object lacks, the new object with one reference otherwise (E_OUTOFMEMORY
    // when memory is out: it never throws).
    HRESULT (*create)(REFIID riid, void** out) noexcept;
};

// What the service registers at load (sim/service/registration.cpp).
struct ServiceTable {
    const ServiceClass* classes;
    size_t classCount;
    // Drops the service's devices, stream delay and pending unplugs (QelMtpSim_Reset).
    void (*reset)();
    // Sets the cost of every device of the world (QelMtpSim_SetDeviceCost, QelMtpSim_SetCallDelay).
    void (*setDeviceCosts)(const DeviceCost& cost);
    // Waits (without the world lock) until every bulk operation that has reached its OnEnd has
    // also released what it held, so that counters read after an operation's end are its final
    // ones; returns at once on a thread of a bulk operation.
    void (*waitForEndedBulkOperations)();
    // Frees what a PROPVARIANT's tag owns and sets VT_EMPTY, without logging (PropVariantClear).
    void (*clearVariant)(PROPVARIANT* value) noexcept;
};

// Called once, by the service's registration at load; the table lives as long as the library.
void RegisterService(const ServiceTable& table);
// The registered table; before a registration, one of no classes whose functions do nothing.
const ServiceTable& Service();
// The registered class of `clsid`, else null.
const ServiceClass* FindServiceClass(REFCLSID clsid);

}  // namespace sim
