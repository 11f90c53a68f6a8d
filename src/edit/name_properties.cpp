#include "edit/edit_properties.h"

#include "device/value_set.h"
#include "platform/holders.h"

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
    Outcome out;
    ComPtr<IPortableDeviceValues> own;
    const auto end = out.StoreResultAtScope();

    if (NewValueSetFailed(out, own, msg::kCreatedNull)) return out.Result();
    // Devices show either property as the object's name; both carry the new one.
    if (out.Failed(own->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, newName), msg::kFileName)) return out.Result();
    if (out.Failed(own->SetStringValue(WPD_OBJECT_NAME, newName), msg::kName)) return out.Result();
    HandOutValueSet(out, own.get(), values, msg::kQueryInterface);
    return out.Result();
}

}  // namespace qel
