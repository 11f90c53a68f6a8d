#include "edit/edit_properties.h"
#include "platform/holders.h"
#include "status/status_record.h"

namespace qel {

namespace {
namespace msg {
constexpr WCHAR kCreatedNull[] =
    QEL_TEXT("GetRequiredPropertiesForFolder:IPortableDeviceValues:CoCreateInstance:NULL");
constexpr WCHAR kParentId[] =
    QEL_TEXT("GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_PARENT_ID");
constexpr WCHAR kName[] =
    QEL_TEXT("GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_NAME");
// Says SetStringValue although the value is a GUID: hosts match on the text as it stands.
constexpr WCHAR kContentType[] =
    QEL_TEXT("GetRequiredPropertiesForFolder:IPortableDeviceValues:SetStringValue:WPD_OBJECT_CONTENT_TYPE");
constexpr WCHAR kQueryInterface[] = QEL_TEXT("GetRequiredPropertiesForFolder:IPortableDeviceValues:QueryInterface");
}  // namespace msg
}  // namespace

HRESULT GetRequiredPropertiesForFolder(const WCHAR* parentObjectId, const WCHAR* folderName,
                                       IPortableDeviceValues** values) noexcept {
    HRESULT hr = S_OK;
    ComPtr<IPortableDeviceValues> own;
    do {
        // A creation failure has no text of its own: the caller names it.
        hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                              own.put_void());
        if (FAILED(hr)) break;
        if (!own) {
            hr = E_UNEXPECTED;
            status::WriteMessage(msg::kCreatedNull);
            break;
        }
        hr = own->SetStringValue(WPD_OBJECT_PARENT_ID, parentObjectId);
        if (FAILED(hr)) {
            status::WriteMessage(msg::kParentId);
            break;
        }
        hr = own->SetStringValue(WPD_OBJECT_NAME, folderName);
        if (FAILED(hr)) {
            status::WriteMessage(msg::kName);
            break;
        }
        hr = own->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER);
        if (FAILED(hr)) {
            status::WriteMessage(msg::kContentType);
            break;
        }
        hr = own->QueryInterface(IID_IPortableDeviceValues, reinterpret_cast<void**>(values));
        if (SUCCEEDED(hr) && !*values) hr = E_UNEXPECTED;  // a success without a reference
        if (FAILED(hr)) status::WriteMessage(msg::kQueryInterface);
    } while (false);

    status::StoreHresult(hr);
    own.reset();
    return hr;
}

}  // namespace qel
