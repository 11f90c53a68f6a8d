// QelMtp_OpenDevice: opens the device of a PnP ID as the CurrentDevice, identifying the
// library through a client information set, and falls back to reading only when the device
// refuses read/write access.
#include "device/current_device.h"
#include "device/device.h"
#include "status/status_record.h"

namespace qel {

namespace {

namespace msg {
constexpr WCHAR kCreateDevice[] = QEL_TEXT("OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM");
constexpr WCHAR kOpen[] = QEL_TEXT("OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open");
constexpr WCHAR kReadOnly[] = QEL_TEXT("OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open:E_ACCESSDENIED");
constexpr WCHAR kReadOnlyOpen[] = QEL_TEXT("OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:E_ACCESSDENIED:Open");
}  // namespace msg

constexpr WCHAR kClientName[] = QEL_TEXT("QelMtpLib");
constexpr ULONG kClientMajorVersion = 1;
constexpr ULONG kClientMinorVersion = 0;
constexpr ULONG kClientRevision = 0;

// A new, empty property-value set; a creation that yields no set is a failure (E_UNEXPECTED).
HRESULT CreateValues(ComPtr<IPortableDeviceValues>& values) noexcept {
    HRESULT hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IPortableDeviceValues, values.put_void());
    if (SUCCEEDED(hr) && !values) hr = E_UNEXPECTED;
    if (FAILED(hr)) values.reset();
    return hr;
}

}  // namespace

void OpenDevice(const WCHAR* pnpDeviceId) noexcept {
    StatusCode outcome = StatusNone;
    HRESULT result = S_OK;
    ComPtr<IPortableDevice>& device = CurrentDevice();
    ComPtr<IPortableDeviceValues> clientInfo;

    // A device that was open is let go first, whatever the new open yields.
    device.reset();

    // Without a set the open goes on and gets none; that failure is not recorded.
    if (SUCCEEDED(CreateValues(clientInfo))) {
        // The results of the set calls do not matter.
        clientInfo->SetStringValue(WPD_CLIENT_NAME, kClientName);
        clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, kClientMajorVersion);
        clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_MINOR_VERSION, kClientMinorVersion);
        clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_REVISION, kClientRevision);
        clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, SECURITY_IMPERSONATION);
    }

    do {
        result = CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                  device.put_void());
        if (FAILED(result) || !device) {
            if (SUCCEEDED(result)) result = E_UNEXPECTED;
            status::WriteMessage(msg::kCreateDevice);
            device.reset();
            outcome = StatusError;
            break;
        }

        result = device->Open(pnpDeviceId, clientInfo.get());
        if (SUCCEEDED(result)) break;

        if (result != E_ACCESSDENIED) {
            status::WriteMessage(msg::kOpen);
            device.reset();
            outcome = StatusError;
            break;
        }

        // Refused read/write access: ask for reading only, on the same device object.
        status::WriteMessage(msg::kReadOnly);
        outcome = StatusWarning;
        if (!clientInfo) {
            // No identity set to add to: the retry asks with a set of its own that holds only
            // the desired access. Without one there is nothing to ask with, so no second open.
            result = CreateValues(clientInfo);
            if (FAILED(result)) {
                status::WriteMessage(msg::kReadOnlyOpen);
                device.reset();
                outcome = StatusError;
                break;
            }
        }
        clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);

        result = device->Open(pnpDeviceId, clientInfo.get());
        if (SUCCEEDED(result)) break;  // open for reading only: the Warning and its message stay

        status::WriteMessage(msg::kReadOnlyOpen);
        device.reset();
        outcome = StatusError;
    } while (false);

    status::RecordEndReplacing(outcome, result);
    clientInfo.reset();
}

}  // namespace qel
