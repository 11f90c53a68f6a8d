// QelMtp_RenameObject: the new name written into the object's name and file name at once,
// through the device's property service.
#include "device/current_device.h"
#include "edit/edit.h"
#include "edit/edit_properties.h"
#include "platform/holders.h"
#include "status/status_record.h"

namespace qel {

namespace {
namespace msg {
constexpr WCHAR kNoDevice[] = QEL_TEXT("RenameObject:IPortableDevice:NULL");
constexpr WCHAR kContent[] = QEL_TEXT("RenameObject:IPortableDevice:Content");
constexpr WCHAR kProperties[] = QEL_TEXT("RenameObject:IPortableDevice:Content:IPortableDeviceProperties");
constexpr WCHAR kValues[] = QEL_TEXT("RenameObject:ResetPropertiesForContentName");
constexpr WCHAR kSetValues[] = QEL_TEXT("RenameObject:IPortableDevice:Content:IPortableDeviceProperties:SetValues");
}  // namespace msg
}  // namespace

void RenameObject(const WCHAR* objectId, const WCHAR* newName) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT hr = S_OK;
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceProperties> properties;
    ComPtr<IPortableDeviceValues> values;
    ComPtr<IPortableDeviceValues> results;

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

        // Before the value set: a device without a property service costs no set.
        hr = content->Properties(properties.put());
        if (SUCCEEDED(hr) && !properties) hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            status::WriteMessage(msg::kProperties);
            outcome = StatusError;
            break;
        }

        // The routine stores its own result and usually its own, more precise, message.
        hr = ResetPropertiesForContentName(newName, values.put());
        if (FAILED(hr)) {
            status::WriteMessageIfEmpty(msg::kValues);
            outcome = StatusError;
            break;
        }

        // S_FALSE: some value was not written, which leaves the object half renamed.
        hr = properties->SetValues(objectId, values.get(), results.put());
        if (FAILED(hr) || hr == S_FALSE) {
            status::WriteMessage(msg::kSetValues);
            outcome = StatusError;
        }
    } while (false);

    status::RecordEnd(outcome, hr);
    results.reset();
    properties.reset();
    content.reset();
    values.reset();
}

}  // namespace qel
