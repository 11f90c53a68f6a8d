// Placeholder until this operation is built: it records that it is not implemented.
#include "device/current_device.h"
#include "exports/operations.h"
#include "status/status_record.h"

namespace qel {

namespace {
constexpr WCHAR kNotImplemented[] = QEL_TEXT("GetDevices:NotImplemented");

}  // namespace

void GetDevices(const WCHAR* deviceListPath) noexcept {

    status::WriteMessage(kNotImplemented);
    status::StoreHresult(E_NOTIMPL);
    status::RecordEnd(StatusError, E_NOTIMPL);
}

}  // namespace qel
