// The chunk's IDs, its index by ID, and the merge of result sets into it.
#include "catalogue/detail_chunk.h"

#include <algorithm>

namespace qel {

namespace {

const PROPERTYKEY* const kDateKeys[] = {&WPD_OBJECT_DATE_MODIFIED, &WPD_OBJECT_DATE_CREATED};

// Code unit by code unit, as IDs are compared exactly.
int CompareIds(const WCHAR* a, const WCHAR* b) noexcept {
    while (*a != 0 && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// Whether the set holds a value for the key: a value, or the reason the object lacks it (a
// VT_ERROR entry), both of which are the device's answer.
bool Reports(IPortableDeviceValues* set, const PROPERTYKEY& key) noexcept {
    UniquePropVariant value;
    return SUCCEEDED(set->GetValue(key, value.get())) && value->vt != VT_EMPTY;
}

}  // namespace

const PROPERTYKEY& DetailKey(uint8_t slot) noexcept {
    return slot < kPropertySlots ? PropertyKey(static_cast<PropertySlot>(slot)) : *kDateKeys[slot - kPropertySlots];
}

bool DetailChunk::allocate(size_t capacity) noexcept {
    clear();
    capacity_ = 0;
    if (!ids_.allocateZeroed(capacity) || !sources_.allocateZeroed(capacity) || !order_.allocate(capacity))
        return false;
    capacity_ = capacity;
    return true;
}

void DetailChunk::add(LPWSTR id) noexcept {
    if (count_ < capacity_) {
        ids_[count_++] = id;
        return;
    }
    TaskMem<WCHAR>(id).reset();  // never more than the room: not the chunk's to keep
}

void DetailChunk::index() noexcept {
    for (size_t i = 0; i < count_; ++i) order_[i] = static_cast<uint32_t>(i);
    const LPWSTR* ids = ids_.get();
    // An empty slot (the enumeration counted it and handed out nothing) sorts first and is
    // never found.
    std::sort(order_.get(), order_.get() + count_, [ids](uint32_t a, uint32_t b) noexcept {
        if (ids[a] == nullptr || ids[b] == nullptr) return ids[a] == nullptr && ids[b] != nullptr;
        return CompareIds(ids[a], ids[b]) < 0;
    });
}

void DetailChunk::merge(IPortableDeviceValues* set) noexcept {
    TaskMem<WCHAR> id;
    if (set == nullptr || FAILED(set->GetStringValue(WPD_OBJECT_ID, id.put())) || id.get() == nullptr) return;

    const LPWSTR* ids = ids_.get();
    const WCHAR* wanted = id.get();
    const uint32_t* first = std::lower_bound(order_.get(), order_.get() + count_, wanted,
                                             [ids](uint32_t entry, const WCHAR* key) noexcept {
                                                 return ids[entry] == nullptr || CompareIds(ids[entry], key) < 0;
                                             });
    // The same ID twice in an enumeration: each child gets what the set says.
    for (const uint32_t* at = first; at != order_.get() + count_ && CompareIds(ids[*at], wanted) == 0; ++at) {
        DetailSources& sources = sources_[*at];
        for (uint8_t k = 0; k < kDetailSlots; ++k) {
            if (sources.set[k] != nullptr || !Reports(set, DetailKey(k))) continue;
            set->AddRef();
            sources.set[k] = set;
        }
    }
}

void DetailChunk::releaseSources(size_t i) noexcept {
    for (IPortableDeviceValues*& s : sources_[i].set) ComPtr<IPortableDeviceValues>().attach(std::exchange(s, nullptr));
}

void DetailChunk::clear() noexcept {
    for (size_t i = 0; i < count_; ++i) {
        releaseSources(i);
        TaskMem<WCHAR>(std::exchange(ids_[i], nullptr)).reset();
    }
    count_ = 0;
}

}  // namespace qel
