/* A host without a C runtime, compiled in MSVC mode and linked by lld-link against the bundle's
 * QelMtpLib.lib and testing/QelMtpSim.lib: the status record is all zero right after loading;
 * then, with the test service registered for this process, the demo phone is listed, opened,
 * its top level listed and closed. The exit code is 0 when every step succeeds, else the number
 * of the first step that failed. The list files land in the working directory. */
#include "QelMtpLib.h"
#include "QelMtpSimWindows.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

static const QelMtpChar kDemoPhone[] =
    L"\\\\?\\usb#vid_2e8a&pid_0c1f&mi_00#7&1c3e5a9&0&0000#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

/* Static: without a C runtime there is no __chkstk for a frame beyond a page. */
static QelMtpChar message[QELMTP_MESSAGE_CAPACITY];

static uint32_t Status(void) {
    int32_t hr;
    uint64_t bytes, size;
    return QelMtp_GetStatus(&hr, &bytes, &size, message);
}

static unsigned Session(void) {
    int32_t hr = 1;
    uint64_t bytes = 1, size = 1;
    message[0] = 1;
    uint32_t code = QelMtp_GetStatus(&hr, &bytes, &size, message);
    if (code != QelMtpStatus_None || hr != 0 || bytes != 0 || size != 0 || message[0] != 0) return 1;
    if (QelMtp_Initialize() < 0) return 2;
    if (QelMtpSim_RegisterClassObjects() != 0) return 3;
    if (QelMtpSim_LoadDemo() != 0) return 4;
    QelMtp_GetDevices(L"devices.txt");
    if (Status() != QelMtpStatus_Success) return 5;
    QelMtp_OpenDevice(kDemoPhone);
    if (Status() != QelMtpStatus_Success) return 6;
    QelMtp_GetObjects(L"DEVICE", L"objects.txt");
    if (Status() != QelMtpStatus_Success) return 7;
    QelMtp_CloseDevice();
    if (Status() != QelMtpStatus_Success) return 8;
    if (QelMtpSim_GetCounter("objects") != 0) return 9;
    if (QelMtpSim_RevokeClassObjects() != 0) return 10;
    QelMtp_Finalize();
    return 0;
}

void __stdcall HostEntry(void) { ExitProcess(Session()); }
