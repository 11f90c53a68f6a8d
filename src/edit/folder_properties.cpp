#include "edit/edit_properties.h"

#include "device/value_set.h"
#include "platform/holders.h"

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
    Outcome out;
    ComPtr<IPortableDeviceValues> own;
    const auto end = out.StoreResultAtScope();

    if (NewValueSetFailed(out, own, msg::kCreatedNull)) return out.Result();
    if (out.Failed(own->SetStringValue(WPD_OBJECT_PARENT_ID, parentObjectId), msg::kParentId)) return out.Result();
    if (out.Failed(own->SetStringValue(WPD_OBJECT_NAME, folderName), msg::kName)) return out.Result();
    if (out.Failed(own->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FOLDER), msg::kContentType))
        return out.Result();
    HandOutValueSet(out, own.get(), values, msg::kQueryInterface);
    return out.Result();
}

}  // namespace qel
