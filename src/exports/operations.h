// The routines behind the exports: COM for the calling thread here, every other operation in
// the header of its subsystem. Only the exports include this file; the subsystems never do.
#pragma once

#include "catalogue/catalogue.h"
#include "device/device.h"
#include "edit/edit.h"
#include "platform/qel_platform.h"
#include "transfer/transfer.h"

namespace qel {

HRESULT Initialize() noexcept;
void Finalize() noexcept;

}  // namespace qel
