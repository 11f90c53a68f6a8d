// IPortableDeviceValuesCollection: the collection behind CLSID_PortableDeviceValuesCollection, in
// which the bulk interface also reports its results: value sets in the order added. Add keeps a reference to the set it is
// given (any implementation of the interface); GetAt hands out a counted reference that the
// caller releases. An index past the end is E_INVALIDARG; a null set to add or a null out
// pointer is E_POINTER.
#include <new>
#include <vector>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/world.h"
#include "platform/holders.h"
#include "collection_base.h"
#include "registered.h"

namespace sim {

namespace {

constexpr uint32_t kFits = FitHresult | FitFail;

const CallSpec kGetCount{"IPortableDeviceValuesCollection::GetCount", kFits | FitCount};
const CallSpec kGetAt{"IPortableDeviceValuesCollection::GetAt", kFits | FitNull};
const CallSpec kAdd{"IPortableDeviceValuesCollection::Add", kFits};
const CallSpec kClear{"IPortableDeviceValuesCollection::Clear", kFits};
const CallSpec kRemoveAt{"IPortableDeviceValuesCollection::RemoveAt", kFits};

}  // namespace

class ValuesCollectionImpl final
    : public CollectionBase<ValuesCollectionImpl, IPortableDeviceValuesCollection,
                            IID_IPortableDeviceValuesCollection, kGetCount> {
public:
    ValuesCollectionImpl() : CollectionBase("IPortableDeviceValuesCollection") {}
    size_t size() const { return sets_.size(); }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, IPortableDeviceValues** values) override {
        return NoThrow([&] {
            Call call(kGetAt, this);
            call.arg("index", uint64_t{index});
            if (values) *values = nullptr;
            HRESULT hr;
            if (call.stops(usable(values != nullptr), &hr)) return hr;
            if (index >= sets_.size()) return call.result(E_INVALIDARG);
            *values = sets_[index].copy();
            call.argObject("values", *values);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Add(IPortableDeviceValues* values) override {
        return NoThrow([&] {
            Call call(kAdd, this);
            call.argObject("values", values);
            HRESULT hr;
            if (call.stops(usable(values != nullptr), &hr)) return hr;
            sets_.emplace_back();  // may throw before the reference is taken
            values->AddRef();
            sets_.back().attach(values);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clear() override { return clearItems(kClear, sets_); }

    HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) override { return removeItem(kRemoveAt, sets_, index); }

    // The sets in order, each by its contents.
    void describe(std::string& json) const override {
        json += '[';
        for (size_t i = 0; i < sets_.size(); ++i) {
            if (i) json += ',';
            const auto* own = dynamic_cast<const SimObject*>(sets_[i].get());
            if (own) own->describe(json);
            else json += "\"ok\"";
        }
        json += ']';
    }

    std::vector<qel::ComPtr<IPortableDeviceValues>> sets_;
};

HRESULT CreatePortableDeviceValuesCollection(REFIID riid, void** out) noexcept { return ValuesCollectionImpl::Create(riid, out); }

HRESULT NewValuesCollection(IPortableDeviceValuesCollection** out) {
    return CreatePortableDeviceValuesCollection(IID_IPortableDeviceValuesCollection, reinterpret_cast<void**>(out));
}

HRESULT ValuesCollectionAdd(IPortableDeviceValuesCollection* collection, IPortableDeviceValues* values) {
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        ValuesCollectionImpl* impl = ValuesCollectionImpl::Own(collection);
        if (!impl || !values) return E_INVALIDARG;
        impl->sets_.emplace_back();
        values->AddRef();
        impl->sets_.back().attach(values);
        return S_OK;
    });
}

}  // namespace sim
