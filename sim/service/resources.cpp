// IPortableDeviceResources: an object's default resource as a read stream, with the device's
// optimal transfer size.
#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/text.h"
#include "service_object.h"

namespace sim::service {
namespace {

// FitNull stands on GetStream alone, so a scenario may ask for the result "null" there and is
// refused for the other five calls.
const CallSpec kGetSupportedResources{"IPortableDeviceResources::GetSupportedResources", FitHresult | FitFail};
const CallSpec kGetResourceAttributes{"IPortableDeviceResources::GetResourceAttributes", FitHresult | FitFail};
const CallSpec kGetStream{"IPortableDeviceResources::GetStream", FitHresult | FitFail | FitNull};
const CallSpec kDelete{"IPortableDeviceResources::Delete", FitHresult | FitFail};
const CallSpec kCancel{"IPortableDeviceResources::Cancel", FitHresult | FitFail};
const CallSpec kCreateResource{"IPortableDeviceResources::CreateResource", FitHresult | FitFail};

// GetStream is the one method that does work; the rest clear their out pointers and answer through
// notImplemented. The shared session is handed to the base and passed on to each stream.
class ResourceService final : public ComObject<ResourceService, DeviceObject, IPortableDeviceResources, IID_IPortableDeviceResources> {
public:
    explicit ResourceService(std::shared_ptr<Session> session)
        : ComObject("IPortableDeviceResources", std::move(session)) {}

    HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR, IPortableDeviceKeyCollection** keys) override {
        // An out pointer is nulled even though the call is not implemented, so a caller that
        // releases whatever it got finds nothing to release.
        if (keys) *keys = nullptr;
        return notImplemented(kGetSupportedResources);
    }
    HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR, REFPROPERTYKEY, IPortableDeviceValues** out) override {
        if (out) *out = nullptr;
        return notImplemented(kGetResourceAttributes);
    }

    // Only the two low bits of mode, the access part, decide. STGM_READ with STGM_SHARE_DENY_WRITE
    // (0x20) gives 0 and passes; STGM_WRITE (1) and STGM_READWRITE (2) are not supported. Sharing
    // flags are ignored.
    HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR objectId, REFPROPERTYKEY resource, DWORD mode,
                                        DWORD* optimalBufferSize, IStream** out) override {
        return Run(kGetStream, this, [&](Call& call) {
            call.arg("objectId", objectId).argKey("resource", resource).arg("mode", static_cast<uint64_t>(mode));
            // Checked before the write that follows it. From there on each failing return leaves
            // the caller's stream pointer null.
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            // Comes before useDevice, so a null id is E_POINTER whatever state the device is in.
            if (!objectId) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // Only the default resource, and only for reading.
            if (!IsKey(resource, WPD_RESOURCE_DEFAULT) || (mode & 3) != STGM_READ) return call.result(kNotSupported);
            std::unique_ptr<ReadSource> source;
            // The store opens the source first, so a failure to open is returned before a stream
            // is made. The source is then moved into the stream and must not be used here again.
            if (FAILED(hr = store().openRead(U16(objectId), &source))) return call.result(hr);
            if (FAILED(hr = NewReadStream(session_, U16(objectId), std::move(source), out))) return call.result(hr);
            // The size is optional for the caller. It is written only once the stream exists, so a
            // failed call leaves the caller's number as it was.
            if (optimalBufferSize) {
                *optimalBufferSize = device().transferSize;
                call.arg("optimalBufferSize", static_cast<uint64_t>(*optimalBufferSize));
            }
            call.argPointer("out", *out);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR, IPortableDeviceKeyCollection*) override {
        return notImplemented(kDelete);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return notImplemented(kCancel); }
    HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues*, IStream** data, DWORD*, LPWSTR* cookie) override {
        // The stream and the cookie are cleared because the caller would own them; the number
        // between them is left alone.
        if (data) *data = nullptr;
        if (cookie) *cookie = nullptr;
        return notImplemented(kCreateResource);
    }
};

}  // namespace

// The session is taken by value and moved on, so the service holds its own share of it for as long
// as it lives.
HRESULT NewResources(std::shared_ptr<Session> session, IPortableDeviceResources** out) {
    *out = new ResourceService(std::move(session));
    return S_OK;
}

}  // namespace sim::service
