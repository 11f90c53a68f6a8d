// GetRequiredPropertiesForContentType: parent, size, the two names, content type and format of
// a new file object, in the order the device receives them.
#include "transfer/upload_properties.h"

#include "platform/holders.h"
#include "platform/wtext.h"
#include "status/status_record.h"

namespace qel {

namespace {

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

}  // namespace

HRESULT GetRequiredPropertiesForContentType(const WCHAR* parentId, const WCHAR* namePath, IStream* fileStream,
                                            IPortableDeviceValues** values) noexcept {
    HRESULT hr = S_OK;
    ComPtr<IPortableDeviceValues> set;
    do {
        hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                              set.put_void());
        if (FAILED(hr)) break;  // the caller's own message stands
        if (!set) {
            hr = E_UNEXPECTED;
            status::WriteMessage(kValuesNull);
            break;
        }

        hr = set->SetStringValue(WPD_OBJECT_PARENT_ID, parentId);
        if (FAILED(hr)) {
            status::WriteMessage(kParentId);
            break;
        }

        STATSTG stat{};
        hr = fileStream->Stat(&stat, STATFLAG_NONAME);
        // No name was asked for; should a stream hand one out anyway, it is not leaked.
        TaskMem<OLECHAR> unwantedName(stat.pwcsName);
        if (FAILED(hr)) {
            status::WriteMessage(kStat);
            break;
        }
        const ULONGLONG size = stat.cbSize.QuadPart;
        hr = set->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
        if (FAILED(hr)) {
            status::WriteMessage(kSize);
            break;
        }
        status::SetObjectSize(size);

        WCHAR fileName[kPartCapacity] = {};
        WCHAR extension[kPartCapacity] = {};
        if (!namePath || !NamePartsFit(namePath) ||
            platform::_wsplitpath_s(namePath, nullptr, 0, nullptr, 0, fileName, kPartCapacity, extension,
                                    kPartCapacity) != 0) {
            hr = E_INVALIDARG;
            status::WriteMessage(kSplit);
            break;
        }

        const size_t nameLength = WLength(fileName);
        const size_t extensionLength = WLength(extension);
        HeapBlock<WCHAR> joined;
        if (!joined.allocate(nameLength + extensionLength + 1)) {
            hr = E_OUTOFMEMORY;
            status::WriteMessage(kJoinedNull);
            break;
        }
        for (size_t i = 0; i < nameLength; ++i) joined[i] = fileName[i];
        for (size_t i = 0; i < extensionLength; ++i) joined[nameLength + i] = extension[i];
        joined[nameLength + extensionLength] = 0;
        hr = set->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, joined.get());
        joined.reset();
        if (FAILED(hr)) {
            status::WriteMessage(kOriginalFileName);
            break;
        }

        hr = set->SetStringValue(WPD_OBJECT_NAME, fileName);
        if (FAILED(hr)) {
            status::WriteMessage(kName);
            break;
        }

        hr = set->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_DOCUMENT);
        if (FAILED(hr)) {
            status::WriteMessage(kContentType);
            break;
        }
        hr = set->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT);
        if (FAILED(hr)) {
            status::WriteMessage(kFormat);
            break;
        }

        hr = set->QueryInterface(IID_IPortableDeviceValues, reinterpret_cast<void**>(values));
        if (SUCCEEDED(hr) && !*values) hr = E_UNEXPECTED;
        if (FAILED(hr)) status::WriteMessage(kQueryInterface);
    } while (false);

    status::StoreHresult(hr);
    set.reset();
    return hr;
}

}  // namespace qel
