// StreamCopy: moves the whole content of one byte stream into another, chunk by chunk,
// counting the bytes written and obeying the abort request.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

// Non-negative when the source was read to its end and every Write succeeded; the failing
// call's HRESULT; -1 when aborted; E_OUTOFMEMORY without a transfer buffer. The same value is
// stored in the StatusRecord's HRESULT field. The streams stay the caller's.
HRESULT StreamCopy(IStream* destination, IStream* source, ULONG chunkSize) noexcept;

}  // namespace qel
