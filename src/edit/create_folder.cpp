// Placeholder until this operation is built: it records that it is not implemented.
#include "device/current_device.h"
#include "exports/operations.h"
#include "status/status_record.h"

namespace qel {

namespace {
constexpr WCHAR kNotImplemented[] = QEL_TEXT("CreateFolder:NotImplemented");
constexpr WCHAR kNoDevice[] = QEL_TEXT("CreateFolder:IPortableDevice:NULL");
}  // namespace

void CreateFolder(const WCHAR* parentObjectId, const WCHAR* folderName) noexcept {
    if (!CurrentDevice()) {
        status::WriteMessage(kNoDevice);
        status::RecordEnd(StatusError, S_OK);
        return;
    }
    status::WriteMessage(kNotImplemented);
    status::StoreHresult(E_NOTIMPL);
    status::RecordEnd(StatusError, E_NOTIMPL);
}

}  // namespace qel
