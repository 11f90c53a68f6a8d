// What every call into the simulated platform goes through: its spec (name, the result kinds
// that fit it, its cost class), fault injection, the Call scope that logs a call, counts it for
// the faults and answers an injected one, the call log, and the exception guard.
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

#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "platform/qel_platform.h"
#include "world.h"

namespace sim {

class SimObject;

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


// What a call costs in the cost model (docs/simulated-devices.md has the table and its reasons):
// nothing, one round trip to the device, or one round trip and its bytes at the bandwidth.
enum class CostClass : uint8_t { Local, RoundTrip, Data };
// The class of a call name, from the table.
CostClass CostClassOf(const char* name);

// A call name and the result kinds that fit it. The one way to declare it: a constant at
// namespace scope in the file that makes the call, used by the Call at the call site,
//
//     const CallSpec kOpen{"IPortableDevice::Open", FitHresult | FitFail};
//     ...
//     Call call(kOpen, this);
//
// It registers itself when the library loads, so the control API knows every call name before
// any call ran and refuses a fault whose name or kind does not exist. (A function-local static
// would register only when its line first ran, and a fault for it would be refused till then.)
struct CallSpec {
    CallSpec(const char* name, uint32_t fits);
    const char* name;
    uint32_t fits;
    CostClass cost;
};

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

}  // namespace sim
