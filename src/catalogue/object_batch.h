// The IDs of one Next request, shared by both listings. Every slot the service filled is freed
// through the task memory holder, also slots past a misreported count, so no ID outlives the
// batch unless the listing takes it over.
#pragma once

#include <utility>

#include "platform/holders.h"

namespace qel {

template <ULONG Size>
struct ObjectBatch {
    static constexpr ULONG kSize = Size;
    LPWSTR ids[Size] = {};
    ULONG fetched = 0;

    ObjectBatch() noexcept = default;
    ~ObjectBatch() { clear(); }
    ObjectBatch(const ObjectBatch&) = delete;
    ObjectBatch& operator=(const ObjectBatch&) = delete;

    void free(ULONG slot) noexcept {
        TaskMem<WCHAR> id(ids[slot]);
        ids[slot] = nullptr;
        id.reset();
    }
    // The ID of a slot, for a listing that keeps it beyond the batch: its task memory is then
    // the taker's.
    LPWSTR take(ULONG slot) noexcept { return std::exchange(ids[slot], nullptr); }
    void clear() noexcept {
        for (ULONG i = 0; i < Size; ++i) free(i);
        fetched = 0;
    }
    // A device may report more than it was asked for: never more than the slots.
    ULONG count() const noexcept { return fetched < Size ? fetched : Size; }
};

// The Next requests of one enumeration. S_OK says a batch was filled; one that hands out
// nothing is asked again like any full batch, but a device that keeps doing so would keep the
// listing going for ever: that many in a row end it as the enumeration's failure, E_UNEXPECTED.
class BatchRequests {
public:
    // Clears the batch and asks for a full one. Returns Next's result, or E_UNEXPECTED for the
    // last of too many empty full batches; `retry` says that an empty one is to be asked again.
    template <ULONG Size>
    HRESULT next(IEnumPortableDeviceObjectIDs* enumerator, ObjectBatch<Size>& batch, bool& retry) noexcept {
        batch.clear();
        retry = false;
        const HRESULT hr = enumerator->Next(Size, batch.ids, &batch.fetched);
        if (FAILED(hr) || hr != S_OK || batch.count() != 0) {
            if (SUCCEEDED(hr)) empty_ = 0;
            return hr;
        }
        if (++empty_ >= kEmptyBatchLimit) return E_UNEXPECTED;
        retry = true;
        return hr;
    }

private:
    static constexpr unsigned kEmptyBatchLimit = 16;
    unsigned empty_ = 0;
};

}  // namespace qel
