/*
 * Fills the property set that carries an object's new name, which RenameObject then passes to
 * SetValues together with the object's ID. The set itself holds no ID, and nothing is written to
 * the device here.
 */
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
    do {
        if (NewValueSetFailed(out, own, msg::kCreatedNull)) break;
        // Devices show either property as the object's name; both carry the new one.
        if (out.Failed(own->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, newName), msg::kFileName)) break;
        // A failure here abandons the set with the file name already in it; RenameObject then
        // stops before SetValues.
        if (out.Failed(own->SetStringValue(WPD_OBJECT_NAME, newName), msg::kName)) break;
        HandOutValueSet(out, own.get(), values, msg::kQueryInterface);
    } while (false);

    out.StoreResult();
    // After a success the reference gained through QueryInterface outlives this one.
    own.reset();
    return out.hr;
}

}  // namespace qel
