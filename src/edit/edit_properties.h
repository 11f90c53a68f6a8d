// The property sets that the editing operations send to the device. Each routine builds its
// set in a value set of its own, stores its final result in the record's HRESULT field on
// every path (S_OK included), and on success hands the caller a new reference to the set.
// On failure `*values` stays null.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

// A new folder: WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME, WPD_OBJECT_CONTENT_TYPE = folder.
HRESULT GetRequiredPropertiesForFolder(const WCHAR* parentObjectId, const WCHAR* folderName,
                                       IPortableDeviceValues** values) noexcept;

// A rename: WPD_OBJECT_ORIGINAL_FILE_NAME and WPD_OBJECT_NAME, both the new name.
HRESULT ResetPropertiesForContentName(const WCHAR* newName, IPortableDeviceValues** values) noexcept;

}  // namespace qel
