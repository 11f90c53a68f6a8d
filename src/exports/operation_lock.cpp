#include "exports/operation_lock.h"

namespace qel {

SRWLOCK& OperationLock() noexcept {
    // Constant-initialised and never destroyed: free before any code of the library runs, and
    // still valid while the library's state is destroyed at the unload.
    static constinit SRWLOCK lock = SRWLOCK_INIT;
    return lock;
}

}  // namespace qel
