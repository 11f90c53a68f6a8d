// The machinery that every function and method of the simulated platform goes through: the
// world lock, the accounting counters, the base of every simulated COM object, and the Call
// scope that logs a call, counts it for fault injection and answers an injected fault.
//
// A typical method (of the service, whose Run wraps the Call in the exception guard):
//
//     HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** out) override {
//         return Run(kContent, this, [&](Call& call) {
//             if (!out) return call.result(E_POINTER);
//             *out = nullptr;
//             HRESULT hr;
//             if (call.stops(useDevice(), &hr)) return hr;  // the open is gone, or a fault answers
//             ... carry the call out ...
//             return call.result(call.inject().replace(S_OK));  // the S_FALSE kind replaces it
//         });
//     }
//
// Only calls that enter the simulated platform from outside (the library, a test, a host)
// are logged, counted and failed: a Call constructed while another Call is active on the
// same thread is inner and does nothing but hold the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "platform/qel_platform.h"

namespace sim {

// One lock for the whole simulated world; every Call holds it (recursively) while it runs.
std::recursive_mutex& WorldLock();

// ---------------------------------------------------------------------------------------------
// Accounting.
enum class Counter : int {
    Objects,          // live COM objects, detached ones included
    TaskMem,          // outstanding task-memory blocks (peak kept)
    Streams,          // open streams: file streams and device streams
    Files,            // open files of _wfopen
    Allocations,      // live heap blocks
    AllocationBytes,  // live heap bytes (peak kept)
    BytesRead,        // bytes read from device streams
    BytesWritten,     // bytes written to device streams
    Events,           // live synchronisation events of the runtime
};
void CounterAdd(Counter counter, int64_t delta);
// By the control API's name ("objects", "taskmemPeak", ...); -1 for an unknown name.
int64_t CounterByName(const char* name);
// Reset: peaks back to the live values, byte counters to 0.
void CountersResetPeaksAndBytes();

// ---------------------------------------------------------------------------------------------
// World generation: a reset or a loaded scenario starts a new one, which detaches every
// object made before it.
uint64_t WorldGeneration();
void NewWorldGeneration();

// ---------------------------------------------------------------------------------------------
// The cost model. Each device has a latency per round trip and a bandwidth for stream data
// (0 = unlimited); the world's cost is the default of devices made later and what the control
// API sets for every device at once.
struct DeviceCost {
    std::atomic<uint32_t> latencyUs{0};
    std::atomic<uint64_t> bytesPerSecond{0};
    void copyFrom(const DeviceCost& other) {
        latencyUs.store(other.latencyUs.load(std::memory_order_relaxed), std::memory_order_relaxed);
        bytesPerSecond.store(other.bytesPerSecond.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
};
DeviceCost& WorldCost();
// Charged time is slept for only in real time.
void SetRealTime(bool on);
// Charges `roundTrips` latencies and `bytes` of stream data at `cost` to the counters
// "roundTrips" and "deviceMicroseconds", and sleeps for it in real time. Never under the world
// lock: a round trip to a device holds no lock of the host's.
void ChargeDevice(const DeviceCost& cost, uint32_t roundTrips, uint64_t bytes);
// Reset: costs 0, real time off, the charge counters 0.
void ResetCostModel();

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// Fault injection.
enum Fit : uint32_t {
    FitHresult = 1u << 0,  // "0x8XXXXXXX": the call returns an HRESULT
    FitFail = 1u << 1,     // "fail": the function's own failure value
    FitNull = 1u << 2,     // "null": success with a null out-reference or out-string
    FitSFalse = 1u << 3,   // "S_FALSE": carried out, result replaced
    FitCount = 1u << 4,    // "count:N": carried out, reported count or length replaced
    FitNever = 1u << 5,    // logged, never failed (AddRef, Release, CoTaskMemFree, ...)
    FitErrno = 1u << 6,    // "errno:ENOSPC": the C runtime's failure value, with that errno
};

// A call name and the result kinds that fit it. Declare one as a function-local static at
// the call site: it registers itself, so the control API knows every call name and refuses
// a fault whose name or kind does not exist.
// What a call costs in the cost model (docs/simulated-devices.md has the table and its reasons):
// nothing, one round trip to the device, or one round trip and its bytes at the bandwidth.
enum class CostClass : uint8_t { Local, RoundTrip, Data };
// The class of a call name, from the table.
CostClass CostClassOf(const char* name);

struct CallSpec {
    CallSpec(const char* name, uint32_t fits);
    const char* name;
    uint32_t fits;
    CostClass cost;
};

// A function-local static registers only when its line first runs, so a fault for a call that
// has not run yet would be refused as an unknown name. kSpec registers when the library loads:
//
//     sim::Call call(sim::kSpec<"IPortableDevice::Open", sim::FitHresult | sim::FitFail>, this);
//
// (Namespace-scope CallSpec objects register at load as well.)
template <size_t N>
struct CallName {
    constexpr CallName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    char text[N];
};
template <CallName Name, uint32_t Fits>
inline const CallSpec kSpec{Name.text, Fits};
// Registered names, for the docs and the refusal of unknown names.
const CallSpec* FindCallSpec(const std::string& name);

enum class InjectKind { None, Hresult, Fail, Null, SFalse, Count, Errno };
struct Injection {
    InjectKind kind = InjectKind::None;
    // For Hresult: the HRESULT; for Fail: E_FAIL (functions with another failure value
    // answer their own); for Null: S_OK.
    HRESULT hr = S_OK;
    uint32_t count = 0;  // for Count
    int error = 0;       // for Errno: the errno the failure leaves

    // The kinds that are answered without carrying the call out.
    bool skips() const {
        return kind == InjectKind::Hresult || kind == InjectKind::Fail || kind == InjectKind::Null ||
               kind == InjectKind::Errno;
    }
    // The result of a call that was carried out: S_FALSE when that kind was injected.
    HRESULT replace(HRESULT hr_) const { return kind == InjectKind::SFalse ? S_FALSE : hr_; }
    // A reported count: N when the count kind was injected.
    uint32_t reportCount(uint32_t actual) const { return kind == InjectKind::Count ? count : actual; }
};

// Internal form of QelMtpSim_AddFault (also used by scenarios): false with a reason.
bool AddFault(const std::string& call, uint32_t occurrence, const std::string& result, std::string* reason);
bool ArmNthCall(uint32_t n, const std::string& result, std::string* reason);
void ClearFaults();

// ---------------------------------------------------------------------------------------------
// The Call scope.
class Call {
public:
    // object: the COM object the method runs on; null for runtime functions.
    Call(const CallSpec& spec, const SimObject* object = nullptr);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool outer() const { return outer_; }
    bool logging() const { return logging_; }

    // Consults the named faults and the armed nth-call count; only outer calls can be failed.
    // Asked again, it answers what it answered first.
    Injection inject();

    // The frame every method opens with, once its arguments are logged: `check` is what the
    // object says of itself (a service object's useDevice(), a collection's usable()), then an
    // injected fault answers in place of the call. True when the call stops there, with *answer
    // its logged result (S_OK for the "null" kind); false, with *answer S_OK, when it goes on.
    bool stops(HRESULT check, HRESULT* answer);
    // The same for a call with nothing of its own to check.
    bool stops(HRESULT* answer) { return stops(S_OK, answer); }

    // Arguments, in the order of the call's parameters; out-values after the call under
    // their parameter names. Each is a no-op unless the call is logged.
    Call& arg(const char* name, const WCHAR* text);  // JSON string, or null
    Call& arg(const char* name, const char* utf8);   // JSON string, or null
#if defined(_WIN32)
    // The service keeps its text as char16_t; WCHAR is the 16-bit wchar_t there.
    Call& arg(const char* name, const char16_t* text) { return arg(name, reinterpret_cast<const WCHAR*>(text)); }
#endif
    Call& arg(const char* name, uint64_t number);
    Call& argSigned(const char* name, int64_t number);
    Call& argPointer(const char* name, const void* pointer);  // "null" / "ok"
    Call& argGuid(const char* name, REFGUID guid);
    Call& argKey(const char* name, REFPROPERTYKEY key);
    Call& argObject(const char* name, IUnknown* object);  // contents through describe()
    Call& argHresult(const char* name, HRESULT hr);
    Call& argRaw(const char* name, const std::string& json);  // an already formed JSON value

    // The stream bytes a data call moved, charged at the bandwidth when the call ends.
    void transferred(uint64_t bytes) { bytes_ += bytes; }

    HRESULT result(HRESULT hr);          // "0x%08X"
    void resultPointer(const void* p);   // "null" / "ok"
    void resultNumber(int64_t n);        // a count or errno
    template <typename T>
    T resultValue(T value) {
        resultNumber(static_cast<int64_t>(value));
        return value;
    }

private:
    const CallSpec& spec_;
    bool outer_;
    bool logging_;
    bool hasArgs_ = false;
    std::string entry_;   // the entry being built, when logging
    std::string result_;  // the result value, when set
    bool injected_ = false;
    Injection injection_;
    const SimObject* object_;
    uint64_t bytes_ = 0;
    std::unique_lock<std::recursive_mutex> lock_;
};

// Platform work done on behalf of a control function (a reset, a scenario load): holds the
// world lock, and every Call made inside it is inner, so it is neither logged nor counted nor
// failed.
class ControlScope {
public:
    ControlScope();
    ~ControlScope();
    ControlScope(const ControlScope&) = delete;
    ControlScope& operator=(const ControlScope&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};


// Call log.
void LogClear();
void LogSetEnabled(bool on);
bool LogEnabled();
std::string LogText();  // the JSON array

// The one exception guard of the simulated platform's COM functions and methods: no
// exception leaves the body; running out of memory answers E_OUTOFMEMORY, anything else
// E_UNEXPECTED.
template <typename Body>
HRESULT NoThrow(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The IUnknown of a simulated COM object, written once: `Impl` derives as
//
//     class Manager final : public ComObject<Manager, SimObject, IPortableDeviceManager,
//                                            IID_IPortableDeviceManager> { ... };
//
// and answers IID_IUnknown and `Iids` as `Interface`; `Base` is SimObject or a base made from it
// (its constructors are the object's). An `Impl` whose QueryInterface hands out another object
// for an IID it does not answer itself names that maker `static constexpr TearOffFn kTearOff`.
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

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return NoThrow([&] { return this->queryInterface(riid, out, &Cast, Impl::kTearOff); });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->release(); }
};

// ---------------------------------------------------------------------------------------------
// The one UTF-16 to UTF-8 encoder of the simulated platform. A surrogate pair is one code
// point; what becomes of a surrogate that is half of no pair is each use's own policy, named
// below once.
enum class LoneSurrogate {
    Replace,  // written as U+FFFD
    Keep,     // written as its three-byte form (WTF-8), so the text comes back unchanged
    Escape,   // written as \uXXXX (upper-case hex)
    Refuse,   // the whole text is refused
};
// The list files: what the C runtime's UTF-8 text mode writes for a lone surrogate.
constexpr LoneSurrogate kListFileSurrogates = LoneSurrogate::Replace;
// The control API: its UTF-8 texts carry every UTF-16 text there and back.
constexpr LoneSurrogate kControlApiSurrogates = LoneSurrogate::Keep;
// The call log: JSON that stays valid and still names the unit that was passed.
constexpr LoneSurrogate kCallLogSurrogates = LoneSurrogate::Escape;
// Paths: such a name has no file-system form, and opening another name instead would be worse.
constexpr LoneSurrogate kPathSurrogates = LoneSurrogate::Refuse;

// The one UTF-8 decoder: the sequence at text[i] in its shortest form, into *codePoint; its
// length, or 0 when the bytes there are not UTF-8 (cut short, overlong, past U+10FFFF). An
// encoded surrogate is taken as itself under Keep and Escape, as U+FFFD under Replace, and is
// not UTF-8 under Refuse.
size_t DecodeUtf8(const char* text, size_t length, size_t i, LoneSurrogate lone, uint32_t* codePoint);
// A code point as UTF-16.
void AppendUtf16(std::u16string& out, uint32_t codePoint);

// Writes a code point of its own way (a JSON escape, a line end) and answers true, or leaves
// it to the encoder (false).
using Utf8Special = bool (*)(std::string& out, uint32_t codePoint);
// Appends `length` code units of UTF-16 as UTF-8; false only when the policy refuses (`out`
// then holds what came before).
bool AppendUtf8(std::string& out, const char16_t* text, size_t length, LoneSurrogate lone,
                Utf8Special special = nullptr);

// ---------------------------------------------------------------------------------------------
// Text helpers shared by the log, the control API and the service.
void AppendJsonString(std::string& out, const WCHAR* text);      // quoted; lone surrogates as \uXXXX
void AppendJsonString(std::string& out, const std::u16string& text);
void AppendJsonUtf8(std::string& out, const char* text);          // quoted, from UTF-8
std::string GuidText(REFGUID guid);                               // {XXXXXXXX-XXXX-...}
const char* KeyName(REFPROPERTYKEY key);                          // SDK name, or null when unknown
std::string KeyText(REFPROPERTYKEY key);                          // SDK name, else "{fmtid}:pid"
const char* VarTypeName(VARTYPE vt);                              // "VT_LPWSTR", ...
std::string Wtf8FromUtf16(const std::u16string& text);            // lone surrogates kept
bool Utf16FromWtf8(const char* text, std::u16string* out);        // false for malformed input
std::u16string U16(const WCHAR* text);                            // null -> empty

// The service's own task memory (strings it hands out): accounted, never logged or failed.
void* TaskAllocInternal(size_t bytes);
WCHAR* TaskStringInternal(const std::u16string& text);  // null when allocation fails
void TaskFreeInternal(void* block);                      // CoTaskMemFree without the log

// Last refusal reason of the control API, per thread.
void SetLastError(const std::string& reason);
int32_t Refuse(const std::string& reason);  // sets the reason, returns -1

// The one exception guard of the C control API's int32_t functions (sim/core and sim/service):
// no exception leaves the body; one becomes a refusal whose reason says what it was.
template <typename Body>
int32_t RefuseOnThrow(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory");
    } catch (const std::exception& e) {
        return Refuse(std::string("internal error: ") + e.what());
    } catch (...) {
        return Refuse("internal error");
    }
}

// ---------------------------------------------------------------------------------------------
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
