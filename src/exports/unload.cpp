// What the unload does with a device the host still holds.
//
// On Windows, nothing: the unload runs inside DllMain, under the loader lock, where a call into
// another DLL (the Release of the service's device) can deadlock, both at FreeLibrary and while
// the process ends, when the service's DLL may already be gone. The reference is left, and the
// host closes the device before it frees the library. DllMain answers success for every reason.
//
// On Linux the destruction of the library's state (dlclose, or the process's end) releases it:
// the simulated platform stays valid until then. It takes the operation lock only if it is free:
// a process that ends while an operation still runs on another thread leaves the device to that
// operation, unreleased, rather than free it under the operation or wait for it.
#include "device/current_device.h"
#include "exports/operation_lock.h"

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }

#else

namespace {

struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        const qel::ExclusiveLock turn(qel::OperationLock(), qel::ExclusiveLock::IfFree{});
        if (turn.owns()) qel::CloseDevice();
    }
};
ReleaseAtUnload g_releaseAtUnload;

}  // namespace

#endif  // _WIN32
