// COM apartments per thread, with the implicit multithreaded apartment, and CoCreateInstance
// over the classes the service registered.
#include <atomic>

#include "../core/calls.h"
#include "../core/seams.h"
#include "platform/holders.h"

using namespace sim;

namespace {

// Tracks which COM apartment each thread has joined and creates the portable-device classes for
// threads that may use COM. CoInitializeEx and CoUninitialize keep the state in t_com and the
// number of multithreaded threads in g_multiThreads. ThreadHasCom reads both to decide whether
// CoCreateInstance may go on to the class table. The three exported functions each open a Call
// first, which takes the arguments and, where faults apply, supplies the injected result.
enum class Apartment { None, Multi, Single };

// Threads that hold the multithreaded apartment: while there is one, a thread that never
// initialised COM belongs to it implicitly.
std::atomic<int> g_multiThreads{0};

struct ThreadCom {
    Apartment apartment = Apartment::None;
    // Successful initialisations not yet undone; it is 0 exactly when apartment is None.
    uint32_t inits = 0;
    bool singleEnded = false;  // the last apartment of this thread was single-threaded and ended
    ~ThreadCom() {
        // A thread that ends without CoUninitialize no longer keeps the apartment alive.
        if (apartment == Apartment::Multi && inits > 0) g_multiThreads.fetch_sub(1);
    }
};
thread_local ThreadCom t_com;

constexpr DWORD kKnownCoInitFlags = COINIT_APARTMENTTHREADED | 0x4 /* DISABLE_OLE1DDE */ | 0x8 /* SPEED_OVER_MEMORY */;

const CallSpec kCoInitializeEx{"CoInitializeEx", FitHresult | FitFail | FitSFalse};
const CallSpec kCoUninitialize{"CoUninitialize", FitNever};

const CallSpec kCreateUnknownClass{"CoCreateInstance", FitHresult | FitFail | FitNull};

// The order matters. With another thread in the multithreaded apartment, a thread that never
// initialised COM gets true, but one whose own single-threaded apartment ended gets false before
// the shared count is looked at.
bool ThreadHasCom() {
    if (t_com.apartment != Apartment::None) return true;
    if (t_com.singleEnded) return false;
    return g_multiThreads.load() > 0;
}

}  // namespace

extern "C" {

QELSIM_API HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    Call call(kCoInitializeEx);
    call.argPointer("reserved", reserved).arg("coInit", static_cast<uint64_t>(coInit));
    if (reserved || (coInit & ~kKnownCoInitFlags)) return call.result(E_INVALIDARG);
    HRESULT hr;
    if (call.stops(&hr)) return hr;
    Apartment wanted = (coInit & COINIT_APARTMENTTHREADED) ? Apartment::Single : Apartment::Multi;
    if (t_com.apartment == Apartment::None) {
        t_com.apartment = wanted;
        t_com.inits = 1;
        if (wanted == Apartment::Multi) g_multiThreads.fetch_add(1);
        return call.result(call.inject().replace(S_OK));
    }
    if (t_com.apartment != wanted) return call.result(RPC_E_CHANGED_MODE);
    ++t_com.inits;
    return call.result(S_FALSE);
}

QELSIM_API void CoUninitialize() {
    Call call(kCoUninitialize);
    if (t_com.inits == 0) return;  // unbalanced: nothing to end, as on Windows
    // With inits at 2, the first call leaves 1 and the apartment stays; the second reaches 0 and
    // ends it.
    if (--t_com.inits > 0) return;
    if (t_com.apartment == Apartment::Multi) g_multiThreads.fetch_sub(1);
    // Must come before apartment is set to None, or it would always be false. Ending a
    // multithreaded apartment clears the flag, so the thread can again belong implicitly to one
    // that others hold.
    t_com.singleEnded = t_com.apartment == Apartment::Single;
    t_com.apartment = Apartment::None;
}

QELSIM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** out) {
    const ServiceClass* entry = FindServiceClass(clsid);
    Call call(entry ? *entry->creation : kCreateUnknownClass);
    call.argGuid("clsid", clsid)
        .argPointer("outer", outer)
        .arg("clsContext", static_cast<uint64_t>(clsContext))
        .argGuid("riid", riid);
    if (!out) return call.result(E_POINTER);
    *out = nullptr;
    Injection inj = call.inject();
    if (inj.skips()) {
        call.argPointer("out", nullptr);
        return call.result(inj.hr);
    }
    if (!ThreadHasCom()) return call.result(CO_E_NOTINITIALIZED);
    // The service classes are registered as in-process servers only.
    if (!entry || !(clsContext & CLSCTX_INPROC_SERVER)) return call.result(REGDB_E_CLASSNOTREG);
    if (outer) return call.result(CLASS_E_NOAGGREGATION);
    qel::ComPtr<IUnknown> made;  // the asked interface, released by the holder on a failure
    HRESULT hr = entry->create(riid, made.put_void());
    if (SUCCEEDED(hr)) *out = made.copy();
    call.argPointer("out", *out);
    return call.result(hr);
}

}  // extern "C"
