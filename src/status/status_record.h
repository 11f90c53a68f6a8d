// The process-wide StatusRecord and the recording rules that every operation uses.
//
// A poller thread may call QelMtp_GetStatus while a transfer runs, so every field (the
// message's code units included) is a relaxed atomic: a poller may see a message while it is
// being replaced, never undefined behaviour. Operations run one at a time, so each field has
// one writer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/qel_platform.h"

namespace qel {

enum StatusCode : uint32_t { StatusNone = 0, StatusSuccess = 1, StatusWarning = 2, StatusError = 3 };

constexpr size_t kMessageCapacity = 1024;

// Two cache lines: some processors fetch lines in pairs.
constexpr size_t kCacheLinePair = 128;

// A poller reads bytesTransferred on every QelMtp_GetStatus, which takes its line away from the
// copy each time. So the copy's counter has a line of its own and the copy only ever stores to
// it (it keeps the running count itself), and the abort flag that the copy reads on every pass
// lies on another line, which nothing writes during a transfer. The record's alignment keeps
// anything outside it off the counter's line too.
struct StatusRecord {
    std::atomic<uint32_t> statusCode{StatusNone};
    std::atomic<int32_t> hresult{0};
    std::atomic<uint64_t> objectSize{0};
    std::atomic<WCHAR> message[kMessageCapacity]{};
    alignas(kCacheLinePair) std::atomic<uint8_t> abortFlag{0};
    alignas(kCacheLinePair) std::atomic<uint64_t> bytesTransferred{0};
};

StatusRecord& Status() noexcept;

namespace status {

// A failure's message, written whole over the start of the buffer with its terminator.
void WriteMessage(const WCHAR* text) noexcept;
// An outer operation's report of an inner routine's failure: written only when the buffer is
// empty, so that the inner routine's more precise text stays.
void WriteMessageIfEmpty(const WCHAR* text) noexcept;
bool MessageIsEmpty() noexcept;

// Inner routines store their own final result, replacing what the field held.
void StoreHresult(HRESULT hr) noexcept;
// What the field holds now: a listing notes it at a child's failure, to put it back at its end.
HRESULT StoredHresult() noexcept;
// A failure seen while an operation goes on: stored unless the field holds a failure already.
void StoreFailureUnlessFailed(HRESULT failure) noexcept;

// The single end of an operation. The StatusCode is always replaced (the outcome, or Success
// when the outcome is 0). RecordEnd keeps a failure already in the field, lets a failing local
// result replace a success code there, and stores the local result into an empty field;
// RecordEndReplacing always stores the local result.
void RecordEnd(StatusCode outcome, HRESULT localResult) noexcept;
void RecordEndReplacing(StatusCode outcome, HRESULT localResult) noexcept;

// Transfer progress. The copy keeps its running count and publishes it whole: a store, never a
// read of the field.
void SetObjectSize(uint64_t bytes) noexcept;
void ResetBytesTransferred() noexcept;
void PublishBytesTransferred(uint64_t total) noexcept;
bool AbortRequested() noexcept;

}  // namespace status
}  // namespace qel
