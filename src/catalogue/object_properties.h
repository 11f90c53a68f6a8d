// ObjectProperties and ReadObjectProperties: the seven properties the library reports about
// one device object, fetched in one request.
#pragma once

#include <cstdint>

#include "platform/holders.h"

namespace qel {

constexpr size_t kTextFieldCapacity = 1024;  // code units, terminator included

struct ObjectProperties {
    bool IsFolder = false;
    WCHAR ParentId[kTextFieldCapacity] = {};
    WCHAR Name[kTextFieldCapacity] = {};
    WCHAR PersistentUniqueId[kTextFieldCapacity] = {};
    WCHAR ContentType[kTextFieldCapacity] = {};
    WCHAR Format[kTextFieldCapacity] = {};
    uint64_t Size = 0;
};

// The seven keys of the property reader, in the order they go into its key collection.
enum PropertySlot : uint8_t {
    ParentIdSlot,
    OriginalFileNameSlot,
    NameSlot,
    PersistentUniqueIdSlot,
    FormatSlot,
    ContentTypeSlot,
    SizeSlot,
    kPropertySlots
};
const PROPERTYKEY& PropertyKey(PropertySlot slot) noexcept;

// Where each key's value is read from: the one set of a single request, or, for results that
// came in pieces, the set that reported the key (null: the key was not reported).
struct PropertySources {
    IPortableDeviceValues* set[kPropertySlots] = {};

    void all(IPortableDeviceValues* values) noexcept {
        for (IPortableDeviceValues*& s : set) s = values;
    }
};

// The reads of the seven values, each into a field emptied first, so that storage reused for
// one object after another never carries anything over. A read that fails, or a key no set
// reported, leaves its field empty (false, 0).
void ReadPropertyValues(const PropertySources& sources, ObjectProperties& properties) noexcept;

// Requests the seven properties of `objectId` and fills `properties`. Takes over the
// `content` reference the caller made for the call and releases it on every path. Stores its
// request result in the StatusRecord's HRESULT field on every call. Returns false when the
// request itself failed; the outputs are then left as they were, and `failedStep` (when given)
// points at the message the failing step wrote, or is null for the step that writes none.
bool ReadObjectProperties(const WCHAR* objectId, IPortableDeviceContent* content, ObjectProperties& properties,
                          const WCHAR** failedStep = nullptr) noexcept;

}  // namespace qel
