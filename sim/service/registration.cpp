// The service's registration with the machinery and the runtime, made when the library loads:
// its classes (with the call names their creations are logged and failed under) and its
// answers to the control API.
#include "../core/calls.h"
#include "../core/seams.h"
#include "collections.h"
#include "registered.h"

namespace sim {
namespace {

constexpr uint32_t kCreateFits = FitHresult | FitFail | FitNull;
const CallSpec kCreateManager{"CoCreateInstance:CLSID_PortableDeviceManager", kCreateFits};
const CallSpec kCreateFtm{"CoCreateInstance:CLSID_PortableDeviceFTM", kCreateFits};
const CallSpec kCreateValues{"CoCreateInstance:CLSID_PortableDeviceValues", kCreateFits};
const CallSpec kCreateKeys{"CoCreateInstance:CLSID_PortableDeviceKeyCollection", kCreateFits};
const CallSpec kCreateVariants{"CoCreateInstance:CLSID_PortableDevicePropVariantCollection", kCreateFits};
const CallSpec kCreateValueSets{"CoCreateInstance:CLSID_PortableDeviceValuesCollection", kCreateFits};

const ServiceClass kClasses[] = {
    {&CLSID_PortableDeviceManager, &kCreateManager, &CreatePortableDeviceManager},
    {&CLSID_PortableDeviceFTM, &kCreateFtm, &CreatePortableDeviceFTM},
    {&CLSID_PortableDeviceValues, &kCreateValues, &CreatePortableDeviceValues},
    {&CLSID_PortableDeviceKeyCollection, &kCreateKeys, &CreatePortableDeviceKeyCollection},
    {&CLSID_PortableDevicePropVariantCollection, &kCreateVariants, &CreatePortableDevicePropVariantCollection},
    {&CLSID_PortableDeviceValuesCollection, &kCreateValueSets, &CreatePortableDeviceValuesCollection},
};

const ServiceTable kTable{
    kClasses,     sizeof kClasses / sizeof kClasses[0], &ServiceReset, &ServiceSetDeviceCosts,
    &WaitForEndedBulkOperations, &PropVariantClearInternal,
};

// After the specs and the table above, which are defined before it in this file.
struct Registration {
    Registration() { RegisterService(kTable); }
} const kRegistration;

}  // namespace
}  // namespace sim
