/* QelMtpLib: flat access to portable media devices (phones, cameras, players) through the
 * platform's portable-device service.
 *
 * Every operation records its outcome in one process-wide status record, read with
 * QelMtp_GetStatus. Call QelMtp_Initialize on each thread that runs operations, and
 * QelMtp_ClearStatus before each operation. Operations run one at a time: one called on a
 * second thread while another runs waits until that one has returned; QelMtp_GetStatus,
 * QelMtp_ClearStatus and QelMtp_Abort never wait. See docs/host-guide.md.
 */
#ifndef QELMTPLIB_H
#define QELMTPLIB_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
/* The library's UTF-16 code unit. */
typedef wchar_t QelMtpChar;
#define QELMTP_CALL __stdcall
#if defined(QELMTP_BUILDING)
#define QELMTP_API
#else
#define QELMTP_API __declspec(dllimport)
#endif
#else
#if defined(__cplusplus)
typedef char16_t QelMtpChar;
#else
#include <uchar.h>
typedef char16_t QelMtpChar;
#endif
#define QELMTP_CALL
#define QELMTP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QELMTP_NOEXCEPT noexcept
extern "C" {
#else
#define QELMTP_NOEXCEPT
#endif

/* Values of the StatusCode that QelMtp_GetStatus returns. */
enum QelMtpStatusCode {
    QelMtpStatus_None = 0,    /* no operation has ended since loading or the last clear */
    QelMtpStatus_Success = 1, /* the operation ended without a failure */
    QelMtpStatus_Warning = 2, /* no device attached, or a device opened for reading only */
    QelMtpStatus_Error = 3    /* the HRESULT and the message say where it failed */
};

/* Capacity of the message buffer that QelMtp_GetStatus fills, in code units. */
#define QELMTP_MESSAGE_CAPACITY 1024

/* 1 */ QELMTP_API int32_t QELMTP_CALL QelMtp_Initialize(void) QELMTP_NOEXCEPT;
/* 2 */ QELMTP_API void QELMTP_CALL QelMtp_Finalize(void) QELMTP_NOEXCEPT;
/* 3 */ QELMTP_API void QELMTP_CALL QelMtp_ClearStatus(void) QELMTP_NOEXCEPT;
/* 4 */ QELMTP_API uint32_t QELMTP_CALL QelMtp_GetStatus(int32_t* hresult, uint64_t* bytesTransferred,
                                                       uint64_t* objectSize, QelMtpChar* message) QELMTP_NOEXCEPT;
/* 5 */ QELMTP_API void QELMTP_CALL QelMtp_GetDevices(const QelMtpChar* deviceListPath) QELMTP_NOEXCEPT;
/* 6 */ QELMTP_API void QELMTP_CALL QelMtp_OpenDevice(const QelMtpChar* pnpDeviceId) QELMTP_NOEXCEPT;
/* 7 */ QELMTP_API void QELMTP_CALL QelMtp_CloseDevice(void) QELMTP_NOEXCEPT;
/* 8 */ QELMTP_API void QELMTP_CALL QelMtp_GetObjects(const QelMtpChar* parentObjectId,
                                                     const QelMtpChar* objectListPath) QELMTP_NOEXCEPT;
/* 9 */ QELMTP_API void QELMTP_CALL QelMtp_UploadFile(const QelMtpChar* parentObjectId,
                                                     const QelMtpChar* namePath, const QelMtpChar* localPath) QELMTP_NOEXCEPT;
/* 10 */ QELMTP_API void QELMTP_CALL QelMtp_DownloadFile(const QelMtpChar* objectId, const QelMtpChar* localPath) QELMTP_NOEXCEPT;
/* 11 */ QELMTP_API void QELMTP_CALL QelMtp_CreateFolder(const QelMtpChar* parentObjectId,
                                                        const QelMtpChar* folderName) QELMTP_NOEXCEPT;
/* 12 */ QELMTP_API void QELMTP_CALL QelMtp_RenameObject(const QelMtpChar* objectId, const QelMtpChar* newName) QELMTP_NOEXCEPT;
/* 13 */ QELMTP_API void QELMTP_CALL QelMtp_RemoveObject(const QelMtpChar* objectId) QELMTP_NOEXCEPT;
/* 14 */ QELMTP_API void QELMTP_CALL QelMtp_Abort(void) QELMTP_NOEXCEPT;
/* 15 */ QELMTP_API void QELMTP_CALL QelMtp_GetObjectDetails(const QelMtpChar* parentObjectId,
                                                            const QelMtpChar* detailListPath) QELMTP_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QELMTPLIB_H */
