#include "status/status_record.h"

#include <cstddef>

namespace qel {

// The counter alone on its pair of lines, the abort flag alone on another.
static_assert(alignof(StatusRecord) == kCacheLinePair);
static_assert(offsetof(StatusRecord, bytesTransferred) % kCacheLinePair == 0);
static_assert(sizeof(StatusRecord) - offsetof(StatusRecord, bytesTransferred) == kCacheLinePair);
static_assert(offsetof(StatusRecord, abortFlag) / kCacheLinePair !=
              offsetof(StatusRecord, bytesTransferred) / kCacheLinePair);
static_assert(offsetof(StatusRecord, abortFlag) % kCacheLinePair == 0);

StatusRecord& Status() noexcept {
    // Constant-initialised: zero before any code of the library runs, and never destroyed.
    static constinit StatusRecord record;
    return record;
}

namespace status {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

void WriteMessage(const WCHAR* text) noexcept {
    auto& message = Status().message;
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < kMessageCapacity; ++i) message[i].store(text[i], relaxed);
    message[i].store(0, relaxed);
}

void WriteMessageIfEmpty(const WCHAR* text) noexcept {
    if (MessageIsEmpty()) WriteMessage(text);
}

bool MessageIsEmpty() noexcept { return Status().message[0].load(relaxed) == 0; }

void StoreHresult(HRESULT hr) noexcept { Status().hresult.store(hr, relaxed); }

HRESULT StoredHresult() noexcept { return Status().hresult.load(relaxed); }

void StoreFailureUnlessFailed(HRESULT failure) noexcept {
    if (SUCCEEDED(Status().hresult.load(relaxed))) StoreHresult(failure);
}

void RecordEnd(StatusCode outcome, HRESULT localResult) noexcept {
    StatusRecord& record = Status();
    record.statusCode.store(outcome != StatusNone ? outcome : StatusSuccess, relaxed);
    // A failure already in the field stays: the first failure is the cause. A success code
    // there (S_FALSE from a property read) gives way to a failure, so that an Error carries the
    // failure that caused it, and stays when the operation has nothing but success to add.
    const HRESULT held = record.hresult.load(relaxed);
    if (held == 0 || (SUCCEEDED(held) && FAILED(localResult))) record.hresult.store(localResult, relaxed);
}

void RecordEndReplacing(StatusCode outcome, HRESULT localResult) noexcept {
    StatusRecord& record = Status();
    record.statusCode.store(outcome != StatusNone ? outcome : StatusSuccess, relaxed);
    record.hresult.store(localResult, relaxed);
}

void SetObjectSize(uint64_t bytes) noexcept { Status().objectSize.store(bytes, relaxed); }

void ResetBytesTransferred() noexcept { Status().bytesTransferred.store(0, relaxed); }

void PublishBytesTransferred(uint64_t total) noexcept { Status().bytesTransferred.store(total, relaxed); }

bool AbortRequested() noexcept { return Status().abortFlag.load(relaxed) != 0; }

}  // namespace status
}  // namespace qel
