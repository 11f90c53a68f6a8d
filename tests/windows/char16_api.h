// Forced into every test source of the Windows build. The tests speak the host interface in
// char16_t, the library's 16-bit code unit on every system; on Windows the public header names
// that unit wchar_t. This header keeps the real declarations (with wchar_t) and adds, for the
// tests, overloads that take char16_t text and pass it on unchanged: the same code units.
#pragma once

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>

#define QelMtpChar QelMtpChar_Windows
#include "QelMtpLib.h"
#undef QelMtpChar
typedef char16_t QelMtpChar;

namespace qeltest_windows {
// A char16_t string (or null) as the wchar_t string the export takes. A plain null argument
// still goes straight to the export: its conversion is the better one.
struct In16 {
    In16(const char16_t* s) : p(reinterpret_cast<const wchar_t*>(s)) {}
    In16(std::nullptr_t) : p(nullptr) {}
    const wchar_t* p;
};
struct Out16 {
    Out16(char16_t* s) : p(reinterpret_cast<wchar_t*>(s)) {}
    wchar_t* p;
};
}  // namespace qeltest_windows

inline uint32_t QelMtp_GetStatus(int32_t* hresult, uint64_t* bytes, uint64_t* size,
                                 qeltest_windows::Out16 message) noexcept {
    return QelMtp_GetStatus(hresult, bytes, size, message.p);
}
inline void QelMtp_GetDevices(qeltest_windows::In16 path) noexcept { QelMtp_GetDevices(path.p); }
inline void QelMtp_OpenDevice(qeltest_windows::In16 id) noexcept { QelMtp_OpenDevice(id.p); }
inline void QelMtp_GetObjects(qeltest_windows::In16 parent, qeltest_windows::In16 path) noexcept {
    QelMtp_GetObjects(parent.p, path.p);
}
inline void QelMtp_UploadFile(qeltest_windows::In16 parent, qeltest_windows::In16 name,
                              qeltest_windows::In16 local) noexcept {
    QelMtp_UploadFile(parent.p, name.p, local.p);
}
inline void QelMtp_DownloadFile(qeltest_windows::In16 id, qeltest_windows::In16 local) noexcept {
    QelMtp_DownloadFile(id.p, local.p);
}
inline void QelMtp_CreateFolder(qeltest_windows::In16 parent, qeltest_windows::In16 name) noexcept {
    QelMtp_CreateFolder(parent.p, name.p);
}
inline void QelMtp_RenameObject(qeltest_windows::In16 id, qeltest_windows::In16 name) noexcept {
    QelMtp_RenameObject(id.p, name.p);
}
inline void QelMtp_RemoveObject(qeltest_windows::In16 id) noexcept { QelMtp_RemoveObject(id.p); }
inline void QelMtp_GetObjectDetails(qeltest_windows::In16 parent, qeltest_windows::In16 path) noexcept {
    QelMtp_GetObjectDetails(parent.p, path.p);
}

#endif  // __cplusplus
