// QelMtp_OpenDevice: opens the device of a PnP ID as the CurrentDevice, identifying the
// library through a client information set, and falls back to reading only when the device
// refuses read/write access.
#include "device/current_device.h"
#include "device/device.h"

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

// The library's identity for the open. Without a set the open goes on and gets none; that
// failure is not recorded, and the results of the set calls do not matter.
void IdentifyClient(ComPtr<IPortableDeviceValues>& clientInfo) noexcept {
    if (FAILED(CreateValues(clientInfo))) return;
    clientInfo->SetStringValue(WPD_CLIENT_NAME, kClientName);
    clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, kClientMajorVersion);
    clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_MINOR_VERSION, kClientMinorVersion);
    clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_REVISION, kClientRevision);
    clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, SECURITY_IMPERSONATION);
}

}  // namespace

void OpenDevice(const WCHAR* pnpDeviceId) noexcept {
    Outcome out;
    ComPtr<IPortableDevice>& device = CurrentDevice();
    ComPtr<IPortableDeviceValues> clientInfo;  // released after the end
    // A device that did not open is let go before the end is recorded.
    const ScopeEnd end([&]() noexcept {
        if (out.IsError()) device.reset();
        out.EndReplacing();
    });

    // A device that was open is let go first, whatever the new open yields.
    device.reset();

    IdentifyClient(clientInfo);
    if (out.Failed(CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                    device.put_void()),
                   device, msg::kCreateDevice))
        return;

    out.SetResult(device->Open(pnpDeviceId, clientInfo.get()));
    if (SUCCEEDED(out.Result())) return;
    if (out.FailedIf(out.Result() != E_ACCESSDENIED, msg::kOpen)) return;

    // Refused read/write access: ask for reading only, on the same device object.
    out.Warn(msg::kReadOnly);
    // No identity set to add to: the retry asks with a set of its own that holds only the
    // desired access. Without one there is nothing to ask with, so no second open.
    if (!clientInfo && out.Failed(CreateValues(clientInfo), msg::kReadOnlyOpen)) return;
    clientInfo->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, GENERIC_READ);

    // Open for reading only: the Warning and its message stay.
    out.Failed(device->Open(pnpDeviceId, clientInfo.get()), msg::kReadOnlyOpen);
}

}  // namespace qel
