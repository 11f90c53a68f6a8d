// IPortableDeviceContent: enumeration, the property and transfer services, creating folders
// and objects with data, and deleting objects.
#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "service_object.h"

namespace sim::service {

// Serves the content calls of one session: it lists children, hands out the property and resource
// services, and creates and deletes objects. An implemented method runs inside Run, which supplies
// the Call it logs to. It nulls its out pointers, refuses missing arguments and lets
// call.stops(useDevice()) end the call before the store is touched. Both create methods check
// readOnly and then have ReadCreateRequest turn the value set into a CreateRequest. A folder is
// stored at once, while an upload opens a sink that passes to a write stream, and the object is
// made when that stream commits.
HRESULT ReadCreateRequest(IPortableDeviceValues* values, CreateRequest* out) {
    std::vector<ValueEntry> entries;
    // The entries are deep copies, so the request keeps nothing of the caller's set. A null,
    // foreign or detached set fails here with E_INVALIDARG.
    HRESULT hr = ValuesEntries(values, &entries);
    if (FAILED(hr)) return hr;
    bool hasParent = false;
    for (const ValueEntry& entry : entries) {
        const PROPVARIANT& v = entry.value.get();
        std::u16string text;
        GUID guid;
        if (IsKey(entry.key, WPD_OBJECT_PARENT_ID)) {
            // A VT_LPWSTR holding null reads as empty text and counts as a parent given, so an
            // empty ID reaches the store, which has to judge it.
            if (FAILED(hr = VariantString(v, &out->parentId))) return E_INVALIDARG;
            hasParent = true;
        } else if (IsKey(entry.key, WPD_OBJECT_NAME) || IsKey(entry.key, WPD_OBJECT_ORIGINAL_FILE_NAME)) {
            // The two name keys share one read, and the inner IsKey picks the field. A value of
            // another type, or a VT_ERROR entry, refuses the whole request instead of being
            // skipped.
            if (FAILED(VariantString(v, &text))) return E_INVALIDARG;
            (IsKey(entry.key, WPD_OBJECT_NAME) ? out->props.name : out->props.originalFileName) = std::move(text);
        } else if (IsKey(entry.key, WPD_OBJECT_CONTENT_TYPE) || IsKey(entry.key, WPD_OBJECT_FORMAT)) {
            if (FAILED(VariantGuid(v, &guid))) return E_INVALIDARG;
            (IsKey(entry.key, WPD_OBJECT_FORMAT) ? out->props.format : out->props.contentType) = guid;
        } else if (IsKey(entry.key, WPD_OBJECT_SIZE)) {
            // The announced size, which a device with commitChecksSize holds Commit to; the
            // object itself always gets the bytes written.
            ULONGLONG size = 0;
            // Unlike the other keys, a size of the wrong type is ignored. A VT_UI4 of 100, for
            // example, is a type mismatch, so props.size stays unset and Commit has no length to
            // check against.
            if (SUCCEEDED(VariantUInt64(v, &size))) out->props.size = size;
        }
    }
    // Keys not named above are passed over without an error. The parent is the one property a
    // request cannot do without.
    return hasParent ? S_OK : E_INVALIDARG;
}

namespace {

const CallSpec kEnumObjects{"IPortableDeviceContent::EnumObjects", FitHresult | FitFail | FitNull};
const CallSpec kProperties{"IPortableDeviceContent::Properties", FitHresult | FitFail | FitNull};
const CallSpec kTransfer{"IPortableDeviceContent::Transfer", FitHresult | FitFail | FitNull};
const CallSpec kCreateOnly{"IPortableDeviceContent::CreateObjectWithPropertiesOnly", FitHresult | FitFail | FitNull};
const CallSpec kCreateWithData{"IPortableDeviceContent::CreateObjectWithPropertiesAndData",
                               FitHresult | FitFail | FitNull};
// Delete is the one method here that answers S_FALSE by itself, and its spec is the one that
// carries FitSFalse.
const CallSpec kDelete{"IPortableDeviceContent::Delete", FitHresult | FitFail | FitNull | FitSFalse};
const CallSpec kFromPersistentIds{"IPortableDeviceContent::GetObjectIDsFromPersistentUniqueIDs",
                                  FitHresult | FitFail};
const CallSpec kCancel{"IPortableDeviceContent::Cancel", FitHresult | FitFail};
const CallSpec kMove{"IPortableDeviceContent::Move", FitHresult | FitFail};
const CallSpec kCopy{"IPortableDeviceContent::Copy", FitHresult | FitFail};

// Keeps no state besides the session. The enumerators, services and streams it hands out receive
// the shared session_ too, so they can outlive this object.
class ContentService final : public ComObject<ContentService, DeviceObject, IPortableDeviceContent, IID_IPortableDeviceContent> {
public:
    explicit ContentService(std::shared_ptr<Session> session)
        : ComObject("IPortableDeviceContent", std::move(session)) {}

    // The flags and the filter are logged but do not narrow the result: the direct children of the
    // parent are listed whatever they say.
    HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, LPCWSTR parentId, IPortableDeviceValues* filter,
                                          IEnumPortableDeviceObjectIDs** out) override {
        return Run(kEnumObjects, this, [&](Call& call) {
            call.arg("flags", static_cast<uint64_t>(flags)).arg("parentId", parentId).argObject("filter", filter);
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            if (!parentId) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // The children as they are now; later edits do not change this enumeration.
            std::vector<std::u16string> ids;
            // An opaque owner that the store may fill along with the IDs. It moves into the
            // enumerator, so what it holds is not let go when this call returns.
            std::shared_ptr<void> hold;
            hr = store().children(U16(parentId), &ids, &hold);
            if (FAILED(hr)) return call.result(hr);
            return call.result(NewObjectIdEnum(session_, std::move(ids), 0, std::move(hold), out));
        });
    }

    HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** out) override {
        return handOut(kProperties, out, [&] { return NewProperties(session_, out); });
    }

    HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** out) override {
        return handOut(kTransfer, out, [&] { return NewResources(session_, out); });
    }

    HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* values, LPWSTR* newId) override {
        return Run(kCreateOnly, this, [&](Call& call) {
            call.argObject("values", values);
            // newId is optional, and is nulled before the first refusal so that a failed call does
            // not leave the caller a stale pointer.
            if (newId) *newId = nullptr;
            if (!values) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            if (session_->readOnly) return call.result(E_ACCESSDENIED);
            CreateRequest request;
            if (FAILED(hr = ReadCreateRequest(values, &request))) return call.result(hr);
            std::u16string id;
            if (FAILED(hr = store().createFolder(request, &id))) return call.result(hr);
            if (newId && !(*newId = TaskStringInternal(id))) return call.result(E_OUTOFMEMORY);
            // Logs the store's string and not *newId, since newId may be null.
            call.arg("newId", id.c_str());
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* values, IStream** data,
                                                                DWORD* optimalWriteBufferSize,
                                                                LPWSTR* cookie) override {
        return Run(kCreateWithData, this, [&](Call& call) {
            call.argObject("values", values).argPointer("cookie", cookie);
            // Cleared ahead of the check on data, so the cookie is null even when that check
            // refuses the call.
            if (cookie) *cookie = nullptr;
            if (!data) return call.result(E_POINTER);
            *data = nullptr;
            if (!values) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            if (session_->readOnly) return call.result(E_ACCESSDENIED);
            CreateRequest request;
            if (FAILED(hr = ReadCreateRequest(values, &request))) return call.result(hr);
            // The object appears only when the stream is committed.
            std::unique_ptr<UploadSink> sink;
            // The store can refuse the request here, before a stream exists; the caller then gets
            // the store's error and a null *data.
            if (FAILED(hr = store().beginUpload(request, &sink))) return call.result(hr);
            qel::ComPtr<IStream> stream;
            // Request and sink move into the stream, which is their sole owner from here on.
            // Giving up the upload after this point therefore has to go through the stream.
            if (FAILED(hr = NewUploadStream(session_, std::move(request), std::move(sink), stream.put())))
                return call.result(hr);
            // The size is advice taken from the device, such as 262144 for one made by
            // QelMtpSim_AttachFolder. Write accepts other lengths as well.
            if (optimalWriteBufferSize) *optimalWriteBufferSize = device().transferSize;
            if (cookie && !(*cookie = TaskStringInternal(u"upload"))) {
                stream->Revert();  // a keepPartial device must not keep a creation that failed
                return call.result(E_OUTOFMEMORY);
            }
            *data = stream.copy();
            call.argPointer("data", *data);
            if (optimalWriteBufferSize)
                call.arg("optimalWriteBufferSize", static_cast<uint64_t>(*optimalWriteBufferSize));
            return call.result(S_OK);
        });
    }

    // Tries the targets one after another and goes on past failures. The outcomes are kept in
    // target order, so entry i of the results belongs to entry i of ids.
    HRESULT STDMETHODCALLTYPE Delete(DWORD options, IPortableDevicePropVariantCollection* ids,
                                     IPortableDevicePropVariantCollection** results) override {
        return Run(kDelete, this, [&](Call& call) {
            call.arg("options", static_cast<uint64_t>(options)).argObject("ids", ids);
            if (results) *results = nullptr;
            if (!ids) return call.result(E_POINTER);
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // The valid options are 0 (no recursion) and 1 (with recursion); anything larger is
            // refused before an object is removed.
            if (options > PORTABLE_DEVICE_DELETE_WITH_RECURSION) return call.result(E_INVALIDARG);
            if (session_->readOnly) return call.result(E_ACCESSDENIED);
            std::vector<Variant> targets;
            if (FAILED(hr = PropVariantCollectionValues(ids, &targets))) return call.result(hr);
            std::vector<HRESULT> outcomes;
            for (const Variant& target : targets) {
                std::u16string id;
                // An entry that is not a string fails alone with E_INVALIDARG, and the remaining
                // targets are still tried.
                HRESULT one = VariantString(target.get(), &id);
                if (SUCCEEDED(one)) one = store().remove(id, options == PORTABLE_DEVICE_DELETE_WITH_RECURSION);
                else one = E_INVALIDARG;
                outcomes.push_back(one);
            }
            if (results && FAILED(hr = resultsOf(outcomes, results))) return call.result(hr);
            hr = S_OK;
            // A single target that fails gives its own error. In a larger batch a failure gives
            // S_FALSE: outcomes of S_OK, E_INVALIDARG, S_OK answer S_FALSE, and the details are in
            // the results. An empty batch answers S_OK.
            for (HRESULT one : outcomes)
                if (FAILED(one)) hr = outcomes.size() == 1 ? one : S_FALSE;
            if (results) call.argObject("results", *results);
            // The injection is applied after the removals, so it changes the answer and not what
            // was deleted.
            return call.result(call.inject().replace(hr));
        });
    }

    HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(IPortableDevicePropVariantCollection*,
                                                                  IPortableDevicePropVariantCollection** out) override {
        // The methods that are not implemented still null their out pointer, so a caller that
        // overlooks the error does not use an old value.
        if (out) *out = nullptr;
        return notImplemented(kFromPersistentIds);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return notImplemented(kCancel); }
    HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection*, LPCWSTR,
                                   IPortableDevicePropVariantCollection** results) override {
        if (results) *results = nullptr;
        return notImplemented(kMove);
    }
    HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection*, LPCWSTR,
                                   IPortableDevicePropVariantCollection** results) override {
        if (results) *results = nullptr;
        return notImplemented(kCopy);
    }

private:
    template <typename T, typename Make>
    HRESULT handOut(const CallSpec& spec, T** out, Make&& make) {
        // Shared frame of Properties and Transfer. `make` captures the same `out` and must write
        // the new object there; it runs once the device check has passed.
        return Run(spec, this, [&](Call& call) {
            if (!out) return call.result(E_POINTER);
            *out = nullptr;
            HRESULT hr;
            if (call.stops(useDevice(), &hr)) return hr;
            // *out was nulled above, so logging it is valid even when make fails without writing
            // it.
            hr = make();
            call.argPointer("out", *out);
            return call.result(hr);
        });
    }

    // Builds one VT_ERROR value per outcome, with successes stored as S_OK. The collection stays
    // in a ComPtr until it is complete, so a failure halfway releases it and leaves *out
    // untouched.
    static HRESULT resultsOf(const std::vector<HRESULT>& outcomes, IPortableDevicePropVariantCollection** out) {
        qel::ComPtr<IPortableDevicePropVariantCollection> collection;
        HRESULT hr = NewPropVariantCollection(collection.put());
        for (size_t i = 0; SUCCEEDED(hr) && i < outcomes.size(); ++i) {
            Variant value;
            value.setError(outcomes[i]);
            hr = PropVariantCollectionAdd(collection.get(), std::move(value));
        }
        if (FAILED(hr)) return hr;
        *out = collection.copy();
        return S_OK;
    }
};

}  // namespace

// Running out of memory leaves here as an exception from new and not as an HRESULT, so the caller
// must run it inside a frame that catches.
HRESULT NewContent(std::shared_ptr<Session> session, IPortableDeviceContent** out) {
    *out = new ContentService(std::move(session));
    return S_OK;
}

}  // namespace sim::service
