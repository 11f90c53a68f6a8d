// The fifteen exported functions. Each passes its arguments on, unchanged and in order, to
// the routine of its operation, and none lets an exception out. The ten operations that use
// the device, the device list or a local file run inside their turn of the operation lock
// (exports/operation_lock.h); COM set-up and the three status exports take no lock.
#include "QelMtpLib.h"

#include "device/current_device.h"
#include "exports/operation_lock.h"
#include "exports/operations.h"
#include "status/status_exports.h"

static_assert(sizeof(QelMtpChar) == sizeof(WCHAR), "the public character type is the platform's WCHAR");

namespace {
inline const WCHAR* W(const QelMtpChar* s) { return reinterpret_cast<const WCHAR*>(s); }
}  // namespace

extern "C" {

QELMTP_API int32_t QELMTP_CALL QelMtp_Initialize(void) QELMTP_NOEXCEPT { return qel::Initialize(); }
QELMTP_API void QELMTP_CALL QelMtp_Finalize(void) QELMTP_NOEXCEPT { qel::Finalize(); }
QELMTP_API void QELMTP_CALL QelMtp_ClearStatus(void) QELMTP_NOEXCEPT { qel::ClearStatus(); }
QELMTP_API uint32_t QELMTP_CALL QelMtp_GetStatus(int32_t* hresult, uint64_t* bytesTransferred, uint64_t* objectSize,
                                                 QelMtpChar* message) QELMTP_NOEXCEPT {
    return qel::GetStatus(hresult, bytesTransferred, objectSize, reinterpret_cast<WCHAR*>(message));
}
QELMTP_API void QELMTP_CALL QelMtp_GetDevices(const QelMtpChar* deviceListPath) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::GetDevices(W(deviceListPath));
}
QELMTP_API void QELMTP_CALL QelMtp_OpenDevice(const QelMtpChar* pnpDeviceId) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::OpenDevice(W(pnpDeviceId));
}
QELMTP_API void QELMTP_CALL QelMtp_CloseDevice(void) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::CloseDevice();
}
QELMTP_API void QELMTP_CALL QelMtp_GetObjects(const QelMtpChar* parentObjectId,
                                              const QelMtpChar* objectListPath) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::GetObjects(W(parentObjectId), W(objectListPath));
}
QELMTP_API void QELMTP_CALL QelMtp_UploadFile(const QelMtpChar* parentObjectId, const QelMtpChar* namePath,
                                              const QelMtpChar* localPath) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::UploadFile(W(parentObjectId), W(namePath), W(localPath));
}
QELMTP_API void QELMTP_CALL QelMtp_DownloadFile(const QelMtpChar* objectId, const QelMtpChar* localPath) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::DownloadFile(W(objectId), W(localPath));
}
QELMTP_API void QELMTP_CALL QelMtp_CreateFolder(const QelMtpChar* parentObjectId,
                                                const QelMtpChar* folderName) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::CreateFolder(W(parentObjectId), W(folderName));
}
QELMTP_API void QELMTP_CALL QelMtp_RenameObject(const QelMtpChar* objectId, const QelMtpChar* newName) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::RenameObject(W(objectId), W(newName));
}
QELMTP_API void QELMTP_CALL QelMtp_RemoveObject(const QelMtpChar* objectId) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::RemoveObject(W(objectId));
}
QELMTP_API void QELMTP_CALL QelMtp_Abort(void) QELMTP_NOEXCEPT { qel::Abort(); }
QELMTP_API void QELMTP_CALL QelMtp_GetObjectDetails(const QelMtpChar* parentObjectId,
                                                    const QelMtpChar* detailListPath) QELMTP_NOEXCEPT {
    const qel::OperationTurn turn;
    qel::GetObjectDetails(W(parentObjectId), W(detailListPath));
}

}  // extern "C"
