// The result codes the tests expect, by the platform's own names (the platform types declare
// the ones the library's logic uses). The few the logic never names are here, once.
#pragma once

#include "platform/qel_platform.h"

namespace qeltest {

constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(13);                    // ERROR_INVALID_DATA
constexpr HRESULT kPipeNotConnected = HRESULT_FROM_WIN32(233);              // ERROR_PIPE_NOT_CONNECTED
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(1223);                    // ERROR_CANCELLED
constexpr HRESULT kStgAccessDenied = static_cast<HRESULT>(0x80030005u);     // STG_E_ACCESSDENIED
constexpr HRESULT kStgInvalidPointer = static_cast<HRESULT>(0x80030009u);   // STG_E_INVALIDPOINTER
constexpr HRESULT kStgReverted = static_cast<HRESULT>(0x80030102u);         // STG_E_REVERTED

}  // namespace qeltest
