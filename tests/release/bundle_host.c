/* A host built against a release bundle alone: it lists the devices of the simulated service's
 * demo, opens the demo phone, lists its top level and closes it, through the exports. On Windows
 * it registers the simulated service for its own process. Files land in the working directory. */
#include <stdio.h>
#include <string.h>

#include "QelMtpLib.h"
#if defined(_WIN32)
#include "QelMtpSimWindows.h"
#define QEL_TEXT(s) L##s
#else
#include "QelMtpSim.h"
#define QEL_TEXT(s) u##s
#endif

static const QelMtpChar kDevicesFile[] = QEL_TEXT("devices.txt");
static const QelMtpChar kObjectsFile[] = QEL_TEXT("objects.txt");
static const QelMtpChar kDemoPhone[] =
    QEL_TEXT("\\\\?\\usb#vid_2e8a&pid_0c1f&mi_00#7&1c3e5a9&0&0000#{6ac27878-a6fa-4155-ba85-f98f491d4f33}");
static const QelMtpChar kDeviceObject[] = QEL_TEXT("DEVICE");

static int Check(const char* step, uint32_t wanted) {
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    uint32_t code = QelMtp_GetStatus(&hr, &bytes, &size, message);
    printf("%s: status %u, HRESULT 0x%08X\n", step, (unsigned)code, (unsigned)hr);
    return code == wanted ? 0 : 1;
}

/* Whether the file holds the text (its UTF-8 bytes). */
static int FileHolds(const char* path, const char* text) {
    char buffer[65536];
    FILE* file = fopen(path, "rb");
    if (!file) return 0;
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = 0;
    for (size_t i = 0; i + strlen(text) <= n; ++i)
        if (memcmp(buffer + i, text, strlen(text)) == 0) return 1;
    return 0;
}

int main(void) {
    int failures = 0;
    if (QelMtp_Initialize() < 0) {
        fprintf(stderr, "QelMtp_Initialize failed\n");
        return 1;
    }
#if defined(_WIN32)
    if (QelMtpSim_RegisterClassObjects() != 0) {
        fprintf(stderr, "QelMtpSim_RegisterClassObjects failed\n");
        return 1;
    }
#endif
    if (QelMtpSim_LoadDemo() != 0) {
        fprintf(stderr, "QelMtpSim_LoadDemo failed\n");
        return 1;
    }
    QelMtp_GetDevices(kDevicesFile);
    failures += Check("GetDevices", QelMtpStatus_Success);
    if (!FileHolds("devices.txt", "Demo Phone")) {
        fprintf(stderr, "devices.txt does not list the demo phone\n");
        ++failures;
    }
    QelMtp_OpenDevice(kDemoPhone);
    failures += Check("OpenDevice", QelMtpStatus_Success);
    QelMtp_GetObjects(kDeviceObject, kObjectsFile);
    failures += Check("GetObjects", QelMtpStatus_Success);
    if (!FileHolds("objects.txt", "Internal storage")) {
        fprintf(stderr, "objects.txt does not list the demo's storage\n");
        ++failures;
    }
    QelMtp_CloseDevice();
    failures += Check("CloseDevice", QelMtpStatus_Success);
#if defined(_WIN32)
    QelMtpSim_RevokeClassObjects();
#endif
    QelMtp_Finalize();
    printf("%s\n", failures == 0 ? "bundle host: passed" : "bundle host: FAILED");
    return failures == 0 ? 0 : 1;
}
