// The three exports that act on the StatusRecord directly.
#include "status/status_exports.h"

#include "status/status_record.h"

namespace qel {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

void ClearStatus() noexcept {
    StatusRecord& record = Status();
    record.hresult.store(0, relaxed);
    record.bytesTransferred.store(0, relaxed);
    record.objectSize.store(0, relaxed);
    record.message[0].store(0, relaxed);
    record.statusCode.store(StatusNone, relaxed);
    record.abortFlag.store(0, relaxed);
}

uint32_t GetStatus(int32_t* hresult, uint64_t* bytesTransferred, uint64_t* objectSize, WCHAR* message) noexcept {
    StatusRecord& record = Status();
    *hresult = record.hresult.load(relaxed);
    *bytesTransferred = record.bytesTransferred.load(relaxed);
    *objectSize = record.objectSize.load(relaxed);
    // Up to and including the terminator, nothing behind it; a text being replaced by a
    // running transfer is still bounded by the capacity.
    for (size_t i = 0; i < kMessageCapacity; ++i) {
        WCHAR c = record.message[i].load(relaxed);
        message[i] = (i + 1 == kMessageCapacity) ? WCHAR(0) : c;
        if (message[i] == 0) break;
    }
    return record.statusCode.load(relaxed);
}

void Abort() noexcept { Status().abortFlag.store(1, relaxed); }

}  // namespace qel
