// Events, with the Windows meaning: CreateEventW makes one, manual-reset or auto-reset (a wait
// that finds it signalled lets one waiter through and resets it), SetEvent signals it,
// WaitForSingleObject waits for it, CloseHandle ends it. The library waits on one for the end
// of an operation that the service finishes on a thread of its own.
//
// Every call is logged; CreateEventW can be failed ("fail": no handle), the others cannot
// (a sweep must never leave a waiter waiting for ever or an event open). A wait holds no lock of
// the world while it waits, since the thread that will signal the event makes simulated calls
// meanwhile: the wait comes first and is logged when it returns. Each event has a gate of its
// own, so waiting and signalling never touch the world lock.
#include <condition_variable>
#include <mutex>
#include <set>

#include "../core/calls.h"
#include "../core/core_internal.h"

using namespace sim;

namespace {

const CallSpec kCreateEventW{"CreateEventW", FitFail};
const CallSpec kSetEvent{"SetEvent", FitNever};
const CallSpec kWaitForSingleObject{"WaitForSingleObject", FitNever};
const CallSpec kCloseHandle{"CloseHandle", FitNever};

struct Event {
    std::mutex gate;
    std::condition_variable signalled;
    bool manualReset = false;
    bool set = false;
};

// The live events, so that a handle that is not one (closed, or never made) is the caller's
// fatal fault rather than undefined behaviour. Never destroyed: a host may close its last event
// while the process ends.
struct Registry {
    std::mutex lock;
    std::set<Event*> live;
};
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

Event* LiveEvent(const char* call, HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> look(r.lock);
    auto it = r.live.find(static_cast<Event*>(handle));
    if (it == r.live.end()) FatalCallerFault(call, "a handle that is not an open event");
    return *it;
}

}  // namespace

extern "C" {

QELSIM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    Call call(kCreateEventW);
    call.argPointer("attributes", attributes)
        .arg("manualReset", static_cast<uint64_t>(manualReset != 0))
        .arg("initialState", static_cast<uint64_t>(initialState != 0))
        .arg("name", name);
    // Named events are shared between processes: nothing here asks for one.
    if (name != nullptr) FatalCallerFault("CreateEventW", "a named event, which the simulated runtime does not keep");
    Injection inj = call.inject();
    Event* event = nullptr;
    if (!inj.skips()) {
        event = new (std::nothrow) Event;
        if (event) {
            event->manualReset = manualReset != 0;
            event->set = initialState != 0;
            Registry& r = TheRegistry();
            std::lock_guard<std::mutex> look(r.lock);
            try {
                r.live.insert(event);
            } catch (...) {  // out of memory for the set's node: no event
                delete event;
                event = nullptr;
            }
        }
    }
    call.resultPointer(event);
    return event;
}

QELSIM_API BOOL SetEvent(HANDLE handle) {
    Call call(kSetEvent);
    Event* event = LiveEvent("SetEvent", handle);
    {
        std::lock_guard<std::mutex> look(event->gate);
        event->set = true;
    }
    if (event->manualReset) event->signalled.notify_all();
    else event->signalled.notify_one();
    return call.resultValue(1);
}

QELSIM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Event* event = LiveEvent("WaitForSingleObject", handle);
    // A timed wait is not needed by anything here; the simulated runtime keeps to the one the
    // library makes.
    if (milliseconds != INFINITE) FatalCallerFault("WaitForSingleObject", "a timeout other than INFINITE");
    {
        std::unique_lock<std::mutex> look(event->gate);
        event->signalled.wait(look, [event] { return event->set; });
        if (!event->manualReset) event->set = false;
    }
    Call call(kWaitForSingleObject);
    call.arg("milliseconds", static_cast<uint64_t>(milliseconds));
    return call.resultValue(WAIT_OBJECT_0);
}

QELSIM_API BOOL CloseHandle(HANDLE handle) {
    Call call(kCloseHandle);
    Event* event = LiveEvent("CloseHandle", handle);
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> look(r.lock);
        r.live.erase(event);
    }
    delete event;
    return call.resultValue(1);
}

}  // extern "C"
