#include "edit/edit_properties.h"
#include "platform/holders.h"
#include "status/status_record.h"

namespace qel {

namespace {
namespace msg {
constexpr WCHAR kCreatedNull[] = QEL_TEXT("ResetPropertiesForContentName:CLSID_PortableDeviceValues");
constexpr WCHAR kFileName[] = QEL_TEXT(
    "ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_ORIGINAL_FILE_NAME");
constexpr WCHAR kName[] =
    QEL_TEXT("ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_NAME");
constexpr WCHAR kQueryInterface[] = QEL_TEXT("ResetPropertiesForContentName:CLSID_PortableDeviceValues:QueryInterface");
}  // namespace msg
}  // namespace

HRESULT ResetPropertiesForContentName(const WCHAR* newName, IPortableDeviceValues** values) noexcept {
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
        // Devices show either property as the object's name; both carry the new one.
        hr = own->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, newName);
        if (FAILED(hr)) {
            status::WriteMessage(msg::kFileName);
            break;
        }
        hr = own->SetStringValue(WPD_OBJECT_NAME, newName);
        if (FAILED(hr)) {
            status::WriteMessage(msg::kName);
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
