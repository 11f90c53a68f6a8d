// GetRequiredPropertiesForContentType: the property set with which an upload asks the device
// for a new file object.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

// Builds the six properties of a new file object under `parentId`: its size from `fileStream`
// (also stored as the StatusRecord's object size), its two names from the file-name and
// extension parts of `namePath`, and the document content type with the text format. On
// success `*values` receives a reference the caller owns; on failure it is left null. The
// result is stored in the StatusRecord's HRESULT field on every path.
HRESULT GetRequiredPropertiesForContentType(const WCHAR* parentId, const WCHAR* namePath, IStream* fileStream,
                                            IPortableDeviceValues** values) noexcept;

}  // namespace qel
