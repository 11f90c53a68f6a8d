// Windows base types, data layouts and result codes, as the library's logic uses them.
// On Windows they come from the SDK; elsewhere this header declares the same names with
// the Windows widths (LLP64: never through `long`), so that the logic compiles unchanged.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// On Windows wchar_t is 16 bits wide, so an L literal already has WCHAR's type.
#define QEL_TEXT(s) L##s

#else  // the simulated platform

#include <cstddef>
#include <cstdint>

// The u prefix gives char16_t, which is WCHAR here. An L literal would have the wider wchar_t and
// could not initialise the WCHAR message arrays.
#define QEL_TEXT(s) u##s
#define STDMETHODCALLTYPE
#define WINAPI
// Carries the return type as well as the C linkage, so a declaration continues directly with the
// function's name.
#define STDAPI extern "C" HRESULT

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WORD = uint16_t;
using USHORT = uint16_t;
using VARTYPE = uint16_t;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using BOOL = int32_t;
using INT = int32_t;
using SHORT = int16_t;
using VARIANT_BOOL = int16_t;
using FLOAT = float;
using DOUBLE = double;
using DATE = double;  // days since 1899-12-30 00:00, the fraction the time of day
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using SIZE_T = size_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPVOID = void*;
using HANDLE = void*;
using errno_t = int;

// Both views share the same eight bytes. LowPart comes first, which matches a little-endian
// machine: QuadPart 0x100000002 reads as HighPart 1 and LowPart 2.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        // Signed, unlike LowPart, because it carries the sign of the whole: QuadPart -1 reads as
        // HighPart -1 and LowPart 0xFFFFFFFF.
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

// Two 32-bit halves, so it is aligned to 4 only; combine the halves by shifting instead of reading
// it through a 64-bit pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct IUnknown;

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        DATE date;
        // VARIANT_TRUE is -1, not 1, so test this for nonzero.
        VARIANT_BOOL boolVal;
        SCODE scode;
        LPWSTR pwszVal;
        CLSID* puuid;
        IUnknown* punkVal;
        BLOB blob;
        CAUB caub;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;

// With 8-byte pointers, 4 bytes of padding follow `type` to align cbSize at offset 16; clsid then
// starts at 56 and the whole ends at 80.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// The slim reader/writer lock: one pointer-sized word, zero when free (SRWLOCK_INIT), nothing
// to create or destroy.
struct RTL_SRWLOCK {
    LPVOID Ptr;
};
using SRWLOCK = RTL_SRWLOCK;
using PSRWLOCK = RTL_SRWLOCK*;
// A braced initialiser, usable only where a lock is defined, not in a later assignment to a macro
// argument.
#define RTL_SRWLOCK_INIT {nullptr}
#define SRWLOCK_INIT RTL_SRWLOCK_INIT

// Events: a handle, made without security attributes of its own.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The sizes of the structures that hold pointers are those of a 64-bit build; a 32-bit one stops
// here.
static_assert(sizeof(GUID) == 16, "GUID layout");
static_assert(sizeof(PROPERTYKEY) == 20, "PROPERTYKEY layout");
static_assert(sizeof(PROPVARIANT) == 24, "PROPVARIANT layout");
static_assert(sizeof(STATSTG) == 80, "STATSTG layout");
static_assert(sizeof(WCHAR) == 2, "UTF-16 code unit");
static_assert(sizeof(SRWLOCK) == 8, "SRWLOCK layout");

// Value kinds.
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // A flag combined with an element kind, not a kind of its own: VT_VECTOR | VT_UI1 is 0x1011,
    // whose value lies in `caub`.
    VT_VECTOR = 0x1000,
};

// Result codes.
constexpr HRESULT S_OK = 0;
// A success code that is not S_OK: SUCCEEDED accepts it, a comparison with S_OK does not.
constexpr HRESULT S_FALSE = 1;
// The literal exceeds int32_t, so the cast is needed; it sets the sign bit, which is what FAILED
// tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// Differs from HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), which is 0x80070008, so a test for one
// misses the other.
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// StreamCopy returns this for a short write that claims success. ERROR_DISK_FULL has the same low
// word but converts to 0x80070070, a different code.
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_INVALID_OPERATION = 4317;

// Zero stays S_OK; otherwise the low 16 bits go under 0x8007: ERROR_NOT_FOUND, 1168 or 0x490,
// becomes 0x80070490. Pass only Win32 codes: an HRESULT would lose its facility, 0x80030070
// turning into 0x80070070.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return code == 0 ? 0 : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
// Only the sign decides. The cast keeps the test right for an unsigned argument, which would
// otherwise never be below zero.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Other constants.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
// Zero, so it cannot be tested as a bit; reading is the absence of STGM_WRITE and STGM_READWRITE.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STATFLAG_DEFAULT = 0;
// Asks Stat to leave out the name, which spares the caller freeing pwcsName.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD SECURITY_IMPERSONATION = 0x00020000u;

#endif  // _WIN32
