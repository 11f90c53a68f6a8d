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

// Requests the seven properties of `objectId` and fills `properties`. Takes over the
// `content` reference the caller made for the call and releases it on every path. Stores its
// request result in the StatusRecord's HRESULT field on every call. Returns false when the
// request itself failed; the outputs are then left as they were.
bool ReadObjectProperties(const WCHAR* objectId, IPortableDeviceContent* content,
                          ObjectProperties& properties) noexcept;

}  // namespace qel
