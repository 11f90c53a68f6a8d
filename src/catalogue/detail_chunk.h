// The children of one chunk of the detail listing: their IDs as Next handed them out, in that
// order, and for each of the nine keys the result set that reported it. Results may come in any
// order, repeated, or with an object's keys split over several sets: each set is merged into
// its child by ID, and a key is taken from the first set that reported it (a counted reference
// to that set, so that nothing is kept that the service may free). Allocated once per listing
// and reused chunk after chunk, so memory stays flat whatever the folder's size.
#pragma once

#include <cstdint>

#include "catalogue/object_properties.h"

namespace qel {

// The nine keys: the seven of the property reader, then the two dates.
enum DetailSlot : uint8_t { DateModifiedSlot = kPropertySlots, DateCreatedSlot, kDetailSlots };
const PROPERTYKEY& DetailKey(uint8_t slot) noexcept;

struct DetailSources {
    IPortableDeviceValues* set[kDetailSlots];

    bool complete() const noexcept {
        for (IPortableDeviceValues* s : set)
            if (s == nullptr) return false;
        return true;
    }
    // Every key from the one set of a single request (not counted: the caller holds it).
    void all(IPortableDeviceValues* values) noexcept {
        for (IPortableDeviceValues*& s : set) s = values;
    }
    PropertySources properties() const noexcept {
        PropertySources p;
        for (uint8_t k = 0; k < kPropertySlots; ++k) p.set[k] = set[k];
        return p;
    }
};

class DetailChunk {
public:
    DetailChunk() noexcept = default;
    ~DetailChunk() { clear(); }
    DetailChunk(const DetailChunk&) = delete;
    DetailChunk& operator=(const DetailChunk&) = delete;

    // Room for `capacity` children; false when the heap refuses it.
    bool allocate(size_t capacity) noexcept;

    size_t count() const noexcept { return count_; }
    size_t room() const noexcept { return capacity_ - count_; }
    // Takes over an ID from the enumeration (its task memory is the chunk's from now on).
    void add(LPWSTR id) noexcept;
    const WCHAR* id(size_t i) const noexcept { return ids_[i]; }
    DetailSources& sources(size_t i) const noexcept { return sources_[i]; }

    // Before results come: the index by ID that merge() looks them up in.
    void index() noexcept;
    // One result set: merged into every child of that ID. A set whose ID is none of the
    // chunk's is left alone: no child is invented.
    void merge(IPortableDeviceValues* set) noexcept;
    // What one child was given: released, so that it can be read alone.
    void releaseSources(size_t i) noexcept;

    // The IDs freed and every reference released; the room stays.
    void clear() noexcept;

private:
    HeapBlock<LPWSTR> ids_;
    HeapBlock<DetailSources> sources_;
    HeapBlock<uint32_t> order_;  // the children sorted by ID
    size_t capacity_ = 0;
    size_t count_ = 0;
};

}  // namespace qel
