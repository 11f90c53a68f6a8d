// QelMtp_CreateFolder: one folder object under a parent, created from a property set alone.
// The new object's ID is not handed to the host; a host that needs it lists the parent.
#include "device/current_device.h"
#include "edit/edit.h"
#include "edit/edit_properties.h"
#include "platform/holders.h"
#include "status/status_record.h"

namespace qel {

namespace {
namespace msg {
constexpr WCHAR kNoDevice[] = QEL_TEXT("CreateFolder:IPortableDevice:NULL");
constexpr WCHAR kContent[] = QEL_TEXT("CreateFolder:IPortableDevice:Content");
constexpr WCHAR kProperties[] = QEL_TEXT("CreateFolder:IPortableDevice:GetRequiredPropertiesForFolder");
constexpr WCHAR kCreate[] = QEL_TEXT("CreateFolder:IPortableDevice:Content:CreateObjectWithPropertiesOnly");
}  // namespace msg
}  // namespace

void CreateFolder(const WCHAR* parentObjectId, const WCHAR* folderName) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT hr = S_OK;
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceValues> values;

    do {
        IPortableDevice* device = CurrentDevice().get();
        if (!device) {
            status::WriteMessage(msg::kNoDevice);
            outcome = StatusError;
            break;
        }

        hr = device->Content(content.put());
        if (SUCCEEDED(hr) && !content) hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            status::WriteMessage(msg::kContent);
            outcome = StatusError;
            break;
        }

        // The routine stores its own result and usually its own, more precise, message.
        hr = GetRequiredPropertiesForFolder(parentObjectId, folderName, values.put());
        if (FAILED(hr)) {
            status::WriteMessageIfEmpty(msg::kProperties);
            outcome = StatusError;
            break;
        }

        TaskMem<WCHAR> newObjectId;
        hr = content->CreateObjectWithPropertiesOnly(values.get(), newObjectId.put());
        if (FAILED(hr)) {
            status::WriteMessage(msg::kCreate);
            outcome = StatusError;
        }
        // Freed on both outcomes, null or not.
        CoTaskMemFree(newObjectId.release());
    } while (false);

    status::RecordEnd(outcome, hr);
    content.reset();
    values.reset();
}

}  // namespace qel
