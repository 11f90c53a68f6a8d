// The runtime functions the logic calls: COM, task memory, the shell's file streams, the
// process heap, the slim reader/writer lock, events, and the C runtime's wide file output and path split. On Windows these are
// the system's own. Here the simulated platform library exports the COM and shell names
// under their SDK names; the C runtime names that glibc also defines are exported under
// unique names and reached only through namespace platform, so that they never capture
// anybody else's calls.
#pragma once

#include "qel_interfaces.h"

#if defined(_WIN32)

#include <errno.h>
#include <stdlib.h>
#if defined(__MINGW32__) && defined(_UCRT)
#include <stdarg.h>
#endif

namespace platform {
using FILE = ::FILE;
using ::_wfopen;
using ::fclose;
using ::fflush;
#if defined(__MINGW32__) && defined(_UCRT)
// mingw-w64's C++ headers put the toolchain's own C99 printf in place of fwprintf. The UCRT's
// formatter serves instead, called as MSVC's headers call it, so that the bytes are the
// system's in both builds.
inline int fwprintf(FILE* file, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int written = __stdio_common_vfwprintf(_CRT_INTERNAL_LOCAL_PRINTF_OPTIONS, file, format, nullptr, args);
    va_end(args);
    return written;
}
#else
using ::fwprintf;
#endif
using ::_wsplitpath_s;

// The runtime's errno of this thread, as the UCRT keeps it: cleared before a call whose failure
// is looked at, read right after it fails.
inline void ClearErrno() noexcept { _set_errno(0); }
inline bool ErrnoIsNoSpace() noexcept {
    int value = 0;
    _get_errno(&value);
    return value == ENOSPC;
}
}  // namespace platform

#else

#include <cerrno>

#if defined(QELSIM_BUILDING)
#define QELSIM_API __attribute__((visibility("default")))
#else
#define QELSIM_API
#endif

struct QelSimFile;

extern "C" {
QELSIM_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
QELSIM_API void CoUninitialize();
QELSIM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** out);
QELSIM_API void* CoTaskMemAlloc(SIZE_T bytes);
QELSIM_API void CoTaskMemFree(void* block);
QELSIM_API HRESULT PropVariantClear(PROPVARIANT* value);
QELSIM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);
QELSIM_API HRESULT SHCreateStreamOnFileW(LPCWSTR path, DWORD mode, IStream** out);
QELSIM_API HANDLE GetProcessHeap();
QELSIM_API void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
QELSIM_API BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
QELSIM_API void AcquireSRWLockExclusive(PSRWLOCK lock);
QELSIM_API BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock);
QELSIM_API void ReleaseSRWLockExclusive(PSRWLOCK lock);
QELSIM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
QELSIM_API BOOL SetEvent(HANDLE event);
QELSIM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QELSIM_API BOOL CloseHandle(HANDLE handle);

// The C runtime's wide file output and path split, Windows semantics.
QELSIM_API QelSimFile* QelSim_wfopen(const WCHAR* path, const WCHAR* mode);
QELSIM_API int QelSim_fwprintf(QelSimFile* file, const WCHAR* format, ...);
QELSIM_API int QelSim_fflush(QelSimFile* file);
QELSIM_API int QelSim_fclose(QelSimFile* file);
QELSIM_API errno_t QelSim_wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir,
                                       size_t dirSize, WCHAR* fname, size_t fnameSize, WCHAR* ext,
                                       size_t extSize);
}

namespace platform {
using FILE = ::QelSimFile;
inline FILE* _wfopen(const WCHAR* path, const WCHAR* mode) { return QelSim_wfopen(path, mode); }
template <typename... Args>
inline int fwprintf(FILE* file, const WCHAR* format, Args... args) {
    return QelSim_fwprintf(file, format, args...);
}
inline int fflush(FILE* file) { return QelSim_fflush(file); }
inline int fclose(FILE* file) { return QelSim_fclose(file); }
inline errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir, size_t dirSize,
                             WCHAR* fname, size_t fnameSize, WCHAR* ext, size_t extSize) {
    return QelSim_wsplitpath_s(path, drive, driveSize, dir, dirSize, fname, fnameSize, ext, extSize);
}

// The runtime's errno of this thread: the simulated runtime sets the C library's own, as the
// UCRT sets its. Cleared before a call whose failure is looked at, read right after it fails.
inline void ClearErrno() noexcept { errno = 0; }
inline bool ErrnoIsNoSpace() noexcept { return errno == ENOSPC; }
}  // namespace platform

#endif  // _WIN32
