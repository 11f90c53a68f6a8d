// Placeholder until this operation is built: it records that it is not implemented.
#include "device/current_device.h"
#include "exports/operations.h"
#include "status/status_record.h"

namespace qel {

namespace {
constexpr WCHAR kNotImplemented[] = QEL_TEXT("RemoveObject:NotImplemented");
constexpr WCHAR kNoDevice[] = QEL_TEXT("RemoveObject:IPortableDevice:NULL");
}  // namespace

void RemoveObject(const WCHAR* objectId) noexcept {
    if (!CurrentDevice()) {
        status::WriteMessage(kNoDevice);
        status::RecordEndReplacing(StatusError, S_OK);
        return;
    }
    status::WriteMessage(kNotImplemented);
    status::StoreHresult(E_NOTIMPL);
    status::RecordEndReplacing(StatusError, E_NOTIMPL);
}

}  // namespace qel
