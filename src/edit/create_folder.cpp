// QelMtp_CreateFolder: one folder object under a parent, created from a property set alone.
// The new object's ID is not handed to the host; a host that needs it lists the parent.
#include "device/current_device.h"
#include "edit/edit.h"
#include "edit/edit_properties.h"
#include "platform/holders.h"

namespace qel {

namespace {
namespace msg {
QEL_OPENING_MESSAGES("CreateFolder");
constexpr WCHAR kProperties[] = QEL_TEXT("CreateFolder:IPortableDevice:GetRequiredPropertiesForFolder");
constexpr WCHAR kCreate[] = QEL_TEXT("CreateFolder:IPortableDevice:Content:CreateObjectWithPropertiesOnly");
}  // namespace msg
}  // namespace

void CreateFolder(const WCHAR* parentObjectId, const WCHAR* folderName) noexcept {
    Outcome out;
    // Released after the end in the reverse order: content, values.
    ComPtr<IPortableDeviceValues> values;
    ComPtr<IPortableDeviceContent> content;
    const auto end = out.EndAtScope();

    if (OpeningFailed(out, content, msg::kOpening)) return;

    // The routine stores its own result and usually its own, more precise, message.
    if (out.InnerFailed(GetRequiredPropertiesForFolder(parentObjectId, folderName, values.put()), msg::kProperties))
        return;

    TaskMem<WCHAR> newObjectId;
    out.Failed(content->CreateObjectWithPropertiesOnly(values.get(), newObjectId.put()), msg::kCreate);
    // Freed on both outcomes, null or not, before the end.
    newObjectId.free();
}

}  // namespace qel
