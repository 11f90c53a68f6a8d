// GetRequiredPropertiesForContentType: parent, size, the two names, content type and format of
// a new file object, in the order the device receives them.
#include "transfer/upload_properties.h"

#include "device/value_set.h"
#include "platform/holders.h"
#include "platform/wtext.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kValuesNull[] = QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:NULL");
constexpr WCHAR kParentId[] =
    QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_PARENT_ID");
constexpr WCHAR kStat[] = QEL_TEXT("GetRequiredPropertiesForContentType:IStream:Stat");
constexpr WCHAR kSize[] = QEL_TEXT(
    "GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:SetUnsignedLargeIntegerValue:WPD_OBJECT_SIZE");
constexpr WCHAR kSplit[] = QEL_TEXT("GetRequiredPropertiesForContentType:_wsplitpath_s");
constexpr WCHAR kJoinedNull[] =
    QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_ORIGINAL_FILE_NAME:NULL");
constexpr WCHAR kOriginalFileName[] =
    QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_ORIGINAL_FILE_NAME");
constexpr WCHAR kName[] = QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_NAME");
constexpr WCHAR kContentType[] =
    QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_CONTENT_TYPE_DOCUMENT");
constexpr WCHAR kFormat[] = QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:WPD_OBJECT_FORMAT");
constexpr WCHAR kQueryInterface[] =
    QEL_TEXT("GetRequiredPropertiesForContentType:CLSID_PortableDeviceValues:QueryInterface");
}  // namespace msg

// 259 characters and the terminator, for the file-name part and for the extension part.
constexpr size_t kPartCapacity = 260;

bool IsSeparator(WCHAR c) noexcept { return c == QEL_TEXT('\\') || c == QEL_TEXT('/'); }

// Measures the file-name and extension parts as the split cuts them: the last component after
// the last separator (or after a drive's colon), the extension from its last dot. A part that
// does not fit its buffer is refused here, before the runtime is asked: on Windows the runtime
// may hand such a call to its invalid-parameter handler, which ends the process.
bool NamePartsFit(const WCHAR* path) noexcept {
    size_t start = (path[0] != 0 && path[1] == QEL_TEXT(':')) ? 2 : 0;
    size_t end = start;
    for (; path[end] != 0; ++end)
        if (IsSeparator(path[end])) start = end + 1;
    size_t dot = end;
    for (size_t i = start; i < end; ++i)
        if (path[i] == QEL_TEXT('.')) dot = i;
    size_t nameLength = dot - start;
    size_t extensionLength = end - dot;
    return nameLength < kPartCapacity && extensionLength < kPartCapacity;
}

// The file name joined to its extension. The joined name lives only for its call: it goes back
// to the heap before the call's result is looked at. True when the property set ends here.
bool OriginalFileNameFailed(Outcome& out, IPortableDeviceValues* set, const WCHAR* fileName,
                            const WCHAR* extension) noexcept {
    HRESULT nameResult;
    {
        const size_t nameLength = WLength(fileName);
        const size_t extensionLength = WLength(extension);
        HeapBlock<WCHAR> joined;
        if (out.FailedIf(!joined.allocate(nameLength + extensionLength + 1), E_OUTOFMEMORY, msg::kJoinedNull))
            return true;
        for (size_t i = 0; i < nameLength; ++i) joined[i] = fileName[i];
        for (size_t i = 0; i < extensionLength; ++i) joined[nameLength + i] = extension[i];
        joined[nameLength + extensionLength] = 0;
        nameResult = set->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, joined.get());
    }
    return out.Failed(nameResult, msg::kOriginalFileName);
}

}  // namespace

HRESULT GetRequiredPropertiesForContentType(const WCHAR* parentId, const WCHAR* namePath, IStream* fileStream,
                                            IPortableDeviceValues** values) noexcept {
    Outcome out;
    ComPtr<IPortableDeviceValues> set;
    const auto end = out.StoreResultAtScope();

    if (NewValueSetFailed(out, set, msg::kValuesNull)) return out.Result();
    if (out.Failed(set->SetStringValue(WPD_OBJECT_PARENT_ID, parentId), msg::kParentId)) return out.Result();

    STATSTG stat{};
    const HRESULT statResult = fileStream->Stat(&stat, STATFLAG_NONAME);
    // No name was asked for; should a stream hand one out anyway, it is not leaked.
    TaskMem<OLECHAR> unwantedName(stat.pwcsName);
    if (out.Failed(statResult, msg::kStat)) return out.Result();
    const ULONGLONG size = stat.cbSize.QuadPart;
    if (out.Failed(set->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size), msg::kSize)) return out.Result();
    status::SetObjectSize(size);

    WCHAR fileName[kPartCapacity] = {};
    WCHAR extension[kPartCapacity] = {};
    if (out.FailedIf(!namePath || !NamePartsFit(namePath) ||
                         platform::_wsplitpath_s(namePath, nullptr, 0, nullptr, 0, fileName, kPartCapacity, extension,
                                                 kPartCapacity) != 0,
                     E_INVALIDARG, msg::kSplit))
        return out.Result();

    if (OriginalFileNameFailed(out, set.get(), fileName, extension)) return out.Result();
    if (out.Failed(set->SetStringValue(WPD_OBJECT_NAME, fileName), msg::kName)) return out.Result();
    if (out.Failed(set->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_DOCUMENT), msg::kContentType))
        return out.Result();
    if (out.Failed(set->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT), msg::kFormat)) return out.Result();
    HandOutValueSet(out, set.get(), values, msg::kQueryInterface);
    return out.Result();
}

}  // namespace qel
