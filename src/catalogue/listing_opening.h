// The opening both listings share: the device's content service, then the enumeration of the
// parent's children.
#pragma once

#include "device/current_device.h"
#include "device/list_file.h"

namespace qel {

// The texts every listing has, in its table (its namespace msg), under the operation's name:
// the opening's (QEL_OPENING_MESSAGES), kEnumObjects "<operation>:IPortableDevice:Content:
// EnumObjects", kNext the same and ":Next", and the list file's (QEL_LIST_FILE_MESSAGES).
#define QEL_LISTING_MESSAGES(operation)                                                                      \
    QEL_OPENING_MESSAGES(operation);                                                                         \
    constexpr WCHAR kEnumObjects[] = QEL_TEXT(operation) QEL_TEXT(":IPortableDevice:Content:EnumObjects");   \
    constexpr WCHAR kNext[] = QEL_TEXT(operation) QEL_TEXT(":IPortableDevice:Content:EnumObjects:Next");     \
    QEL_LIST_FILE_MESSAGES(operation)

// The local result stays the opening's: another success code from EnumObjects than S_OK only
// says that the listing gets no lines (`more` false). True when the listing ends here.
inline bool ListingOpeningFailed(Outcome& out, ComPtr<IPortableDeviceContent>& content,
                                 ComPtr<IEnumPortableDeviceObjectIDs>& enumerator, const WCHAR* parentObjectId,
                                 const OpeningTexts& opening, const WCHAR* enumObjectsText, bool& more) noexcept {
    if (OpeningFailed(out, content, opening)) return true;
    const HRESULT opened = out.Result();
    if (out.Failed(content->EnumObjects(0, parentObjectId, nullptr, enumerator.put()), enumerator, enumObjectsText))
        return true;
    more = out.Result() == S_OK;
    out.SetResult(opened);
    return false;
}

}  // namespace qel
