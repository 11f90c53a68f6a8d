// IPortableDeviceKeyCollection: the key collection behind CLSID_PortableDeviceKeyCollection,
// property keys in the order added (duplicates kept). An index past the end is E_INVALIDARG.
#include <new>
#include <vector>

#include "../core/calls.h"
#include "../core/text.h"
#include "../core/world.h"
#include "collection_base.h"
#include "registered.h"

namespace sim {

namespace {

// Keeps a list of property keys in a vector and serves it in two ways. COM callers use the
// interface methods, where GetAt and Add open a Call, let it stop them early, and only then touch
// the vector, while Clear and RemoveAt hand the vector to helpers of the base. Code inside the
// simulator uses the two free functions at the end, which copy a whole vector in or out under the
// world lock.
constexpr uint32_t kFits = FitHresult | FitFail;

const CallSpec kGetCount{"IPortableDeviceKeyCollection::GetCount", kFits | FitCount};
const CallSpec kGetAt{"IPortableDeviceKeyCollection::GetAt", kFits};
const CallSpec kAdd{"IPortableDeviceKeyCollection::Add", kFits};
const CallSpec kClear{"IPortableDeviceKeyCollection::Clear", kFits};
const CallSpec kRemoveAt{"IPortableDeviceKeyCollection::RemoveAt", kFits};

}  // namespace

class KeyCollectionImpl final
    : public CollectionBase<KeyCollectionImpl, IPortableDeviceKeyCollection, IID_IPortableDeviceKeyCollection,
                            kGetCount> {
public:
    KeyCollectionImpl() : CollectionBase("IPortableDeviceKeyCollection") {}
    size_t size() const { return keys_.size(); }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        return NoThrow([&] {
            Call call(kGetAt, this);
            call.arg("index", uint64_t{index});
            // Zeroed before the checks, so a stopped call or a bad index leaves an empty key
            // instead of stale data.
            if (key) *key = PROPERTYKEY{};
            HRESULT hr;
            if (call.stops(usable(key != nullptr), &hr)) return hr;
            // The index is unsigned, so one bound is enough: with two keys, 0 and 1 pass and 2
            // fails, and an empty list refuses every index.
            if (index >= keys_.size()) return call.result(E_INVALIDARG);
            *key = keys_[index];
            call.argKey("key", *key);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Add(REFPROPERTYKEY key) override {
        return NoThrow([&] {
            Call call(kAdd, this);
            call.argKey("key", key);
            HRESULT hr;
            if (call.stops(usable(true), &hr)) return hr;
            // If growing the vector throws, the keys already held stay as they were.
            keys_.push_back(key);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clear() override { return clearItems(kClear, keys_); }

    HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) override { return removeItem(kRemoveAt, keys_, index); }

    // The key names in order.
    void describe(std::string& json) const override {
        json += '[';
        for (size_t i = 0; i < keys_.size(); ++i) {
            // The comma goes before every key but the first, so no keys give [] and two give
            // [a,b].
            if (i) json += ',';
            AppendJsonUtf8(json, KeyText(keys_[i]).c_str());
        }
        json += ']';
    }

    // Public because NewKeyCollection and KeyCollectionKeys reach it directly, without a Call.
    std::vector<PROPERTYKEY> keys_;

};

HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** out) noexcept { return KeyCollectionImpl::Create(riid, out); }

HRESULT NewKeyCollection(const std::vector<PROPERTYKEY>& keys, IPortableDeviceKeyCollection** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        // Owns the object until release() hands it to the caller, so a throwing copy cannot leak
        // it.
        std::unique_ptr<KeyCollectionImpl> impl(new (std::nothrow) KeyCollectionImpl());
        if (!impl) return E_OUTOFMEMORY;
        impl->keys_ = keys;  // running out of memory answers E_OUTOFMEMORY; the holder deletes
        *out = impl.release();
        return S_OK;
    });
}

HRESULT KeyCollectionKeys(IUnknown* keys, std::vector<PROPERTYKEY>* out) {
    if (!out) return E_POINTER;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        // Cleared before the ownership check, so E_INVALIDARG comes with an empty vector.
        out->clear();
        const KeyCollectionImpl* impl = KeyCollectionImpl::Own(keys);
        if (!impl) return E_INVALIDARG;
        *out = impl->keys_;
        return S_OK;
    });
}

}  // namespace sim
