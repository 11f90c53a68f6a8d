// QelMtp_Initialize and QelMtp_Finalize: COM for the calling thread, nothing else.
#include "exports/operations.h"

namespace qel {

HRESULT Initialize() noexcept {
#if defined(_WIN32)
    // End the process when heap corruption is detected; the result does not matter.
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
#endif
    return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void Finalize() noexcept { CoUninitialize(); }

}  // namespace qel
