/*
 * Resets, reads and flags the shared status record; GetStatus needs a buffer of kMessageCapacity
 * units.
 */
#pragma once

#include <cstdint>

#include "platform/qel_platform.h"

namespace qel {
void ClearStatus() noexcept;
uint32_t GetStatus(int32_t* hresult, uint64_t* bytesTransferred, uint64_t* objectSize, WCHAR* message) noexcept;
void Abort() noexcept;
}  // namespace qel
