// The table the service registers at load, through which sim/core and sim/runtime reach it.
#include "seams.h"

namespace sim {
namespace {

void Nothing() {}
void NoCosts(const DeviceCost&) {}
void NoVariant(PROPVARIANT*) noexcept {}
const ServiceTable kNoService{nullptr, 0, &Nothing, &NoCosts, &Nothing, &NoVariant};

// Constant-initialised, so it holds before any registration runs.
std::atomic<const ServiceTable*> g_service{&kNoService};

}  // namespace

void RegisterService(const ServiceTable& table) { g_service.store(&table, std::memory_order_release); }

const ServiceTable& Service() { return *g_service.load(std::memory_order_acquire); }

const ServiceClass* FindServiceClass(REFCLSID clsid) {
    const ServiceTable& service = Service();
    for (size_t i = 0; i < service.classCount; ++i)
        if (IsEqualGUID(*service.classes[i].clsid, clsid)) return &service.classes[i];
    return nullptr;
}

}  // namespace sim
