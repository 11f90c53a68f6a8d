// Internal access to the value set, key collection and property-variant collection for the
// rest of the simulated service. Nothing here is logged or failed by fault injection: these
// are the service's own steps inside a call that is already logged.
//
// Functions that take an IUnknown* accept the objects a caller handed in. A pointer that is
// null, not one of our own collections of that kind, or detached by a reset is refused with
// E_INVALIDARG. Every function answers E_OUTOFMEMORY instead of throwing.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "platform/qel_platform.h"
#include "platform/unique_handle.h"
#include "platform/variant_bits.h"

namespace sim {

// PROPVARIANT ownership without logging (variant.cpp): Clear frees what the tag owns
// (VT_LPWSTR, VT_CLSID, VT_BLOB, VT_VECTOR|VT_UI1 through task memory; VT_UNKNOWN by Release)
// and sets VT_EMPTY; Copy makes a deep copy (E_OUTOFMEMORY when task memory fails).
void PropVariantClearInternal(PROPVARIANT* value) noexcept;
HRESULT PropVariantCopyInternal(PROPVARIANT* dest, const PROPVARIANT* source);

struct VariantTraits {
    using Handle = PROPVARIANT;
    static Handle empty() noexcept { return qel::EmptyVariant(); }
    static bool holds(const Handle& value) noexcept { return value.vt != VT_EMPTY; }
    static Handle take(Handle& value) noexcept {
        Handle taken;
        qel::MoveVariantBits(taken, value);
        return taken;
    }
    static void close(Handle value) noexcept { PropVariantClearInternal(&value); }
};

// A PROPVARIANT that owns what it holds: cleared (PropVariantClearInternal) on reset, on
// every set and on destruction. Move only.
class Variant : public qel::UniqueHandle<VariantTraits> {
public:
    const PROPVARIANT& get() const noexcept { return handle_; }
    VARTYPE vt() const noexcept { return handle_.vt; }

    // Deep copy; E_OUTOFMEMORY when task memory fails (the variant is then empty).
    HRESULT copyFrom(const PROPVARIANT& source) noexcept;
    HRESULT setString(const std::u16string& text) noexcept;  // VT_LPWSTR
    HRESULT setGuid(REFGUID guid) noexcept;                  // VT_CLSID
    void setUInt32(ULONG value) noexcept;                    // VT_UI4
    void setInt32(LONG value) noexcept;                      // VT_I4
    void setUInt64(ULONGLONG value) noexcept;                // VT_UI8
    void setInt64(LONGLONG value) noexcept;                  // VT_I8
    void setBool(bool value) noexcept;                       // VT_BOOL
    void setError(HRESULT error) noexcept;                   // VT_ERROR
    void setDate(DATE days) noexcept;                        // VT_DATE
};

// Typed reads of one value, with the answers of the value set's typed gets: S_OK; the error
// a VT_ERROR value holds; DISP_E_TYPEMISMATCH for a value of another type.
HRESULT VariantExpect(const PROPVARIANT& value, VARTYPE vt);
HRESULT VariantString(const PROPVARIANT& value, std::u16string* out);  // VT_LPWSTR (null -> empty)
HRESULT VariantUInt32(const PROPVARIANT& value, ULONG* out);           // VT_UI4
HRESULT VariantUInt64(const PROPVARIANT& value, ULONGLONG* out);       // VT_UI8
HRESULT VariantGuid(const PROPVARIANT& value, GUID* out);              // VT_CLSID

// ---- value sets (IPortableDeviceValues)

struct ValueEntry {
    PROPERTYKEY key;
    Variant value;
};

// A new empty value set with one reference (for results the service hands out).
HRESULT NewValues(IPortableDeviceValues** out);
// Takes the value over: replaces the entry of that key in place, else appends one.
HRESULT ValuesSet(IPortableDeviceValues* values, REFPROPERTYKEY key, Variant&& value);
// Deep copies of every entry, in insertion order.
HRESULT ValuesEntries(IUnknown* values, std::vector<ValueEntry>* out);
// A deep copy of the value of a key: S_OK, or HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
HRESULT ValuesFind(IUnknown* values, REFPROPERTYKEY key, Variant* out);
// Typed lookups, answering as the typed gets do: S_OK, ERROR_NOT_FOUND for a missing key, the
// error of a VT_ERROR entry, DISP_E_TYPEMISMATCH (and E_INVALIDARG for a foreign set).
HRESULT ValuesString(IUnknown* values, REFPROPERTYKEY key, std::u16string* out);
HRESULT ValuesUInt32(IUnknown* values, REFPROPERTYKEY key, ULONG* out);
HRESULT ValuesUInt64(IUnknown* values, REFPROPERTYKEY key, ULONGLONG* out);
HRESULT ValuesGuid(IUnknown* values, REFPROPERTYKEY key, GUID* out);

// ---- key collections (IPortableDeviceKeyCollection)

// A new key collection holding these keys in order, with one reference.
HRESULT NewKeyCollection(const std::vector<PROPERTYKEY>& keys, IPortableDeviceKeyCollection** out);
// The keys, in order (duplicates kept).
HRESULT KeyCollectionKeys(IUnknown* keys, std::vector<PROPERTYKEY>* out);

// ---- property-variant collections (IPortableDevicePropVariantCollection)

// A new empty collection with one reference.
HRESULT NewPropVariantCollection(IPortableDevicePropVariantCollection** out);
// Takes the value over and appends it.
HRESULT PropVariantCollectionAdd(IPortableDevicePropVariantCollection* collection, Variant&& value);
// Deep copies of the values, in order.
HRESULT PropVariantCollectionValues(IUnknown* collection, std::vector<Variant>* out);

// ---- value-set collections (IPortableDeviceValuesCollection)

// A new empty collection with one reference.
HRESULT NewValuesCollection(IPortableDeviceValuesCollection** out);
// Appends a counted reference to the set.
HRESULT ValuesCollectionAdd(IPortableDeviceValuesCollection* collection, IPortableDeviceValues* values);

// ---- shared by the implementations

// Appends a value as JSON for the log: strings quoted, numbers as numbers, GUIDs in braces
// form, errors as "0x%08X", buffers as upper-case hex, our own collections by their contents.
void AppendVariantJson(std::string& json, const PROPVARIANT& value);

}  // namespace sim
