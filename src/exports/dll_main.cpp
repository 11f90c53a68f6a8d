// The load notification of the Windows DLL. It answers success for every reason; its one task
// is the unload: a device still held is released when the host frees the library, and never
// while the process is ending, when the service's own DLL may already be gone. The runtime
// calls DllMain before it destroys the library's process-wide state, so at process exit the
// reference is moved where no destructor will release it.
#include "device/current_device.h"

#if defined(_WIN32)

namespace {

// A holder that is never destroyed: the union's destructor leaves its member alone.
union Abandoned {
    Abandoned() noexcept : device() {}
    ~Abandoned() {}
    qel::ComPtr<IPortableDevice> device;
};
Abandoned g_abandoned;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) {
        if (reserved == nullptr)
            qel::CloseDevice();  // FreeLibrary: the service is still loaded
        else
            g_abandoned.device = std::move(qel::CurrentDevice());
    }
    return TRUE;
}

#endif  // _WIN32
