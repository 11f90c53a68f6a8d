// SimObject: serial numbers, the objects counter, and IUnknown logged under the object's kind.
#include <map>
#include <memory>

#include "calls.h"
#include "objects.h"
#include "world.h"

namespace sim {

// The three IUnknown call names of one kind ("IStream::AddRef", ...).
struct UnknownSpecs {
    explicit UnknownSpecs(const std::string& kind)
        : addRefName(kind + "::AddRef"),
          releaseName(kind + "::Release"),
          queryName(kind + "::QueryInterface"),
          addRef(addRefName.c_str(), FitNever),
          release(releaseName.c_str(), FitNever),
          query(queryName.c_str(), FitHresult | FitFail | FitNull) {}
    // The names stand before the specs because members are initialised in declaration order and
    // each spec is built from its name's c_str(); moved below, the strings would be read before
    // they exist.
    std::string addRefName;
    std::string releaseName;
    std::string queryName;
    CallSpec addRef;
    CallSpec release;
    CallSpec query;
};

namespace {

// Finds or makes the one UnknownSpecs of a kind. The unique_ptr keeps its address fixed while the
// map grows, so an object can hold the plain pointer for life.
const UnknownSpecs* SpecsForKind(const char* kind) {
    std::lock_guard<std::recursive_mutex> guard(WorldLock());
    // Allocated once and never deleted, so the specs also outlast static destruction at exit.
    static auto* kinds = new std::map<std::string, std::unique_ptr<UnknownSpecs>>;
    auto& slot = (*kinds)[kind];
    if (!slot) slot = std::make_unique<UnknownSpecs>(kind);
    return slot.get();
}

// The kinds of the platform are known from load on, so that a fault on, say,
// "IPortableDeviceValues::QueryInterface" can be added before the first such object exists.
const bool g_kindsRegistered = [] {
    // A kind not listed here gets its specs when its first object is constructed.
    for (const char* kind :
         {"IPortableDeviceManager", "IPortableDevice", "IPortableDeviceContent", "IEnumPortableDeviceObjectIDs",
          "IPortableDeviceProperties", "IPortableDeviceResources", "IPortableDeviceValues",
          "IPortableDeviceKeyCollection", "IPortableDevicePropVariantCollection", "IPortableDeviceDataStream",
          "IStream", "IPortableDevicePropertiesBulk", "IPortableDeviceValuesCollection"})
        SpecsForKind(kind);
    return true;
}();

std::atomic<uint64_t> g_nextSerial{1};

}  // namespace

void ResetSerials() { g_nextSerial.store(1, std::memory_order_relaxed); }

SimObject::SimObject(const char* kind)
    : unknown_(SpecsForKind(kind)),
      serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)),
      generation_(WorldGeneration()),
      kind_(kind) {
    CounterAdd(Counter::Objects, 1);
}

SimObject::~SimObject() { CounterAdd(Counter::Objects, -1); }

void SimObject::describe(std::string& json) const { json += "\"ok\""; }

ULONG SimObject::addRef() {
    Call call(unknown_->addRef, this);
    ULONG refs = refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    call.resultNumber(refs);
    return refs;
}

ULONG SimObject::release() {
    Call call(unknown_->release, this);
    // fetch_sub answers the count before the drop, hence the - 1: from 1 it gives 0 and the object
    // goes. Acquire-release makes the other threads' earlier writes visible to the thread that
    // deletes.
    ULONG refs = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    call.resultNumber(refs);
    if (refs == 0) delete this;
    return refs;
}

HRESULT SimObject::queryInterface(REFIID riid, void** out, void* (*cast)(SimObject* self, REFIID riid),
                                  HRESULT (*tearOff)(SimObject* self, REFIID riid, void** out)) {
    Call call(unknown_->query, this);
    call.argGuid("riid", riid);
    if (!out) return call.result(E_POINTER);
    *out = nullptr;
    HRESULT hr;
    // A stopped call returns before any reference is taken, with *out already null.
    if (call.stops(&hr)) return hr;
    void* p = cast ? cast(this, riid) : nullptr;
    // SimObject does not derive from IUnknown, so this is a cross-cast at run time, for objects
    // whose `cast` is missing or refuses the IID.
    if (!p && IsEqualGUID(riid, IID_IUnknown)) p = dynamic_cast<IUnknown*>(this);
    if (!p && tearOff) {
        // Another object that serves this one's interface: it comes with its own reference.
        HRESULT hr = tearOff(this, riid, out);
        // Success with a null pointer would mislead the caller, so it becomes E_NOINTERFACE. refs_
        // stays untouched on this path.
        if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
        return call.result(hr);
    }
    if (!p) return call.result(E_NOINTERFACE);
    // Counted only once an interface is found, so no failure leaks a reference.
    refs_.fetch_add(1, std::memory_order_relaxed);
    *out = p;
    return call.result(S_OK);
}

}  // namespace sim
