// IPortableDevicePropVariantCollection: the collection behind
// CLSID_PortableDevicePropVariantCollection, values in the order added. Add keeps a deep copy;
// GetAt hands out a deep copy that the caller clears (PropVariantClear). An index past the
// end is E_INVALIDARG.
//
// GetType answers the kind the items share (VT_EMPTY for an empty collection) and
// DISP_E_TYPEMISMATCH when they differ. ChangeType converts nothing: to the kind every item
// already has (any kind, VT_LPWSTR included) it is S_OK; any other kind is E_NOTIMPL and the
// items stay as they are.
#include <new>
#include <vector>

#include "../core/calls.h"
#include "../core/world.h"
#include "collection_base.h"
#include "registered.h"

namespace sim {

namespace {

// The result kinds a fault may take on a call; CheckFault in the scenario reader tests a fault
// against this mask. GetCount adds FitCount, so "count:3" is accepted for it and refused for the
// other six calls here.
constexpr uint32_t kFits = FitHresult | FitFail;

const CallSpec kGetCount{"IPortableDevicePropVariantCollection::GetCount", kFits | FitCount};
const CallSpec kGetAt{"IPortableDevicePropVariantCollection::GetAt", kFits};
const CallSpec kAdd{"IPortableDevicePropVariantCollection::Add", kFits};
const CallSpec kGetType{"IPortableDevicePropVariantCollection::GetType", kFits};
const CallSpec kChangeType{"IPortableDevicePropVariantCollection::ChangeType", kFits};
const CallSpec kClear{"IPortableDevicePropVariantCollection::Clear", kFits};
const CallSpec kRemoveAt{"IPortableDevicePropVariantCollection::RemoveAt", kFits};

}  // namespace

// The four template arguments tie the base to this class: the class itself, its interface, the IID
// and the spec of GetCount. The methods here add what depends on PROPVARIANT; the checks in usable
// and the bodies of Clear and RemoveAt come from the base.
class PropVariantCollectionImpl final
    : public CollectionBase<PropVariantCollectionImpl, IPortableDevicePropVariantCollection,
                            IID_IPortableDevicePropVariantCollection, kGetCount> {
public:
    PropVariantCollectionImpl() : CollectionBase("IPortableDevicePropVariantCollection") {}
    size_t size() const { return values_.size(); }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPVARIANT* value) override {
        return NoThrow([&] {
            Call call(kGetAt, this);
            call.arg("index", uint64_t{index});
            // Blanks the out value before the first return, so that a call stopped below, or one
            // with a bad index, does not leave the caller's old bits to be taken for a result.
            if (value) qel::ZeroVariantBits(*value);
            HRESULT hr;
            if (call.stops(usable(value != nullptr), &hr)) return hr;
            // The index is unsigned, so one bound is enough: three items accept 0 to 2, and an
            // empty collection refuses 0 as well.
            if (index >= values_.size()) return call.result(E_INVALIDARG);
            hr = PropVariantCopyInternal(value, &values_[index].get());
            if (SUCCEEDED(hr)) LogValue(call, "value", *value);
            return call.result(hr);
        });
    }

    HRESULT STDMETHODCALLTYPE Add(const PROPVARIANT* value) override {
        return NoThrow([&] {
            Call call(kAdd, this);
            // Logged before the checks, so a refused call still shows its argument. LogValue takes
            // a reference, which is why null goes through argPointer instead.
            if (value) LogValue(call, "value", *value);
            else call.argPointer("value", nullptr);
            HRESULT hr;
            if (call.stops(usable(value != nullptr), &hr)) return hr;
            // The copy is made in a local first: if copyFrom fails, the collection has not been
            // touched.
            Variant copy;
            hr = copy.copyFrom(*value);
            if (FAILED(hr)) return call.result(hr);
            values_.push_back(std::move(copy));
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE GetType(VARTYPE* vt) override {
        return NoThrow([&] {
            Call call(kGetType, this);
            // Set before any check can return, so a stopped call and a mismatch both leave
            // VT_EMPTY and not an old value.
            if (vt) *vt = VT_EMPTY;
            HRESULT hr;
            if (call.stops(usable(vt != nullptr), &hr)) return hr;
            // The first item sets the kind and the loop looks for one that differs. VT_UI4
            // followed by VT_LPWSTR ends in the mismatch; with no items the loop does not run and
            // VT_EMPTY stands.
            VARTYPE shared = values_.empty() ? VARTYPE{VT_EMPTY} : values_.front().vt();
            for (const Variant& v : values_)
                if (v.vt() != shared) return call.result(DISP_E_TYPEMISMATCH);
            *vt = shared;
            call.arg("vt", uint64_t{shared});
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE ChangeType(VARTYPE vt) override {
        return NoThrow([&] {
            Call call(kChangeType, this);
            call.arg("vt", uint64_t{vt});
            HRESULT hr;
            // There is no pointer to check, hence the plain true; the call can still be stopped
            // here.
            if (call.stops(usable(true), &hr)) return hr;
            // On an empty collection the loop finds nothing to object to, so any kind gets S_OK.
            // The kind is not stored, and a later Add may bring another.
            for (const Variant& v : values_)
                if (v.vt() != vt) return call.result(E_NOTIMPL);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clear() override { return clearItems(kClear, values_); }

    HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) override { return removeItem(kRemoveAt, values_, index); }

    // The values in order.
    void describe(std::string& json) const override {
        // Appends to json and does not reset it, so text already there stays. An empty collection
        // gives [].
        json += '[';
        for (size_t i = 0; i < values_.size(); ++i) {
            if (i) json += ',';
            AppendVariantJson(json, values_[i].get());
        }
        json += ']';
    }

    // Public because the two free functions at the end of the file work on it directly, without
    // going through a COM method.
    std::vector<Variant> values_;

};

HRESULT CreatePortableDevicePropVariantCollection(REFIID riid, void** out) noexcept {
    return PropVariantCollectionImpl::Create(riid, out);
}

namespace {

// Leads from an interface pointer back to the implementation. Both callers treat null as a
// collection that is not of this class and answer E_INVALIDARG.
PropVariantCollectionImpl* Own(IUnknown* collection) { return PropVariantCollectionImpl::Own(collection); }

}  // namespace

// The IID and the type of out must name the same interface; the cast to void** relies on it.
HRESULT NewPropVariantCollection(IPortableDevicePropVariantCollection** out) {
    return CreatePortableDevicePropVariantCollection(IID_IPortableDevicePropVariantCollection,
                                                     reinterpret_cast<void**>(out));
}

// Adds without a Call object, unlike the COM method Add, and takes the world lock itself. The
// value is moved in, not copied; when the collection is refused, the value has not been moved
// from.
HRESULT PropVariantCollectionAdd(IPortableDevicePropVariantCollection* collection, Variant&& value) {
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        PropVariantCollectionImpl* impl = Own(collection);
        if (!impl) return E_INVALIDARG;
        impl->values_.push_back(std::move(value));
        return S_OK;
    });
}

HRESULT PropVariantCollectionValues(IUnknown* collection, std::vector<Variant>* out) {
    if (!out) return E_POINTER;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        // Cleared before the collection is looked up, so a failure leaves out empty, never half
        // filled.
        out->clear();
        const PropVariantCollectionImpl* impl = Own(collection);
        if (!impl) return E_INVALIDARG;
        // Filled one by one with copyFrom, which reports a failed copy as an HRESULT. Only a
        // complete set is moved to out.
        std::vector<Variant> copy(impl->values_.size());
        for (size_t i = 0; i < copy.size(); ++i) {
            HRESULT hr = copy[i].copyFrom(impl->values_[i].get());
            if (FAILED(hr)) return hr;
        }
        *out = std::move(copy);
        return S_OK;
    });
}

}  // namespace sim
