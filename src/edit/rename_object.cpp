// QelMtp_RenameObject: the new name written into the object's name and file name at once,
// through the device's property service.
#include "device/current_device.h"
#include "edit/edit.h"
#include "edit/edit_properties.h"
#include "platform/holders.h"

namespace qel {

namespace {
namespace msg {
QEL_OPENING_MESSAGES("RenameObject");
constexpr WCHAR kProperties[] = QEL_TEXT("RenameObject:IPortableDevice:Content:IPortableDeviceProperties");
constexpr WCHAR kValues[] = QEL_TEXT("RenameObject:ResetPropertiesForContentName");
constexpr WCHAR kSetValues[] = QEL_TEXT("RenameObject:IPortableDevice:Content:IPortableDeviceProperties:SetValues");
}  // namespace msg
}  // namespace

void RenameObject(const WCHAR* objectId, const WCHAR* newName) noexcept {
    Outcome out;
    // Released after the end in the reverse order: results, properties, content, values.
    ComPtr<IPortableDeviceValues> values;
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceProperties> properties;
    ComPtr<IPortableDeviceValues> results;
    const auto end = out.EndAtScope();

    if (OpeningFailed(out, content, msg::kOpening)) return;

    // Before the value set: a device without a property service costs no set.
    if (out.Failed(content->Properties(properties.put()), properties, msg::kProperties)) return;

    // The routine stores its own result and usually its own, more precise, message.
    if (out.InnerFailed(ResetPropertiesForContentName(newName, values.put()), msg::kValues)) return;

    // S_FALSE: some value was not written, which leaves the object half renamed.
    if (out.Failed(properties->SetValues(objectId, values.get(), results.put()), msg::kSetValues)) return;
    out.FailedIf(out.Result() == S_FALSE, msg::kSetValues);
}

}  // namespace qel
