// Placeholder until this operation is built: it records that it is not implemented.
#include "device/current_device.h"
#include "exports/operations.h"
#include "status/status_record.h"

namespace qel {

namespace {
constexpr WCHAR kNotImplemented[] = QEL_TEXT("RenameObject:NotImplemented");
constexpr WCHAR kNoDevice[] = QEL_TEXT("RenameObject:IPortableDevice:NULL");
}  // namespace

void RenameObject(const WCHAR* objectId, const WCHAR* newName) noexcept {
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
