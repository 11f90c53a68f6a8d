// The simulated COM objects: SimObject, the base every one of them derives from (serial, kind,
// reference count, accounting, the detached test), and ComObject, their IUnknown written once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "calls.h"
#include "platform/qel_platform.h"
#include "world.h"

namespace sim {

// Base of every simulated COM object: serial number, kind for the log, reference count,
// accounting and the detached test. Implementations derive from ComObject (below), which
// forwards their IUnknown to the helpers here.
struct UnknownSpecs;
class SimObject {
public:
    // kind: the log's interface name, for example "IPortableDeviceValues".
    explicit SimObject(const char* kind);
    virtual ~SimObject();
    SimObject(const SimObject&) = delete;
    SimObject& operator=(const SimObject&) = delete;

    uint64_t serial() const { return serial_; }
    const char* kind() const { return kind_; }
    // True once a reset or a new scenario came after this object was made.
    bool detached() const { return generation_ != WorldGeneration(); }

    // Appends the object's contents as a JSON value for the log (value sets and key
    // collections write their entries as an array); the default writes "ok".
    virtual void describe(std::string& json) const;
    // What the device behind the object charges for a call (under the world lock); the world's
    // cost for an object of no device.
    virtual const DeviceCost& cost() const { return WorldCost(); }

protected:
    // IUnknown for implementations: logged as "Kind::AddRef" / "Kind::Release" /
    // "Kind::QueryInterface". QueryInterface answers IID_IUnknown and the IIDs that `supports`
    // accepts, handing out `self` cast by `cast`; for an IID that `cast` refuses, `tearOff` (when
    // given) may hand out another object of its own making, with its own reference.
    ULONG addRef();
    ULONG release();  // deletes the object at 0
    HRESULT queryInterface(REFIID riid, void** out, void* (*cast)(SimObject* self, REFIID riid),
                           HRESULT (*tearOff)(SimObject* self, REFIID riid, void** out) = nullptr);

private:
    std::atomic<uint32_t> refs_{1};
    const UnknownSpecs* unknown_;  // the kind's AddRef / Release / QueryInterface names
    uint64_t serial_;
    uint64_t generation_;
    const char* kind_;
};

// Serial numbers count from 1 after a reset.
void ResetSerials();

// The IUnknown of a simulated COM object, written once: `Impl` derives as
//
//     class Manager final : public ComObject<Manager, SimObject, IPortableDeviceManager,
//                                            IID_IPortableDeviceManager> { ... };
//
// and answers IID_IUnknown and `Iids` as `Interface`; `Base` is SimObject or a base made from it
// (its constructors are the object's). An `Impl` whose QueryInterface hands out another object
// for an IID it does not answer itself names that maker `static constexpr TearOffFn kTearOff`.
// `Create` is the class behind the object's CLSID.
using TearOffFn = HRESULT (*)(SimObject* self, REFIID riid, void** out);
template <typename Impl, typename Base, typename Interface, const IID&... Iids>
class ComObject : public Interface, public Base {
public:
    using Base::Base;

    static constexpr TearOffFn kTearOff = nullptr;

    // Whether the object answers `riid` itself, and `self` as that interface (null when not).
    static bool Answers(REFIID riid) { return riid == IID_IUnknown || ((riid == Iids) || ...); }
    static void* Cast(SimObject* self, REFIID riid) {
        return Answers(riid) ? static_cast<Interface*>(static_cast<Impl*>(self)) : nullptr;
    }

    // Answers as a class factory's CreateInstance: E_POINTER for a null out, E_NOINTERFACE for an
    // interface the object does not answer (before one is made), else a new object with one
    // reference. Making one can run out of memory: a SimObject names its kind's calls in a map.
    static HRESULT Create(REFIID riid, void** out) noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Answers(riid)) return E_NOINTERFACE;
        return NoThrow([&] {
            std::unique_ptr<Impl> impl(new Impl());
            *out = Cast(impl.get(), riid);
            impl.release();  // its one reference is the caller's now
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return NoThrow([&] { return this->queryInterface(riid, out, &Cast, Impl::kTearOff); });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->release(); }
};

}  // namespace sim
