// The one process-wide lock of the operations. Every export that uses the current device, the
// device list or a local file holds it for the length of its call, so that a call made on a
// second thread while one runs waits until the first has returned: a close or an open can no
// longer free the device under a running operation. The status exports (QelMtp_GetStatus,
// QelMtp_ClearStatus, QelMtp_Abort) never take it, so polling and aborting never wait.
#pragma once

#include "platform/holders.h"

namespace qel {

SRWLOCK& OperationLock() noexcept;

// One export call's hold of the lock.
class OperationTurn {
public:
    OperationTurn() noexcept : hold_(OperationLock()) {}

private:
    ExclusiveLock hold_;
};

}  // namespace qel
