// What the value set, the key collection and the property-variant collection share: IUnknown
// for their one interface (ComObject), GetCount, the head of their other methods, the class
// that creates them, and the look-up of our own live collection behind a caller's pointer.
//
// A collection derives as `class Keys final : public CollectionBase<Keys, IKeys, IID_IKeys, kGetCount>`
// (kGetCount: its GetCount's call spec) and gives `size()`.
#pragma once

#include <mutex>
#include <string>

#include "../core/calls.h"
#include "../core/objects.h"
#include "../core/world.h"
#include "collections.h"

namespace sim {

template <typename Impl, typename Interface, const IID& Iid, const CallSpec& GetCountSpec>
class CollectionBase : public ComObject<Impl, SimObject, Interface, Iid> {
public:
    using Unknown = ComObject<Impl, SimObject, Interface, Iid>;
    explicit CollectionBase(const char* kind) : Unknown(kind) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        return NoThrow([&] {
            Call call(GetCountSpec, this);
            if (count) *count = 0;
            if (this->detached()) return call.result(E_WPD_DEVICE_NOT_OPEN);
            if (!count) return call.result(E_POINTER);
            // Not the frame: the "count:N" kind is carried out and only the count replaced.
            Injection inj = call.inject();
            if (inj.skips()) return call.result(inj.hr);
            *count = inj.reportCount(static_cast<uint32_t>(static_cast<const Impl*>(this)->size()));
            call.arg("count", uint64_t{*count});
            return call.result(S_OK);
        });
    }

    // The class behind the collection's CLSID: a new empty one, handed out as `riid`.
    static HRESULT Create(REFIID riid, void** out) noexcept {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        return Unknown::Create(riid, out);
    }

    // Our own live collection of this kind behind a caller's pointer, else null.
    static Impl* Own(IUnknown* collection) {
        Impl* impl = collection ? dynamic_cast<Impl*>(collection) : nullptr;
        return impl && !impl->detached() ? impl : nullptr;
    }

protected:
    // What the collection says of itself in the frame of every method but IUnknown's and
    // GetCount (Call::stops): a detached collection answers E_WPD_DEVICE_NOT_OPEN, a call missing
    // a pointer E_POINTER.
    HRESULT usable(bool pointersGiven) const {
        if (this->detached()) return E_WPD_DEVICE_NOT_OPEN;
        return pointersGiven ? S_OK : E_POINTER;
    }

    // Clear and RemoveAt over the collection's items (a vector): what leaves is cleared or
    // released once it is out of the collection, while the call still runs.
    template <typename Items>
    HRESULT clearItems(const CallSpec& spec, Items& items) {
        return NoThrow([&] {
            Call call(spec, this);
            HRESULT hr;
            if (call.stops(usable(true), &hr)) return hr;
            Items old = std::move(items);
            items.clear();
            return call.result(S_OK);
        });
    }
    template <typename Items>
    HRESULT removeItem(const CallSpec& spec, Items& items, DWORD index) {
        return NoThrow([&] {
            Call call(spec, this);
            call.arg("index", uint64_t{index});
            HRESULT hr;
            if (call.stops(usable(true), &hr)) return hr;
            if (index >= items.size()) return call.result(E_INVALIDARG);
            [[maybe_unused]] typename Items::value_type old = std::move(items[index]);
            items.erase(items.begin() + index);
            return call.result(S_OK);
        });
    }
};

// Logs a value as JSON (AppendVariantJson), only when the call is logged.
inline void LogValue(Call& call, const char* name, const PROPVARIANT& value) {
    if (!call.logging()) return;
    std::string json;
    AppendVariantJson(json, value);
    call.argRaw(name, json);
}

}  // namespace sim
