/* A C11 host: the public header compiles as C, and all fifteen functions link and run. */
#include <stdio.h>
#include <string.h>

#include "QelMtpLib.h"

/* Spelled unit by unit with a closing 0, so neither array depends on a literal prefix that matches
   QelMtpChar. */
static const QelMtpChar kEmpty[] = {0};
static const QelMtpChar kDevice[] = {'D', 'E', 'V', 'I', 'C', 'E', 0};

int main(void) {
    int32_t hr = 1;
    uint64_t bytes = 1, size = 1;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    int failures = 0;

    if (QelMtp_GetStatus(&hr, &bytes, &size, message) != QelMtpStatus_None || hr != 0 || bytes != 0 || size != 0 ||
        message[0] != 0) {
        fprintf(stderr, "the record is not zero after loading\n");
        ++failures;
    }
    int32_t init = QelMtp_Initialize();
    QelMtp_ClearStatus();
    QelMtp_GetDevices(kEmpty);
    QelMtp_OpenDevice(kEmpty);
    QelMtp_CloseDevice();
    QelMtp_ClearStatus();
    QelMtp_GetObjects(kDevice, kEmpty);
    if (QelMtp_GetStatus(&hr, &bytes, &size, message) != QelMtpStatus_Error) {
        fprintf(stderr, "a listing without a device did not fail\n");
        ++failures;
    }
    QelMtp_UploadFile(kDevice, kEmpty, kEmpty);
    QelMtp_DownloadFile(kDevice, kEmpty);
    QelMtp_CreateFolder(kDevice, kEmpty);
    QelMtp_RenameObject(kDevice, kEmpty);
    QelMtp_RemoveObject(kDevice);
    QelMtp_Abort();
    QelMtp_ClearStatus();
    QelMtp_GetObjectDetails(kDevice, kEmpty);
    if (QelMtp_GetStatus(&hr, &bytes, &size, message) != QelMtpStatus_Error) {
        fprintf(stderr, "a detail listing without a device did not fail\n");
        ++failures;
    }
    QelMtp_ClearStatus();
    if (init >= 0) QelMtp_Finalize();
    return failures == 0 ? 0 : 1;
}
