// IPortableDeviceKeyCollection: the key collection behind CLSID_PortableDeviceKeyCollection,
// property keys in the order added (duplicates kept). An index past the end is E_INVALIDARG.
#include <new>
#include <vector>

#include "collections.h"

namespace sim {

namespace {

constexpr uint32_t kFits = FitHresult | FitFail;

}  // namespace

class KeyCollectionImpl final : public IPortableDeviceKeyCollection, public SimObject {
public:
    KeyCollectionImpl() : SimObject("IPortableDeviceKeyCollection") {}

    static void* Cast(SimObject* self, REFIID riid) {
        if (riid == IID_IUnknown || riid == IID_IPortableDeviceKeyCollection)
            return static_cast<IPortableDeviceKeyCollection*>(static_cast<KeyCollectionImpl*>(self));
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return NoThrow([&] { return queryInterface(riid, out, &Cast); });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        return NoThrow([&] {
            Call call(kSpec<"IPortableDeviceKeyCollection::GetCount", kFits | FitCount>, this);
            if (count) *count = 0;
            if (detached()) return call.result(E_WPD_DEVICE_NOT_OPEN);
            if (!count) return call.result(E_POINTER);
            Injection inj = call.inject();
            if (inj.skips()) return call.result(inj.hr);
            *count = inj.reportCount(static_cast<uint32_t>(keys_.size()));
            call.arg("count", uint64_t{*count});
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        return NoThrow([&] {
            Call call(kSpec<"IPortableDeviceKeyCollection::GetAt", kFits>, this);
            call.arg("index", uint64_t{index});
            if (key) *key = PROPERTYKEY{};
            HRESULT hr;
            if (!enter(call, key != nullptr, &hr)) return call.result(hr);
            if (index >= keys_.size()) return call.result(E_INVALIDARG);
            *key = keys_[index];
            call.argKey("key", *key);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Add(REFPROPERTYKEY key) override {
        return NoThrow([&] {
            Call call(kSpec<"IPortableDeviceKeyCollection::Add", kFits>, this);
            call.argKey("key", key);
            HRESULT hr;
            if (!enter(call, true, &hr)) return call.result(hr);
            keys_.push_back(key);
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE Clear() override {
        return NoThrow([&] {
            Call call(kSpec<"IPortableDeviceKeyCollection::Clear", kFits>, this);
            HRESULT hr;
            if (!enter(call, true, &hr)) return call.result(hr);
            keys_.clear();
            return call.result(S_OK);
        });
    }

    HRESULT STDMETHODCALLTYPE RemoveAt(DWORD index) override {
        return NoThrow([&] {
            Call call(kSpec<"IPortableDeviceKeyCollection::RemoveAt", kFits>, this);
            call.arg("index", uint64_t{index});
            HRESULT hr;
            if (!enter(call, true, &hr)) return call.result(hr);
            if (index >= keys_.size()) return call.result(E_INVALIDARG);
            keys_.erase(keys_.begin() + index);
            return call.result(S_OK);
        });
    }

    // The key names in order.
    void describe(std::string& json) const override {
        json += '[';
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (i) json += ',';
            AppendJsonUtf8(json, KeyText(keys_[i]).c_str());
        }
        json += ']';
    }

    std::vector<PROPERTYKEY> keys_;

private:
    // A detached collection answers E_WPD_DEVICE_NOT_OPEN, a missing out pointer E_POINTER,
    // an injected fault its result without the call being carried out.
    bool enter(Call& call, bool pointersGiven, HRESULT* answer) {
        *answer = S_OK;
        if (detached()) *answer = E_WPD_DEVICE_NOT_OPEN;
        else if (!pointersGiven) *answer = E_POINTER;
        else if (Injection inj = call.inject(); inj.skips()) *answer = inj.hr;
        else return true;
        return false;
    }
};

HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    KeyCollectionImpl* impl = new (std::nothrow) KeyCollectionImpl();
    if (!impl) return E_OUTOFMEMORY;
    void* p = KeyCollectionImpl::Cast(impl, riid);
    if (!p) {
        impl->Release();
        return E_NOINTERFACE;
    }
    *out = p;
    return S_OK;
}

HRESULT NewKeyCollection(const std::vector<PROPERTYKEY>& keys, IPortableDeviceKeyCollection** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        KeyCollectionImpl* impl = new (std::nothrow) KeyCollectionImpl();
        if (!impl) return E_OUTOFMEMORY;
        try {
            impl->keys_ = keys;
        } catch (const std::bad_alloc&) {
            impl->Release();
            return E_OUTOFMEMORY;
        }
        *out = impl;
        return S_OK;
    });
}

HRESULT KeyCollectionKeys(IUnknown* keys, std::vector<PROPERTYKEY>* out) {
    if (!out) return E_POINTER;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        out->clear();
        const KeyCollectionImpl* impl = keys ? dynamic_cast<const KeyCollectionImpl*>(keys) : nullptr;
        if (!impl || impl->detached()) return E_INVALIDARG;
        *out = impl->keys_;
        return S_OK;
    });
}

}  // namespace sim
