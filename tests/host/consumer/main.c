/* Links the installed library and reads its record: all zero right after loading. */
#include <stdio.h>

#include "QelMtpLib.h"

int main(void) {
    int32_t hr = -1;
    uint64_t bytes = 1, size = 1;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    message[0] = 'x';
    uint32_t code = QelMtp_GetStatus(&hr, &bytes, &size, message);
    printf("QelMtp_GetStatus: %u, HRESULT %d, %llu of %llu bytes, message %s\n", (unsigned)code, (int)hr,
           (unsigned long long)bytes, (unsigned long long)size, message[0] == 0 ? "empty" : "not empty");
    return code == QelMtpStatus_None && hr == 0 && bytes == 0 && size == 0 && message[0] == 0 ? 0 : 1;
}
