// CurrentDevice: the one process-wide owning reference to the open device, or empty.
// Device operations borrow it for the length of their call and take no reference of their own.
#pragma once

#include "platform/holders.h"
#include "status/outcome.h"

namespace qel {

ComPtr<IPortableDevice>& CurrentDevice() noexcept;

// QelMtp_CloseDevice: lets the device go by releasing the reference; never the device's Close.
void CloseDevice() noexcept;

// An operation's messages for the two failures of its opening.
struct OpeningTexts {
    const WCHAR* noDevice;  // no device is open
    const WCHAR* content;   // its Content failed or handed back nothing
};

// The opening's texts in an operation's table (its namespace msg), under the operation's name:
// kNoDevice "<operation>:IPortableDevice:NULL", kContent "<operation>:IPortableDevice:Content",
// and kOpening, the two for OpeningFailed.
#define QEL_OPENING_MESSAGES(operation)                                                      \
    constexpr WCHAR kNoDevice[] = QEL_TEXT(operation) QEL_TEXT(":IPortableDevice:NULL");    \
    constexpr WCHAR kContent[] = QEL_TEXT(operation) QEL_TEXT(":IPortableDevice:Content"); \
    constexpr OpeningTexts kOpening{kNoDevice, kContent}

// The opening of every operation that borrows the CurrentDevice and its content service: no
// open device is a failure that keeps the local result, a Content call that fails or hands back
// nothing one with its result. True when the operation ends here.
bool OpeningFailed(Outcome& out, ComPtr<IPortableDeviceContent>& content, const OpeningTexts& texts) noexcept;

}  // namespace qel
