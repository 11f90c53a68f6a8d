// PROPVARIANT ownership inside the simulated platform, the owning Variant holder, the typed
// reads the value set and the service share, and the JSON form of a value for the log.
//
// The tags a value may carry here: the scalars (VT_EMPTY, VT_I1 .. VT_UI8, VT_INT, VT_UINT,
// VT_R4, VT_R8, VT_DATE, VT_BOOL, VT_ERROR) and the owning tags VT_LPWSTR, VT_CLSID, VT_BLOB,
// VT_VECTOR | VT_UI1 (their memory is task memory) and VT_UNKNOWN (a counted reference).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "collections.h"

namespace sim {

namespace {

constexpr VARTYPE kByteVector = VT_VECTOR | VT_UI1;

bool IsScalar(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
        case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE:
        case VT_BOOL: case VT_ERROR:
            return true;
        default:
            return false;
    }
}

// A task-memory copy of `bytes` bytes; at least one byte is allocated, so that an empty
// buffer is still a block its owner frees.
void* TaskCopy(const void* source, size_t bytes) {
    void* block = TaskAllocInternal(bytes == 0 ? 1 : bytes);
    if (block && bytes) std::memcpy(block, source, bytes);
    return block;
}

}  // namespace

void PropVariantClearInternal(PROPVARIANT* value) noexcept {
    if (!value) return;
    switch (value->vt) {
        case VT_LPWSTR: TaskFreeInternal(value->pwszVal); break;
        case VT_CLSID: TaskFreeInternal(value->puuid); break;
        case VT_BLOB: TaskFreeInternal(value->blob.pBlobData); break;
        case kByteVector: TaskFreeInternal(value->caub.pElems); break;
        case VT_UNKNOWN:
            if (value->punkVal) value->punkVal->Release();
            break;
        default: break;
    }
    qel::ZeroVariantBits(*value);
}

HRESULT PropVariantCopyInternal(PROPVARIANT* dest, const PROPVARIANT* source) {
    if (!dest || !source) return E_POINTER;
    // Built in a local, so that dest == source works and a failure leaves dest empty.
    PROPVARIANT copy = qel::EmptyVariant();
    const VARTYPE vt = source->vt;
    if (IsScalar(vt)) {
        qel::CopyVariantBits(copy, *source);
    } else if (vt == VT_LPWSTR) {
        // A null string, a null GUID or a null interface is refused: the set then never holds
        // a tag whose pointer a reader would have to test.
        if (!source->pwszVal) return E_INVALIDARG;
        size_t n = 0;
        while (source->pwszVal[n]) ++n;
        copy.pwszVal = static_cast<WCHAR*>(TaskCopy(source->pwszVal, (n + 1) * sizeof(WCHAR)));
        if (!copy.pwszVal) return E_OUTOFMEMORY;
    } else if (vt == VT_CLSID) {
        if (!source->puuid) return E_INVALIDARG;
        copy.puuid = static_cast<CLSID*>(TaskCopy(source->puuid, sizeof(CLSID)));
        if (!copy.puuid) return E_OUTOFMEMORY;
    } else if (vt == VT_BLOB) {
        if (!source->blob.pBlobData && source->blob.cbSize) return E_INVALIDARG;
        copy.blob.cbSize = source->blob.cbSize;
        copy.blob.pBlobData = static_cast<BYTE*>(TaskCopy(source->blob.pBlobData, source->blob.cbSize));
        if (!copy.blob.pBlobData) return E_OUTOFMEMORY;
    } else if (vt == kByteVector) {
        if (!source->caub.pElems && source->caub.cElems) return E_INVALIDARG;
        copy.caub.cElems = source->caub.cElems;
        copy.caub.pElems = static_cast<UCHAR*>(TaskCopy(source->caub.pElems, source->caub.cElems));
        if (!copy.caub.pElems) return E_OUTOFMEMORY;
    } else if (vt == VT_UNKNOWN) {
        if (!source->punkVal) return E_INVALIDARG;
        copy.punkVal = source->punkVal;
        copy.punkVal->AddRef();
    } else {
        return E_INVALIDARG;  // a tag this platform does not keep
    }
    copy.vt = vt;
    qel::CopyVariantBits(*dest, copy);
    return S_OK;
}

// ---- Variant

HRESULT Variant::copyFrom(const PROPVARIANT& source) noexcept {
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopyInternal(&copy, &source);  // before reset: source may be ours
    reset();
    if (SUCCEEDED(hr)) qel::CopyVariantBits(handle_, copy);
    return hr;
}

HRESULT Variant::setString(const std::u16string& text) noexcept {
    reset();
    WCHAR* block = static_cast<WCHAR*>(TaskCopy(text.c_str(), (text.size() + 1) * sizeof(WCHAR)));
    if (!block) return E_OUTOFMEMORY;
    handle_.vt = VT_LPWSTR;
    handle_.pwszVal = block;
    return S_OK;
}

HRESULT Variant::setGuid(REFGUID guid) noexcept {
    reset();
    CLSID* block = static_cast<CLSID*>(TaskCopy(&guid, sizeof(guid)));
    if (!block) return E_OUTOFMEMORY;
    handle_.vt = VT_CLSID;
    handle_.puuid = block;
    return S_OK;
}

void Variant::setUInt32(ULONG value) noexcept {
    reset();
    handle_.vt = VT_UI4;
    handle_.ulVal = value;
}
void Variant::setInt32(LONG value) noexcept {
    reset();
    handle_.vt = VT_I4;
    handle_.lVal = value;
}
void Variant::setUInt64(ULONGLONG value) noexcept {
    reset();
    handle_.vt = VT_UI8;
    handle_.uhVal.QuadPart = value;
}
void Variant::setInt64(LONGLONG value) noexcept {
    reset();
    handle_.vt = VT_I8;
    handle_.hVal.QuadPart = value;
}
void Variant::setBool(bool value) noexcept {
    reset();
    handle_.vt = VT_BOOL;
    handle_.boolVal = value ? -1 : 0;  // VARIANT_TRUE / VARIANT_FALSE
}
void Variant::setError(HRESULT error) noexcept {
    reset();
    handle_.vt = VT_ERROR;
    handle_.scode = error;
}
void Variant::setDate(DATE days) noexcept {
    reset();
    handle_.vt = VT_DATE;
    handle_.date = days;
}

// ---- typed reads

HRESULT VariantExpect(const PROPVARIANT& value, VARTYPE vt) {
    if (value.vt == vt) return S_OK;
    if (value.vt == VT_ERROR) return value.scode;
    return DISP_E_TYPEMISMATCH;
}

HRESULT VariantString(const PROPVARIANT& value, std::u16string* out) {
    HRESULT hr = VariantExpect(value, VT_LPWSTR);
    if (hr != S_OK || !out) return hr;
    try {
        *out = U16(value.pwszVal);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT VariantUInt32(const PROPVARIANT& value, ULONG* out) {
    HRESULT hr = VariantExpect(value, VT_UI4);
    if (hr == S_OK && out) *out = value.ulVal;
    return hr;
}

HRESULT VariantUInt64(const PROPVARIANT& value, ULONGLONG* out) {
    HRESULT hr = VariantExpect(value, VT_UI8);
    if (hr == S_OK && out) *out = value.uhVal.QuadPart;
    return hr;
}

HRESULT VariantGuid(const PROPVARIANT& value, GUID* out) {
    HRESULT hr = VariantExpect(value, VT_CLSID);
    if (hr == S_OK && !value.puuid) return DISP_E_TYPEMISMATCH;
    if (hr == S_OK && out) *out = *value.puuid;
    return hr;
}

// ---- JSON

namespace {

void AppendNumber(std::string& json, double number, int digits) {
    if (!std::isfinite(number)) {
        json += "null";  // JSON has no NaN or infinity
        return;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%.*g", digits, number);
    json += text;
}

void AppendHex(std::string& json, const BYTE* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    json += '"';
    for (size_t i = 0; i < size; ++i) {
        json += digits[data[i] >> 4];
        json += digits[data[i] & 0xF];
    }
    json += '"';
}

// A set that holds itself (or a ring of sets) would describe forever.
thread_local int describeDepth = 0;
constexpr int kMaxDescribeDepth = 8;

}  // namespace

void AppendVariantJson(std::string& json, const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: json += "null"; break;
        case VT_I1: json += std::to_string(value.cVal); break;
        case VT_UI1: json += std::to_string(value.bVal); break;
        case VT_I2: json += std::to_string(value.iVal); break;
        case VT_UI2: json += std::to_string(value.uiVal); break;
        case VT_I4: case VT_INT: json += std::to_string(value.lVal); break;
        case VT_UI4: case VT_UINT: json += std::to_string(value.ulVal); break;
        case VT_I8: json += std::to_string(value.hVal.QuadPart); break;
        case VT_UI8: json += std::to_string(value.uhVal.QuadPart); break;
        case VT_R4: AppendNumber(json, value.fltVal, 9); break;
        case VT_R8: AppendNumber(json, value.dblVal, 17); break;
        case VT_DATE: AppendNumber(json, value.date, 17); break;
        case VT_BOOL: json += value.boolVal ? "true" : "false"; break;
        case VT_ERROR: {
            char text[16];
            std::snprintf(text, sizeof(text), "\"0x%08X\"", static_cast<uint32_t>(value.scode));
            json += text;
            break;
        }
        case VT_LPWSTR: AppendJsonString(json, value.pwszVal); break;
        case VT_CLSID:
            if (value.puuid) AppendJsonUtf8(json, GuidText(*value.puuid).c_str());
            else json += "null";
            break;
        case VT_BLOB: AppendHex(json, value.blob.pBlobData, value.blob.cbSize); break;
        case kByteVector: AppendHex(json, value.caub.pElems, value.caub.cElems); break;
        case VT_UNKNOWN: {
            const SimObject* own = value.punkVal ? dynamic_cast<const SimObject*>(value.punkVal) : nullptr;
            if (own && describeDepth < kMaxDescribeDepth) {
                ++describeDepth;
                own->describe(json);
                --describeDepth;
            } else {
                json += value.punkVal ? "\"ok\"" : "null";
            }
            break;
        }
        default: json += "null"; break;
    }
}

}  // namespace sim
