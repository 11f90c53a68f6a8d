/* QelMtpSim on Windows: the simulated service's DLL (QelMtpSim.dll) is an in-process COM server
 * for the six portable-device classes, and exports the control API of QelMtpSim.h beside these.
 *
 * Under Wine, regsvr32 registers the classes in the prefix's registry (DllRegisterServer refuses
 * elsewhere). On a Windows machine they must never be registered there, where they would replace
 * the system's portable-device service for every program: a test host registers them for its
 * own process instead, after CoInitializeEx and before it loads QelMtpLib's first device:
 *
 *     QelMtpSim_RegisterClassObjects();   ... tests ...   QelMtpSim_RevokeClassObjects();
 *
 * See docs/building-on-windows.md.
 */
#ifndef QELMTPSIMWINDOWS_H
#define QELMTPSIMWINDOWS_H

#include "QelMtpSim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CoRegisterClassObject of the six classes (in-process, multiple use) for the calling process;
 * -1 with the reason when they are registered already or COM refuses. */
QELMTPSIM_API int32_t QelMtpSim_RegisterClassObjects(void);
/* CoRevokeClassObject of what QelMtpSim_RegisterClassObjects registered. */
QELMTPSIM_API int32_t QelMtpSim_RevokeClassObjects(void);

#ifdef __cplusplus
}
#endif

#endif /* QELMTPSIMWINDOWS_H */
