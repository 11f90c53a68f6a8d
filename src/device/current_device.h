// CurrentDevice: the one process-wide owning reference to the open device, or empty.
// Device operations borrow it for the length of their call and take no reference of their own.
#pragma once

#include "platform/holders.h"

namespace qel {

ComPtr<IPortableDevice>& CurrentDevice() noexcept;

// QelMtp_CloseDevice: lets the device go by releasing the reference; never the device's Close.
void CloseDevice() noexcept;

}  // namespace qel
