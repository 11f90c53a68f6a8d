// StreamCopy: the one loop that moves transfer bytes, counts them for the poller and obeys
// the abort request.
#include "transfer/stream_copy.h"

#include <chrono>

#include "platform/holders.h"
#include "status/outcome.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kNoBuffer[] = QEL_TEXT("StreamCopy:ObjectData:NULL");
constexpr WCHAR kRead[] = QEL_TEXT("StreamCopy:IStream:Read");
constexpr WCHAR kWrite[] = QEL_TEXT("StreamCopy:IStream:Write");
constexpr WCHAR kAbort[] = QEL_TEXT("StreamCopy:Abort");
}  // namespace msg

// A device that reports an optimal transfer size of 0 would otherwise get a zero-byte
// buffer, whose first Read ends the copy at once with Success and nothing copied.
constexpr ULONG kChunkForZero = 262144;
// A device that reports a huge size (0xFFFFFFFF) would make the copy ask for 4 GiB; beyond a
// few MiB a larger chunk gains nothing.
constexpr ULONG kChunkLimit = 8u << 20;
constexpr HRESULT kAborted = static_cast<HRESULT>(0xFFFFFFFFu);

// The running count, and its publication in the record: at most every 100 us, and exactly when
// the copy ends. A poller in a tight loop takes the counter's cache line away from the copy on
// every poll; publishing after every small chunk would make the copy fetch it back each time.
// The clock is read once per 64 KiB copied (or per chunk, for larger chunks), so that reading it
// costs the copy nothing measurable either.
class Progress {
public:
    explicit Progress(ULONG chunkSize) noexcept
        : checkEvery_(chunkSize >= kCheckBytes ? 1u : kCheckBytes / chunkSize), last_(Clock::now()) {
        status::ResetBytesTransferred();
    }
    void add(ULONG bytes) noexcept {
        total_ += bytes;
        if (++sinceCheck_ < checkEvery_) return;
        sinceCheck_ = 0;
        const Clock::time_point now = Clock::now();
        if (now - last_ < kInterval) return;
        last_ = now;
        status::PublishBytesTransferred(total_);
    }
    // The exact count, whatever the interval.
    void publish() const noexcept { status::PublishBytesTransferred(total_); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr ULONG kCheckBytes = 65536;
    static constexpr std::chrono::microseconds kInterval{100};
    ULONG checkEvery_;
    ULONG sinceCheck_ = 0;
    uint64_t total_ = 0;
    Clock::time_point last_;
};

// One pass: a Read into the buffer, then a Write of what it gave, also of nothing once the
// source is at its end. The failing call's result with its message written, else the Write's.
HRESULT CopyChunk(IStream* destination, IStream* source, BYTE* buffer, ULONG chunkSize, Progress& progress,
                  ULONG& readCount) noexcept {
    readCount = 0;
    HRESULT hr = source->Read(buffer, chunkSize, &readCount);
    // More than asked cannot be in the buffer: the stream misreports, and writing that count
    // would read past the buffer's end.
    if (SUCCEEDED(hr) && readCount > chunkSize) hr = E_UNEXPECTED;
    if (FAILED(hr)) {
        status::WriteMessage(msg::kRead);
        return hr;
    }
    ULONG written = 0;
    hr = destination->Write(buffer, readCount, &written);
    // Only what was given can have been written.
    if (written > readCount) written = readCount;
    // A failed Write may still have written part of the chunk (a disk that filled up in the
    // middle of it): those bytes are in the destination, so they count.
    progress.add(written);
    // A short write that claims success would silently drop the rest of the chunk.
    if (SUCCEEDED(hr) && written < readCount) hr = STG_E_MEDIUMFULL;
    if (FAILED(hr)) status::WriteMessage(msg::kWrite);
    return hr;
}

}  // namespace

HRESULT StreamCopy(IStream* destination, IStream* source, ULONG chunkSize) noexcept {
    if (chunkSize == 0) chunkSize = kChunkForZero;
    if (chunkSize > kChunkLimit) chunkSize = kChunkLimit;

    HRESULT hr = S_OK;
    // The result is stored once the buffer has gone back to the heap.
    const ScopeEnd end([&hr]() noexcept { status::StoreHresult(hr); });
    HeapBlock<BYTE> buffer;
    if (!buffer.allocate(chunkSize)) {
        // The counter keeps what it held: no copy started.
        status::WriteMessage(msg::kNoBuffer);
        hr = E_OUTOFMEMORY;
        return hr;
    }

    Progress progress(chunkSize);
    for (;;) {
        ULONG readCount = 0;
        hr = CopyChunk(destination, source, buffer.get(), chunkSize, progress, readCount);
        // The abort test comes first, so that an abort also replaces a failure of this pass.
        if (status::AbortRequested()) {
            status::WriteMessage(msg::kAbort);
            hr = kAborted;
            break;
        }
        if (FAILED(hr) || readCount == 0) break;
    }

    progress.publish();
    return hr;
}

}  // namespace qel
