// What the service's COM objects share: the guard that keeps exceptions inside a method, the
// base that ties an object to the open of its device, and the constructors of the objects one
// interface hands out to another.
#pragma once

#include <new>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/world.h"
#include "platform/holders.h"
#include "model.h"

namespace sim::service {

// Runs a method inside its Call and the one exception guard (NoThrow): what an exception
// from the body answers is logged as the call's result.
template <typename Body>
HRESULT Run(const CallSpec& spec, const SimObject* self, Body&& body) noexcept {
    return NoThrow([&] {
        Call call(spec, self);
        bool answered = false;
        HRESULT hr = NoThrow([&] {
            HRESULT result = body(call);
            answered = true;
            return result;
        });
        return answered ? hr : call.result(hr);
    });
}

// An object obtained from an open device: it works while that open holds, and answers
// E_WPD_DEVICE_NOT_OPEN once a reset, a new scenario, an unplug or Close came after it.
class DeviceObject : public SimObject {
protected:
    DeviceObject(const char* kind, std::shared_ptr<Session> session)
        : SimObject(kind), session_(std::move(session)) {}

    // What the object says of itself in the frame of every method but IUnknown's (Call::stops):
    // S_OK while the open it came from works, and the call is counted toward a pending unplug of
    // its device.
    HRESULT useDevice() {
        if (detached() || !session_ || !session_->alive()) return E_WPD_DEVICE_NOT_OPEN;
        Device& device = *session_->device;
        if (device.unplugAfter > 0 && --device.unplugAfter == 0) Unplug(device);
        return S_OK;
    }
    // A method this service does not offer: logged, faultable, E_NOTIMPL.
    HRESULT notImplemented(const CallSpec& spec) {
        return Run(spec, this, [&](Call& call) {
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            return call.result(E_NOTIMPL);
        });
    }

    const DeviceCost& cost() const override {
        return session_ && session_->device ? session_->device->cost : WorldCost();
    }

    Store& store() const { return *session_->device->store; }
    Device& device() const { return *session_->device; }

    std::shared_ptr<Session> session_;
};

// The value of one property of the object `id`: S_FALSE when it lacks it (or it is not one the
// service knows), with nothing set; E_OUTOFMEMORY when the value cannot be made.
HRESULT PropertyValue(const std::u16string& id, const ObjectProps& props, REFPROPERTYKEY key, Variant* out);
// The keys of "all properties" that the object has, in their order.
std::vector<PROPERTYKEY> PresentKeys(const ObjectProps& props);

// Unlogged reads of what a caller passed in, answering E_INVALIDARG for what is not ours.
HRESULT ReadCreateRequest(IPortableDeviceValues* values, CreateRequest* out);

HRESULT NewContent(std::shared_ptr<Session> session, IPortableDeviceContent** out);
HRESULT NewProperties(std::shared_ptr<Session> session, IPortableDeviceProperties** out);
HRESULT NewPropertiesBulk(std::shared_ptr<Session> session, IPortableDevicePropertiesBulk** out);
HRESULT NewResources(std::shared_ptr<Session> session, IPortableDeviceResources** out);
HRESULT NewObjectIdEnum(std::shared_ptr<Session> session, std::vector<std::u16string> ids, size_t position,
                        std::shared_ptr<void> hold, IEnumPortableDeviceObjectIDs** out);
HRESULT NewReadStream(std::shared_ptr<Session> session, std::u16string objectId, std::unique_ptr<ReadSource> source,
                      IStream** out);
HRESULT NewUploadStream(std::shared_ptr<Session> session, CreateRequest request, std::unique_ptr<UploadSink> sink,
                        IStream** out);

}  // namespace sim::service
