/* A host without a C runtime, compiled in MSVC mode and linked by lld-link against the bundle's
 * QelMtpLib.lib: the status record is all zero right after loading. Exit code 0 when it is. */
#include "QelMtpLib.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void __stdcall HostEntry(void) {
    int32_t hr = 1;
    uint64_t bytes = 1, size = 1;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    message[0] = 1;
    uint32_t code = QelMtp_GetStatus(&hr, &bytes, &size, message);
    ExitProcess(code == QelMtpStatus_None && hr == 0 && bytes == 0 && size == 0 && message[0] == 0 ? 0 : 1);
}
