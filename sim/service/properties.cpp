// IPortableDeviceProperties: reading the properties of an object (the seven, its ID and its two
// dates; S_FALSE and VT_ERROR entries for those it lacks), renaming through SetValues, the list
// of what it has, and the bulk interface (properties_bulk.cpp) through QueryInterface.
#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/text.h"
#include "service_object.h"

namespace sim::service {
namespace {

// Reads, renames and deletes object properties on one open of a device, and holds the mapping from
// property key to value that bulk reports use too. Reads take an ObjectProps snapshot from the
// store, and PropertyValue and PresentKeys turn it into typed values or a key list. Writes are
// passed to the store, which decides what is allowed. The methods that reach the store check their
// pointers first, then call.stops(useDevice()), then, for writes, the session's read-only flag.
// The session is shared with the bulk object made here.
const CallSpec kGetSupportedProperties{"IPortableDeviceProperties::GetSupportedProperties",
                                       FitHresult | FitFail | FitNull};
const CallSpec kGetPropertyAttributes{"IPortableDeviceProperties::GetPropertyAttributes", FitHresult | FitFail};
const CallSpec kGetValues{"IPortableDeviceProperties::GetValues", FitHresult | FitFail | FitNull | FitSFalse};
const CallSpec kSetValues{"IPortableDeviceProperties::SetValues", FitHresult | FitFail | FitNull | FitSFalse};
const CallSpec kDelete{"IPortableDeviceProperties::Delete", FitHresult | FitFail};
const CallSpec kCancel{"IPortableDeviceProperties::Cancel", FitHresult | FitFail};

}  // namespace

// Three outcomes matter to callers: S_OK with out filled, S_FALSE with out untouched because the
// object lacks the property, or a failure while storing the value. S_FALSE passes SUCCEEDED, so
// callers must compare for it explicitly.
HRESULT PropertyValue(const std::u16string& id, const ObjectProps& props, REFPROPERTYKEY key, Variant* out) {
    auto text = [&](const std::optional<std::u16string>& v) { return v ? out->setString(*v) : S_FALSE; };
    auto guid = [&](const std::optional<GUID>& v) { return v ? out->setGuid(*v) : S_FALSE; };
    auto date = [&](const std::optional<DateValue>& v) {
        if (!v) return S_FALSE;
        // A text takes precedence over days, which then only holds its default.
        if (v->text) return out->setString(*v->text);
        out->setDate(v->days);
        return S_OK;
    };
    // The ID comes from the argument because ObjectProps has no field for it, so this key is never
    // reported as missing.
    if (IsKey(key, WPD_OBJECT_ID)) return out->setString(id);
    if (IsKey(key, WPD_OBJECT_PARENT_ID)) return text(props.parentId);
    if (IsKey(key, WPD_OBJECT_NAME)) return text(props.name);
    if (IsKey(key, WPD_OBJECT_PERSISTENT_UNIQUE_ID)) return text(props.persistentUniqueId);
    if (IsKey(key, WPD_OBJECT_ORIGINAL_FILE_NAME)) return text(props.originalFileName);
    if (IsKey(key, WPD_OBJECT_FORMAT)) return guid(props.format);
    if (IsKey(key, WPD_OBJECT_CONTENT_TYPE)) return guid(props.contentType);
    if (IsKey(key, WPD_OBJECT_DATE_MODIFIED)) return date(props.dateModified);
    if (IsKey(key, WPD_OBJECT_DATE_CREATED)) return date(props.dateCreated);
    // A size of 0 is present and returns S_OK. An absent size falls through to the S_FALSE below,
    // as does a key this function does not know.
    if (IsKey(key, WPD_OBJECT_SIZE) && props.size) {
        out->setUInt64(*props.size);
        return S_OK;
    }
    return S_FALSE;
}

// Finds what an object has by trying each key with PropertyValue, so the two cannot disagree on
// what counts as present. The result keeps the order of ObjectPropertyKeys.
std::vector<PROPERTYKEY> PresentKeys(const ObjectProps& props) {
    std::vector<PROPERTYKEY> keys;
    for (const PROPERTYKEY& key : ObjectPropertyKeys()) {
        Variant probe;
        // Compares with S_OK because SUCCEEDED would let S_FALSE, a missing property, through. A
        // key whose value could not be stored is left out as well.
        if (PropertyValue(std::u16string(), props, key, &probe) == S_OK) keys.push_back(key);
    }
    return keys;
}

namespace {

class PropertyService final : public ComObject<PropertyService, DeviceObject, IPortableDeviceProperties, IID_IPortableDeviceProperties> {
public:
    explicit PropertyService(std::shared_ptr<Session> session)
        : ComObject("IPortableDeviceProperties", std::move(session)) {}

    HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR objectId, IPortableDeviceKeyCollection** keys) override {
        return Run(kGetSupportedProperties, this, [&](Call& call) {
            call.arg("objectId", objectId);
            if (!keys) return call.result(E_POINTER);
            *keys = nullptr;
            // Checked after keys is cleared, so a caller who passes a null object ID still finds a
            // null result pointer.
            if (!objectId) return call.result(E_POINTER);
            HRESULT hr;
            // When stops returns true, hr already holds the answer to return. It has to run before
            // the store is touched, as it covers a device that can no longer be used.
            if (call.stops(useDevice(), &hr)) return hr;
            ObjectProps props;
            if (FAILED(hr = store().properties(U16(objectId), &props))) return call.result(hr);
            hr = NewKeyCollection(PresentKeys(props), keys);
            call.argObject("keys", *keys);
            return call.result(hr);
        });
    }

    HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR, REFPROPERTYKEY, IPortableDeviceValues** out) override {
        // Clears the output although the method is not implemented, so the caller never reads a
        // stale pointer.
        if (out) *out = nullptr;
        return notImplemented(kGetPropertyAttributes);
    }

    // Builds the answer in a local set and hands it over only when complete; a failure on the way
    // leaves values null.
    HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection* keys,
                                        IPortableDeviceValues** values) override {
        return Run(kGetValues, this, [&](Call& call) {
            call.arg("objectId", objectId).argObject("keys", keys);
            if (!values) return call.result(E_POINTER);
            *values = nullptr;
            if (!objectId) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            ObjectProps props;
            if (FAILED(hr = store().properties(U16(objectId), &props))) return call.result(hr);
            // No key collection asks for every property the object has.
            std::vector<PROPERTYKEY> wanted;
            // A null collection and an empty one differ: null means all present properties, while
            // an empty one leaves wanted empty and yields an empty set.
            if (keys && FAILED(hr = KeyCollectionKeys(keys, &wanted))) return call.result(hr);
            // These keys were just found present in the same snapshot, so asking for everything
            // does not lead to missing entries.
            if (!keys) wanted = PresentKeys(props);
            bool missing = false;
            qel::ComPtr<IPortableDeviceValues> set;
            if (FAILED(hr = NewValues(set.put()))) return call.result(hr);
            for (const PROPERTYKEY& key : wanted) {
                Variant value;
                hr = PropertyValue(U16(objectId), props, key, &value);
                // A missing property does not fail the call. Asking a folder without a size for
                // name and size gives the name, an error entry of kNotFound for the size, and
                // S_FALSE overall.
                if (hr == S_FALSE) {
                    value.setError(kNotFound);
                    missing = true;
                }
                // S_FALSE is not a failure, so an error entry goes on to ValuesSet like any other
                // value.
                if (FAILED(hr) || FAILED(hr = ValuesSet(set.get(), key, std::move(value)))) return call.result(hr);
            }
            *values = set.copy();
            call.argObject("values", *values);
            // The result is exchanged for a fault's only after values is filled, so a fault that
            // turns S_OK into S_FALSE still comes with the data.
            return call.result(call.inject().replace(missing ? S_FALSE : S_OK));
        });
    }

    // Refusals are per key. The call fails as a whole for bad arguments, an unusable or read-only
    // open, or an error from the store; a refused key only turns the result into S_FALSE.
    HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR objectId, IPortableDeviceValues* values,
                                        IPortableDeviceValues** results) override {
        return Run(kSetValues, this, [&](Call& call) {
            call.arg("objectId", objectId).argObject("values", values);
            if (results) *results = nullptr;
            if (!objectId || !values) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // Refused before the entries are read, so nothing reaches the store of a read-only
            // open.
            if (session_->readOnly) return call.result(E_ACCESSDENIED);
            std::vector<ValueEntry> entries;
            if (FAILED(hr = ValuesEntries(values, &entries))) return call.result(hr);
            std::vector<HRESULT> outcomes;
            if (FAILED(hr = store().setValues(U16(objectId), entries, &outcomes))) return call.result(hr);
            bool refused = false;
            // One refusal is enough. Keys the store accepted in the same call stay written.
            for (HRESULT one : outcomes) refused = refused || FAILED(one);
            // The results set is optional; without it the caller learns from S_FALSE that some key
            // was refused, but not which.
            if (results) {
                qel::ComPtr<IPortableDeviceValues> set;
                if (FAILED(hr = NewValues(set.put()))) return call.result(hr);
                for (size_t i = 0; i < entries.size() && SUCCEEDED(hr); ++i) {
                    Variant value;
                    // Relies on the store giving one outcome per entry in the same order. Accepted
                    // keys are listed too, as error values holding S_OK, so a write of two keys
                    // always yields two outcomes to report.
                    value.setError(outcomes[i]);
                    hr = ValuesSet(set.get(), entries[i].key, std::move(value));
                }
                if (FAILED(hr)) return call.result(hr);
                *results = set.copy();
                call.argObject("results", *results);
            }
            return call.result(call.inject().replace(refused ? S_FALSE : S_OK));
        });
    }

    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectId, IPortableDeviceKeyCollection* keys) override {
        return Run(kDelete, this, [&](Call& call) {
            call.arg("objectId", objectId).argObject("keys", keys);
            if (!objectId || !keys) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            if (session_->readOnly) return call.result(E_ACCESSDENIED);
            std::vector<PROPERTYKEY> list;
            if (FAILED(hr = KeyCollectionKeys(keys, &list))) return call.result(hr);
            // Unlike SetValues there is no result per key: the store removes all the keys or
            // refuses them all.
            return call.result(store().deleteProperties(U16(objectId), list));
        });
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return notImplemented(kCancel); }

    // The bulk interface is an object of its own on the same open, where the device offers it.
    static HRESULT BulkTearOff(SimObject* self, REFIID riid, void** out) {
        // The downcast holds because this function is named as the tear-off of PropertyService
        // only, so self is always of that class.
        auto* service = static_cast<PropertyService*>(self);
        // The device's setting is read at each query, not fixed when the service is created. A
        // device that does not offer bulk requests looks as if the interface did not exist.
        if (riid != IID_IPortableDevicePropertiesBulk || !service->device().bulk.offered) return E_NOINTERFACE;
        // Passing on the same session means that closing it, or an unplug, ends the bulk object's
        // use of the device too.
        return NewPropertiesBulk(service->session_, reinterpret_cast<IPortableDevicePropertiesBulk**>(out));
    }
    static constexpr TearOffFn kTearOff = &BulkTearOff;
};

}  // namespace

// The caller receives the new object through out and shares the session with whatever else was
// obtained from the same open.
HRESULT NewProperties(std::shared_ptr<Session> session, IPortableDeviceProperties** out) {
    *out = new PropertyService(std::move(session));
    return S_OK;
}

}  // namespace sim::service
