// IPortableDevice (class CLSID_PortableDeviceFTM): opens one device under its access policy
// and hands out its content service.
#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "service_object.h"
#include "registered.h"

namespace sim::service {
namespace {

// Gives a client its entry to one simulated device. Open looks the device up, applies its access
// policy and stores a new shared Session; Content passes that Session on, and Close marks it
// closed, which ends whatever was obtained through it. Content and GetPnPDeviceID therefore need a
// successful Open first. After Close the same object can be opened again, but an open that died in
// another way is final for it.
const CallSpec kOpen{"IPortableDevice::Open", FitHresult | FitFail};
const CallSpec kSendCommand{"IPortableDevice::SendCommand", FitHresult | FitFail};
const CallSpec kContent{"IPortableDevice::Content", FitHresult | FitFail | FitNull};
const CallSpec kCapabilities{"IPortableDevice::Capabilities", FitHresult | FitFail};
const CallSpec kCancel{"IPortableDevice::Cancel", FitHresult | FitFail};
const CallSpec kClose{"IPortableDevice::Close", FitHresult | FitFail};
const CallSpec kAdvise{"IPortableDevice::Advise", FitHresult | FitFail};
const CallSpec kUnadvise{"IPortableDevice::Unadvise", FitHresult | FitFail};
const CallSpec kGetPnPDeviceID{"IPortableDevice::GetPnPDeviceID", FitHresult | FitFail | FitNull};

// The inherited session_ tells three states apart: null before the first successful Open, a
// Session with closed unset while open, and one with closed set after Close.
class PortableDevice final : public ComObject<PortableDevice, DeviceObject, IPortableDevice, IID_IPortableDevice> {
public:
    PortableDevice() : ComObject("IPortableDevice", nullptr) {}

    // The order of the checks decides which error a caller sees when several apply. session_ is
    // replaced only at the very end, so an Open that fails leaves the earlier state as it was.
    HRESULT STDMETHODCALLTYPE Open(LPCWSTR pnpId, IPortableDeviceValues* clientInfo) override {
        return Run(kOpen, this, [&](Call& call) {
            call.arg("pnpId", pnpId).argObject("clientInfo", clientInfo);
            // An open that an unplug or a reset ended stays dead; one that Close ended may reopen.
            if (detached() || (session_ && !session_->closed && !session_->alive()))
                return call.result(E_WPD_DEVICE_NOT_OPEN);
            // An injected answer wins over the argument checks, so that a test can show a device
            // that refuses an open made without a client information set.
            Injection inj = call.inject();
            if (inj.skips()) return call.result(inj.hr);
            if (!pnpId || !clientInfo) return call.result(E_POINTER);
            // A dead session was already refused above, so an unclosed one here is still working
            // and must be closed before the next Open.
            if (session_ && !session_->closed) return call.result(E_WPD_DEVICE_ALREADY_OPENED);
            auto device = FindPluggedDevice(U16(pnpId));
            if (!device) return call.result(kNotFound);
            ULONG desired = 0;
            // Read-only needs an explicit request: GENERIC_READ alone gives true, GENERIC_READ |
            // GENERIC_WRITE gives false. When the value is missing the result is also false, so
            // such a client counts as a writer and a ReadOnly device turns it away below.
            bool readOnly = SUCCEEDED(ValuesUInt32(clientInfo, WPD_CLIENT_DESIRED_ACCESS, &desired)) &&
                            !(desired & GENERIC_WRITE);
            switch (device->access) {
            case Access::Denied:
                return call.result(E_ACCESSDENIED);
            case Access::Broken:
                return call.result(kGenFailure);
            case Access::ReadOnly:
                if (!readOnly) return call.result(E_ACCESSDENIED);
                break;
            case Access::ReadWrite:
                break;
            }
            auto session = std::make_shared<Session>();
            session->device = device;
            // The epoch is copied, so the session keeps the value from the moment of opening even
            // when the device's own changes later.
            session->epoch = device->epoch;
            // This records what the client asked for, not what the device allows: a read-only
            // request on a ReadWrite device still gives a read-only session.
            session->readOnly = readOnly;
            // A reopen installs a new Session instead of clearing closed in the old one, so
            // objects still holding the old one stay closed.
            session_ = std::move(session);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE SendCommand(DWORD, IPortableDeviceValues*, IPortableDeviceValues** results) override {
        // Cleared even though the call is not implemented, so that a caller never picks up a stale
        // pointer.
        if (results) *results = nullptr;
        return notImplemented(kSendCommand);
    }

    HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** out) override {
        return Run(kContent, this, [&](Call& call) {
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            hr = NewContent(session_, out);
            call.argPointer("out", *out);
            return call.result(hr);
        });
    }

    HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** out) override {
        if (out) *out = nullptr;
        return notImplemented(kCapabilities);
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return notImplemented(kCancel); }

    HRESULT STDMETHODCALLTYPE Close() override {
        return Run(kClose, this, [&](Call& call) {
            if (detached() || (session_ && !session_->closed && !session_->alive()))
                return call.result(E_WPD_DEVICE_NOT_OPEN);
            if (session_ && !session_->closed) useDevice();  // counted; the open was found working above
            HRESULT hr;
            // This comes before closed is set: a Close stopped here leaves the session open, and
            // the client can call Close again.
            if (call.stops(S_OK, &hr)) return hr;
            // Everything obtained through this open stops working with it.
            if (session_) session_->closed = true;
            // Closing an object that was never opened, or closing it twice, also ends here with
            // success.
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Advise(DWORD, IPortableDeviceEventCallback*, IPortableDeviceValues*,
                                     LPWSTR* cookie) override {
        if (cookie) *cookie = nullptr;
        return notImplemented(kAdvise);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR) override { return notImplemented(kUnadvise); }

    HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* pnpId) override {
        return Run(kGetPnPDeviceID, this, [&](Call& call) {
            if (!pnpId) return call.result(E_POINTER);
            *pnpId = nullptr;
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            *pnpId = TaskStringInternal(device().pnpId);
            // The string is a task allocation that the caller releases with CoTaskMemFree; when it
            // fails, *pnpId is already null.
            if (!*pnpId) return call.result(E_OUTOFMEMORY);
            call.arg("pnpId", *pnpId);
            return call.result(S_OK);
        });
    }
};

}  // namespace
}  // namespace sim::service

namespace sim {

// The class sits in an unnamed namespace, so other source files create it through this function.
HRESULT CreatePortableDeviceFTM(REFIID riid, void** out) noexcept { return service::PortableDevice::Create(riid, out); }

}  // namespace sim
