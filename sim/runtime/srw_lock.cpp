// The slim reader/writer lock in exclusive mode: the lock's word holds its owner (an address
// that is unique to the owning thread), null when the lock is free.
//
// Unlike every other simulated call it is not logged, never failed, and never touches the
// world lock: every simulated call holds that lock for its length, and the thread that holds an
// SRW lock is in the middle of its own simulated calls, so a waiter that held the world lock
// would stop it and wait for ever. The waiters have a gate of their own instead, held only for
// a look at the word, never while a thread waits.
#include <condition_variable>
#include <mutex>

#include "../core/core_internal.h"

using namespace sim;

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable freed;
};

// Never destroyed: the library's unload takes its lock after the platform's state may be gone.
Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

thread_local char t_owner;
void* Me() { return &t_owner; }

void CheckLock(const char* call, PSRWLOCK lock) {
    if (!lock) FatalCallerFault(call, "a null lock");
}

}  // namespace

extern "C" {

QELSIM_API void AcquireSRWLockExclusive(PSRWLOCK lock) {
    CheckLock("AcquireSRWLockExclusive", lock);
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> look(gate.mutex);
    // SRW locks are not recursive: on Windows the thread would wait for itself for ever.
    if (lock->Ptr == Me()) FatalCallerFault("AcquireSRWLockExclusive", "a lock that the calling thread holds");
    gate.freed.wait(look, [lock] { return lock->Ptr == nullptr; });
    lock->Ptr = Me();
}

QELSIM_API BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock) {
    CheckLock("TryAcquireSRWLockExclusive", lock);
    std::lock_guard<std::mutex> look(TheGate().mutex);
    if (lock->Ptr != nullptr) return 0;
    lock->Ptr = Me();
    return 1;
}

QELSIM_API void ReleaseSRWLockExclusive(PSRWLOCK lock) {
    CheckLock("ReleaseSRWLockExclusive", lock);
    Gate& gate = TheGate();
    {
        std::lock_guard<std::mutex> look(gate.mutex);
        // Windows too wants the lock released by the thread that acquired it.
        if (lock->Ptr != Me()) FatalCallerFault("ReleaseSRWLockExclusive", "a lock that the calling thread does not hold");
        lock->Ptr = nullptr;
    }
    gate.freed.notify_all();
}

}  // extern "C"
