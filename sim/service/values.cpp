// IPortableDeviceValues: the value set behind CLSID_PortableDeviceValues, an ordered list of
// (PROPERTYKEY, PROPVARIANT) entries in insertion order. Setting a key that is already there
// replaces its value in place.
//
// Kinds of the typed pairs: String VT_LPWSTR, UnsignedInteger VT_UI4, SignedInteger VT_I4,
// UnsignedLargeInteger VT_UI8, SignedLargeInteger VT_I8, Float VT_R4, Error VT_ERROR, Bool
// VT_BOOL, Guid VT_CLSID, Buffer VT_VECTOR | VT_UI1, IUnknown and the nested collections
// VT_UNKNOWN. A key value is kept as a VT_BLOB of the 20 bytes of the PROPERTYKEY (fmtid, then
// pid); GetKeyValue reads only a blob of exactly that size.
//
// Answers: a get of a missing key HRESULT_FROM_WIN32(ERROR_NOT_FOUND); a typed get of a
// VT_ERROR entry answers the error it holds (GetErrorValue reads it, GetValue copies it);
// a typed get of another kind DISP_E_TYPEMISMATCH, as is a nested-collection get whose
// object lacks the interface. A null out pointer, or a null string, interface or buffer
// (with a size) to set, is E_POINTER. RemoveValue of a missing key is S_OK. The property-store
// copies and the values-collection pair are E_NOTIMPL: those interfaces have no
// implementation here.
#include <cstring>
#include <new>

#include "../core/calls.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "../core/world.h"
#include "collection_base.h"
#include "registered.h"

namespace sim {

namespace {

constexpr uint32_t kFits = FitHresult | FitFail;
constexpr uint32_t kHandOutFits = FitHresult | FitFail | FitNull;  // gets of a string, interface, buffer

const CallSpec kGetCount{"IPortableDeviceValues::GetCount", kFits | FitCount};
const CallSpec kSetStringValue{"IPortableDeviceValues::SetStringValue", kFits};
const CallSpec kGetStringValue{"IPortableDeviceValues::GetStringValue", kHandOutFits};
const CallSpec kSetUnsignedIntegerValue{"IPortableDeviceValues::SetUnsignedIntegerValue", kFits};
const CallSpec kGetUnsignedIntegerValue{"IPortableDeviceValues::GetUnsignedIntegerValue", kFits};
const CallSpec kSetSignedIntegerValue{"IPortableDeviceValues::SetSignedIntegerValue", kFits};
const CallSpec kGetSignedIntegerValue{"IPortableDeviceValues::GetSignedIntegerValue", kFits};
const CallSpec kSetUnsignedLargeIntegerValue{"IPortableDeviceValues::SetUnsignedLargeIntegerValue", kFits};
const CallSpec kGetUnsignedLargeIntegerValue{"IPortableDeviceValues::GetUnsignedLargeIntegerValue", kFits};
const CallSpec kSetSignedLargeIntegerValue{"IPortableDeviceValues::SetSignedLargeIntegerValue", kFits};
const CallSpec kGetSignedLargeIntegerValue{"IPortableDeviceValues::GetSignedLargeIntegerValue", kFits};
const CallSpec kSetFloatValue{"IPortableDeviceValues::SetFloatValue", kFits};
const CallSpec kGetFloatValue{"IPortableDeviceValues::GetFloatValue", kFits};
const CallSpec kSetErrorValue{"IPortableDeviceValues::SetErrorValue", kFits};
const CallSpec kGetErrorValue{"IPortableDeviceValues::GetErrorValue", kFits};
const CallSpec kSetKeyValue{"IPortableDeviceValues::SetKeyValue", kFits};
const CallSpec kGetKeyValue{"IPortableDeviceValues::GetKeyValue", kFits};
const CallSpec kSetBoolValue{"IPortableDeviceValues::SetBoolValue", kFits};
const CallSpec kGetBoolValue{"IPortableDeviceValues::GetBoolValue", kFits};
const CallSpec kSetIUnknownValue{"IPortableDeviceValues::SetIUnknownValue", kFits};
const CallSpec kGetIUnknownValue{"IPortableDeviceValues::GetIUnknownValue", kHandOutFits};
const CallSpec kSetGuidValue{"IPortableDeviceValues::SetGuidValue", kFits};
const CallSpec kGetGuidValue{"IPortableDeviceValues::GetGuidValue", kFits};
const CallSpec kSetIPortableDeviceValuesValue{"IPortableDeviceValues::SetIPortableDeviceValuesValue", kFits};
const CallSpec kSetIPortableDevicePropVariantCollectionValue{"IPortableDeviceValues::SetIPortableDevicePropVariantCollectionValue", kFits};
const CallSpec kSetIPortableDeviceKeyCollectionValue{"IPortableDeviceValues::SetIPortableDeviceKeyCollectionValue", kFits};
const CallSpec kGetAt{"IPortableDeviceValues::GetAt", kFits};
const CallSpec kSetValue{"IPortableDeviceValues::SetValue", kFits};
const CallSpec kGetValue{"IPortableDeviceValues::GetValue", kFits};
const CallSpec kSetBufferValue{"IPortableDeviceValues::SetBufferValue", kFits};
const CallSpec kGetBufferValue{"IPortableDeviceValues::GetBufferValue", kHandOutFits};
const CallSpec kGetIPortableDeviceValuesValue{"IPortableDeviceValues::GetIPortableDeviceValuesValue", kHandOutFits};
const CallSpec kGetIPortableDevicePropVariantCollectionValue{"IPortableDeviceValues::GetIPortableDevicePropVariantCollectionValue", kHandOutFits};
const CallSpec kGetIPortableDeviceKeyCollectionValue{"IPortableDeviceValues::GetIPortableDeviceKeyCollectionValue", kHandOutFits};
const CallSpec kSetIPortableDeviceValuesCollectionValue{"IPortableDeviceValues::SetIPortableDeviceValuesCollectionValue", kFits};
const CallSpec kGetIPortableDeviceValuesCollectionValue{"IPortableDeviceValues::GetIPortableDeviceValuesCollectionValue", kHandOutFits};
const CallSpec kRemoveValue{"IPortableDeviceValues::RemoveValue", kFits};
const CallSpec kCopyValuesFromPropertyStore{"IPortableDeviceValues::CopyValuesFromPropertyStore", kFits};
const CallSpec kCopyValuesToPropertyStore{"IPortableDeviceValues::CopyValuesToPropertyStore", kFits};
const CallSpec kClear{"IPortableDeviceValues::Clear", kFits};

bool SameKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a.pid == b.pid && a.fmtid == b.fmtid; }

// A PROPVARIANT that only points at the caller's data, for the deep copy into the set.
PROPVARIANT View(VARTYPE vt) {
    PROPVARIANT v = qel::EmptyVariant();
    v.vt = vt;
    return v;
}

// The kinds of the typed pairs: the VARTYPE of the entry, how the caller's value is shown to
// the set (a view that only points at it, `given` false for a null one) and read back from an
// entry (a failure leaves the caller's out as it was set), and how it is logged. `handsOut`:
// the get gives the caller something to free, and logs it on every path.
// A kind held as it is in one field of the PROPVARIANT.
template <typename T, VARTYPE Vt, T& (*Field)(PROPVARIANT&), void (*Log)(Call&, T)>
struct FieldKind {
    using In = T;
    using Out = T;
    static constexpr VARTYPE vt = Vt;
    static constexpr bool handsOut = false;
    static bool view(PROPVARIANT& v, const In& x) { return Field(v) = x, true; }
    static HRESULT read(const PROPVARIANT& v, Out* out) { return *out = Field(const_cast<PROPVARIANT&>(v)), S_OK; }
    static void log(Call& call, Out x) { Log(call, x); }
};
ULONG& Ui4Field(PROPVARIANT& v) { return v.ulVal; }
LONG& I4Field(PROPVARIANT& v) { return v.lVal; }
ULONGLONG& Ui8Field(PROPVARIANT& v) { return v.uhVal.QuadPart; }
LONGLONG& I8Field(PROPVARIANT& v) { return v.hVal.QuadPart; }
FLOAT& R4Field(PROPVARIANT& v) { return v.fltVal; }
HRESULT& ErrorField(PROPVARIANT& v) { return v.scode; }
template <typename T>
void LogUnsigned(Call& call, T x) { call.arg("value", uint64_t{x}); }
template <typename T>
void LogSigned(Call& call, T x) { call.argSigned("value", x); }
void LogFloat(Call& call, FLOAT x) {
    PROPVARIANT v = View(VT_R4);
    v.fltVal = x;
    LogValue(call, "value", v);
}
void LogError(Call& call, HRESULT x) { call.argHresult("value", x); }
using UInt32Kind = FieldKind<ULONG, VT_UI4, Ui4Field, LogUnsigned<ULONG>>;
using Int32Kind = FieldKind<LONG, VT_I4, I4Field, LogSigned<LONG>>;
using UInt64Kind = FieldKind<ULONGLONG, VT_UI8, Ui8Field, LogUnsigned<ULONGLONG>>;
using Int64Kind = FieldKind<LONGLONG, VT_I8, I8Field, LogSigned<LONGLONG>>;
using FloatKind = FieldKind<FLOAT, VT_R4, R4Field, LogFloat>;
using ErrorKind = FieldKind<HRESULT, VT_ERROR, ErrorField, LogError>;

// A key is kept as a blob of its 20 bytes; a blob of another size is no key.
struct KeyKind {
    using In = PROPERTYKEY;
    using Out = PROPERTYKEY;
    static constexpr VARTYPE vt = VT_BLOB;
    static constexpr bool handsOut = false;
    static bool view(PROPVARIANT& v, const In& x) {
        v.blob.cbSize = sizeof(PROPERTYKEY);
        v.blob.pBlobData = reinterpret_cast<BYTE*>(const_cast<PROPERTYKEY*>(&x));
        return true;
    }
    static HRESULT read(const PROPVARIANT& v, Out* out) {
        if (v.blob.cbSize != sizeof(PROPERTYKEY)) return DISP_E_TYPEMISMATCH;
        std::memcpy(out, v.blob.pBlobData, sizeof(PROPERTYKEY));
        return S_OK;
    }
    static void log(Call& call, const Out& x) { call.argKey("value", x); }
};
struct BoolKind {
    using In = BOOL;
    using Out = BOOL;
    static constexpr VARTYPE vt = VT_BOOL;
    static constexpr bool handsOut = false;
    static bool view(PROPVARIANT& v, const In& x) { return v.boolVal = x ? -1 : 0, true; }  // VARIANT_TRUE / FALSE
    static HRESULT read(const PROPVARIANT& v, Out* out) { return *out = v.boolVal ? 1 : 0, S_OK; }
    static void log(Call& call, Out x) { call.argSigned("value", x); }
};
struct GuidKind {
    using In = GUID;
    using Out = GUID;
    static constexpr VARTYPE vt = VT_CLSID;
    static constexpr bool handsOut = false;
    static bool view(PROPVARIANT& v, const In& x) { return v.puuid = const_cast<GUID*>(&x), true; }
    static HRESULT read(const PROPVARIANT& v, Out* out) { return *out = *v.puuid, S_OK; }
    static void log(Call& call, const Out& x) { call.argGuid("value", x); }
};
// The string a get hands out is the caller's, in task memory (CoTaskMemFree).
struct StringKind {
    using In = LPCWSTR;
    using Out = LPWSTR;
    static constexpr VARTYPE vt = VT_LPWSTR;
    static constexpr bool handsOut = true;
    static bool view(PROPVARIANT& v, const In& x) { return (v.pwszVal = const_cast<LPWSTR>(x)) != nullptr; }
    static HRESULT read(const PROPVARIANT& v, Out* out) {
        *out = TaskStringInternal(U16(v.pwszVal));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static void log(Call& call, const WCHAR* x) { call.arg("value", x); }
};
// IUnknown and the nested collections: the set keeps a reference, the get hands one out.
struct UnknownKind {
    using In = IUnknown*;
    using Out = IUnknown*;
    static constexpr VARTYPE vt = VT_UNKNOWN;
    static constexpr bool handsOut = true;
    static bool view(PROPVARIANT& v, const In& x) { return (v.punkVal = x) != nullptr; }
    static HRESULT read(const PROPVARIANT& v, Out* out) {
        *out = v.punkVal;
        (*out)->AddRef();
        return S_OK;
    }
    static void logIn(Call& call, IUnknown* x) { call.argObject("value", x); }
    static void log(Call& call, IUnknown* x) { call.argPointer("value", x); }
};

template <typename K>
void LogIn(Call& call, const typename K::In& x) {
    if constexpr (requires { K::logIn(call, x); }) K::logIn(call, x);
    else K::log(call, x);
}

}  // namespace

class ValuesImpl final
    : public CollectionBase<ValuesImpl, IPortableDeviceValues, IID_IPortableDeviceValues, kGetCount> {
public:
    ValuesImpl() : CollectionBase("IPortableDeviceValues") {}
    size_t size() const { return entries_.size(); }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY key, LPCWSTR value) override {
        return setAs<StringKind>(kSetStringValue, key, value);
    }
    // The string is the caller's, in task memory (CoTaskMemFree).
    HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* value) override {
        return getAs<StringKind>(kGetStringValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) override {
        return setAs<UInt32Kind>(kSetUnsignedIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) override {
        return getAs<UInt32Kind>(kGetUnsignedIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetSignedIntegerValue(REFPROPERTYKEY key, LONG value) override {
        return setAs<Int32Kind>(kSetSignedIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetSignedIntegerValue(REFPROPERTYKEY key, LONG* value) override {
        return getAs<Int32Kind>(kGetSignedIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) override {
        return setAs<UInt64Kind>(kSetUnsignedLargeIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) override {
        return getAs<UInt64Kind>(kGetUnsignedLargeIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG value) override {
        return setAs<Int64Kind>(kSetSignedLargeIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* value) override {
        return getAs<Int64Kind>(kGetSignedLargeIntegerValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetFloatValue(REFPROPERTYKEY key, FLOAT value) override {
        return setAs<FloatKind>(kSetFloatValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetFloatValue(REFPROPERTYKEY key, FLOAT* value) override {
        return getAs<FloatKind>(kGetFloatValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY key, HRESULT value) override {
        return setAs<ErrorKind>(kSetErrorValue, key, value);
    }
    // The one typed get that reads a VT_ERROR entry instead of answering its error.
    HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY key, HRESULT* value) override {
        return getAs<ErrorKind>(kGetErrorValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY key, REFPROPERTYKEY value) override {
        return setAs<KeyKind>(kSetKeyValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY key, PROPERTYKEY* value) override {
        return getAs<KeyKind>(kGetKeyValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY key, BOOL value) override {
        return setAs<BoolKind>(kSetBoolValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY key, BOOL* value) override {
        return getAs<BoolKind>(kGetBoolValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY key, IUnknown* value) override {
        return setAs<UnknownKind>(kSetIUnknownValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY key, IUnknown** value) override {
        return getAs<UnknownKind>(kGetIUnknownValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY key, REFGUID value) override {
        return setAs<GuidKind>(kSetGuidValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY key, GUID* value) override {
        return getAs<GuidKind>(kGetGuidValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY key, BYTE* data, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY key, BYTE** data, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesValue(REFPROPERTYKEY key, IPortableDeviceValues* value) override {
        return setAs<UnknownKind>(kSetIPortableDeviceValuesValue, key, value);
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesValue(REFPROPERTYKEY key, IPortableDeviceValues** value) override;
    HRESULT STDMETHODCALLTYPE SetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY key, IPortableDevicePropVariantCollection* value) override {
        return setAs<UnknownKind>(kSetIPortableDevicePropVariantCollectionValue,
                                  key, value);
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY key, IPortableDevicePropVariantCollection** value) override;
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                  IPortableDeviceKeyCollection* value) override {
        return setAs<UnknownKind>(kSetIPortableDeviceKeyCollectionValue, key,
                                  value);
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                  IPortableDeviceKeyCollection** value) override;
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesCollectionValue(
        REFPROPERTYKEY key, IPortableDeviceValuesCollection* value) override;
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesCollectionValue(
        REFPROPERTYKEY key, IPortableDeviceValuesCollection** value) override;
    HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) override;
    HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore* store) override;
    HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore* store) override;
    HRESULT STDMETHODCALLTYPE Clear() override;

    void describe(std::string& json) const override;

    // Internal access (collections.h).
    const ValueEntry* find(REFPROPERTYKEY key) const {
        for (const ValueEntry& entry : entries_)
            if (SameKey(entry.key, key)) return &entry;
        return nullptr;
    }
    // Replaces in place or appends; the old value is cleared only once the set is consistent
    // again, since clearing may release a nested object that calls back.
    void put(REFPROPERTYKEY key, Variant&& value) {
        for (ValueEntry& entry : entries_) {
            if (SameKey(entry.key, key)) {
                Variant old = std::move(entry.value);
                entry.value = std::move(value);
                return;
            }
        }
        entries_.push_back(ValueEntry{key, std::move(value)});
    }
    const std::vector<ValueEntry>& entries() const { return entries_; }

private:
    // A typed set: `value` points at the caller's data (null when the caller gave none).
    HRESULT set(Call& call, REFPROPERTYKEY key, const PROPVARIANT* value) {
        HRESULT hr;
        if (call.stops(usable(value != nullptr), &hr)) return hr;
        Variant copy;
        hr = copy.copyFrom(*value);
        if (FAILED(hr)) return hr;
        put(key, std::move(copy));
        return S_OK;
    }

    // A typed get: the entry's value when it has kind `vt`, else null with *answer the
    // failure (or S_OK for an injected "null" or a VT_ERROR entry that holds a success code).
    const PROPVARIANT* typed(Call& call, REFPROPERTYKEY key, bool pointersGiven, VARTYPE vt, HRESULT* answer) {
        if (call.stops(usable(pointersGiven), answer)) return nullptr;
        const ValueEntry* entry = find(key);
        if (!entry) {
            *answer = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
            return nullptr;
        }
        *answer = VariantExpect(entry->value.get(), vt);
        return entry->value.vt() == vt ? &entry->value.get() : nullptr;
    }

    // The gets of a nested collection: the VT_UNKNOWN entry asked for `iid`.
    HRESULT getInterface(Call& call, REFPROPERTYKEY key, REFIID iid, void** out) {
        if (out) *out = nullptr;
        HRESULT hr;
        const PROPVARIANT* v = typed(call, key, out != nullptr, VT_UNKNOWN, &hr);
        if (v && FAILED(v->punkVal->QueryInterface(iid, out))) {
            *out = nullptr;
            hr = DISP_E_TYPEMISMATCH;
        }
        if (out) call.argPointer("value", *out);
        return hr;
    }

    // The typed set of kind K: logs the key and the value, then keeps a deep copy.
    template <typename K>
    HRESULT setAs(const CallSpec& spec, REFPROPERTYKEY key, const typename K::In& value) {
        return NoThrow([&] {
            Call call(spec, this);
            call.argKey("key", key);
            LogIn<K>(call, value);
            PROPVARIANT v = View(K::vt);
            return call.result(set(call, key, K::view(v, value) ? &v : nullptr));
        });
    }

    // The typed get of kind K.
    template <typename K>
    HRESULT getAs(const CallSpec& spec, REFPROPERTYKEY key, typename K::Out* value) {
        return NoThrow([&] {
            Call call(spec, this);
            call.argKey("key", key);
            if (value) *value = typename K::Out{};
            HRESULT hr;
            if (const PROPVARIANT* v = typed(call, key, value != nullptr, K::vt, &hr)) {
                if (HRESULT read = K::read(*v, value); FAILED(read)) return call.result(read);
                if constexpr (!K::handsOut) K::log(call, *value);
            }
            if constexpr (K::handsOut)
                if (value) K::log(call, *value);
            return call.result(hr);
        });
    }

    std::vector<ValueEntry> entries_;
};

// ---- methods, in slot order

HRESULT ValuesImpl::GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) {
    // Either out may be null when the caller wants only the other.
    return NoThrow([&] {
        Call call(kGetAt, this);
        call.arg("index", uint64_t{index});
        if (value) qel::ZeroVariantBits(*value);
        HRESULT hr;
        if (call.stops(usable(key || value), &hr)) return hr;
        if (index >= entries_.size()) return call.result(E_INVALIDARG);
        const ValueEntry& entry = entries_[index];
        if (value) {
            hr = PropVariantCopyInternal(value, &entry.value.get());
            if (FAILED(hr)) return call.result(hr);
        }
        if (key) *key = entry.key;
        call.argKey("key", entry.key);
        LogValue(call, "value", entry.value.get());
        return call.result(S_OK);
    });
}

HRESULT ValuesImpl::SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) {
    return NoThrow([&] {
        Call call(kSetValue, this);
        call.argKey("key", key);
        if (value) LogValue(call, "value", *value);
        else call.argPointer("value", nullptr);
        return call.result(set(call, key, value));
    });
}

HRESULT ValuesImpl::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    // The untyped get copies whatever the entry holds, a VT_ERROR entry included.
    return NoThrow([&] {
        Call call(kGetValue, this);
        call.argKey("key", key);
        if (value) qel::ZeroVariantBits(*value);
        HRESULT hr;
        if (call.stops(usable(value != nullptr), &hr)) return hr;
        const ValueEntry* entry = find(key);
        if (!entry) return call.result(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        hr = PropVariantCopyInternal(value, &entry->value.get());
        if (SUCCEEDED(hr)) LogValue(call, "value", *value);
        return call.result(hr);
    });
}

HRESULT ValuesImpl::SetBufferValue(REFPROPERTYKEY key, BYTE* data, DWORD size) {
    // An empty buffer may come without data; a size without data is E_POINTER.
    return NoThrow([&] {
        Call call(kSetBufferValue, this);
        call.argKey("key", key).argPointer("data", data).arg("size", uint64_t{size});
        PROPVARIANT v = View(VT_VECTOR | VT_UI1);
        v.caub.cElems = size;
        v.caub.pElems = data;
        return call.result(set(call, key, data || size == 0 ? &v : nullptr));
    });
}

HRESULT ValuesImpl::GetBufferValue(REFPROPERTYKEY key, BYTE** data, DWORD* size) {
    // The bytes are the caller's, in task memory (CoTaskMemFree); an empty buffer is still a
    // block.
    return NoThrow([&] {
        Call call(kGetBufferValue, this);
        call.argKey("key", key);
        if (data) *data = nullptr;
        if (size) *size = 0;
        HRESULT hr;
        if (const PROPVARIANT* v = typed(call, key, data && size, VT_VECTOR | VT_UI1, &hr)) {
            const ULONG n = v->caub.cElems;
            *data = static_cast<BYTE*>(TaskAllocInternal(n == 0 ? 1 : n));
            if (!*data) return call.result(E_OUTOFMEMORY);
            if (n) std::memcpy(*data, v->caub.pElems, n);
            *size = n;
        }
        if (data && size) call.argPointer("data", *data).arg("size", uint64_t{*size});
        return call.result(hr);
    });
}

HRESULT ValuesImpl::GetIPortableDeviceValuesValue(REFPROPERTYKEY key, IPortableDeviceValues** value) {
    return NoThrow([&] {
        Call call(kGetIPortableDeviceValuesValue, this);
        call.argKey("key", key);
        return call.result(getInterface(call, key, IID_IPortableDeviceValues, reinterpret_cast<void**>(value)));
    });
}

HRESULT ValuesImpl::GetIPortableDevicePropVariantCollectionValue(REFPROPERTYKEY key,
                                                                 IPortableDevicePropVariantCollection** value) {
    return NoThrow([&] {
        Call call(kGetIPortableDevicePropVariantCollectionValue, this);
        call.argKey("key", key);
        return call.result(
            getInterface(call, key, IID_IPortableDevicePropVariantCollection, reinterpret_cast<void**>(value)));
    });
}

HRESULT ValuesImpl::GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key, IPortableDeviceKeyCollection** value) {
    return NoThrow([&] {
        Call call(kGetIPortableDeviceKeyCollectionValue, this);
        call.argKey("key", key);
        return call.result(
            getInterface(call, key, IID_IPortableDeviceKeyCollection, reinterpret_cast<void**>(value)));
    });
}

HRESULT ValuesImpl::SetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY key,
                                                            IPortableDeviceValuesCollection* value) {
    return NoThrow([&] {
        Call call(kSetIPortableDeviceValuesCollectionValue, this);
        call.argKey("key", key).argPointer("value", value);
        HRESULT hr;
        if (call.stops(usable(value != nullptr), &hr)) return hr;
        return call.result(E_NOTIMPL);
    });
}

HRESULT ValuesImpl::GetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY key,
                                                            IPortableDeviceValuesCollection** value) {
    return NoThrow([&] {
        Call call(kGetIPortableDeviceValuesCollectionValue, this);
        call.argKey("key", key);
        if (value) *value = nullptr;
        HRESULT hr;
        if (call.stops(usable(value != nullptr), &hr)) return hr;
        return call.result(E_NOTIMPL);
    });
}

HRESULT ValuesImpl::RemoveValue(REFPROPERTYKEY key) {
    return NoThrow([&] {
        Call call(kRemoveValue, this);
        call.argKey("key", key);
        HRESULT hr;
        if (call.stops(usable(true), &hr)) return hr;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (SameKey(it->key, key)) {
                Variant old = std::move(it->value);  // cleared after the erase
                entries_.erase(it);
                break;
            }
        }
        return call.result(S_OK);
    });
}

HRESULT ValuesImpl::CopyValuesFromPropertyStore(IPropertyStore* store) {
    return NoThrow([&] {
        Call call(kCopyValuesFromPropertyStore, this);
        call.argPointer("store", store);
        HRESULT hr;
        if (call.stops(usable(store != nullptr), &hr)) return hr;
        return call.result(E_NOTIMPL);
    });
}

HRESULT ValuesImpl::CopyValuesToPropertyStore(IPropertyStore* store) {
    return NoThrow([&] {
        Call call(kCopyValuesToPropertyStore, this);
        call.argPointer("store", store);
        HRESULT hr;
        if (call.stops(usable(store != nullptr), &hr)) return hr;
        return call.result(E_NOTIMPL);
    });
}

HRESULT ValuesImpl::Clear() { return clearItems(kClear, entries_); }

void ValuesImpl::describe(std::string& json) const {
    json += '[';
    bool first = true;
    for (const ValueEntry& entry : entries_) {
        json += first ? "{\"key\":" : ",{\"key\":";
        first = false;
        AppendJsonUtf8(json, KeyText(entry.key).c_str());
        json += ",\"vt\":";
        if (const char* name = VarTypeName(entry.value.vt())) AppendJsonUtf8(json, name);
        else json += std::to_string(entry.value.vt());
        json += ",\"value\":";
        AppendVariantJson(json, entry.value.get());
        json += '}';
    }
    json += ']';
}

// ---- the class and internal access

HRESULT CreatePortableDeviceValues(REFIID riid, void** out) noexcept { return ValuesImpl::Create(riid, out); }

namespace {

ValuesImpl* Own(IUnknown* values) { return ValuesImpl::Own(values); }

}  // namespace

HRESULT NewValues(IPortableDeviceValues** out) {
    return CreatePortableDeviceValues(IID_IPortableDeviceValues, reinterpret_cast<void**>(out));
}

HRESULT ValuesSet(IPortableDeviceValues* values, REFPROPERTYKEY key, Variant&& value) {
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        ValuesImpl* impl = Own(values);
        if (!impl) return E_INVALIDARG;
        impl->put(key, std::move(value));
        return S_OK;
    });
}

HRESULT ValuesEntries(IUnknown* values, std::vector<ValueEntry>* out) {
    if (!out) return E_POINTER;
    return NoThrow([&] {
        std::lock_guard<std::recursive_mutex> lock(WorldLock());
        out->clear();
        const ValuesImpl* impl = Own(values);
        if (!impl) return E_INVALIDARG;
        std::vector<ValueEntry> copy;
        copy.reserve(impl->entries().size());
        for (const ValueEntry& entry : impl->entries()) {
            copy.push_back(ValueEntry{entry.key, Variant()});
            HRESULT hr = copy.back().value.copyFrom(entry.value.get());
            if (FAILED(hr)) return hr;
        }
        *out = std::move(copy);
        return S_OK;
    });
}

HRESULT ValuesFind(IUnknown* values, REFPROPERTYKEY key, Variant* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    out->reset();
    const ValuesImpl* impl = Own(values);
    if (!impl) return E_INVALIDARG;
    const ValueEntry* entry = impl->find(key);
    if (!entry) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return out->copyFrom(entry->value.get());
}

namespace {

template <typename T, typename Read>
HRESULT ValuesTyped(IUnknown* values, REFPROPERTYKEY key, T* out, Read read) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    const ValuesImpl* impl = Own(values);
    if (!impl) return E_INVALIDARG;
    const ValueEntry* entry = impl->find(key);
    if (!entry) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return read(entry->value.get(), out);
}

}  // namespace

HRESULT ValuesString(IUnknown* values, REFPROPERTYKEY key, std::u16string* out) {
    return ValuesTyped(values, key, out, VariantString);
}
HRESULT ValuesUInt32(IUnknown* values, REFPROPERTYKEY key, ULONG* out) {
    return ValuesTyped(values, key, out, VariantUInt32);
}
HRESULT ValuesUInt64(IUnknown* values, REFPROPERTYKEY key, ULONGLONG* out) {
    return ValuesTyped(values, key, out, VariantUInt64);
}
HRESULT ValuesGuid(IUnknown* values, REFPROPERTYKEY key, GUID* out) {
    return ValuesTyped(values, key, out, VariantGuid);
}

}  // namespace sim
