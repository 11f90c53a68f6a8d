#include "api.h"

#include <filesystem>
#include <vector>

#include "messages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
const char* const kLibraryName = "QelMtpLib.dll";
const char* const kSimName = "QelMtpSim.dll";
using Module = HMODULE;
Module OpenModule(const fs::path& path) { return LoadLibraryW(path.wstring().c_str()); }
void* Symbol(Module m, const char* name) { return reinterpret_cast<void*>(GetProcAddress(m, name)); }
std::string LoadError() { return msg::kSystemError + std::to_string(GetLastError()); }
fs::path ExecutableFolder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n)).parent_path();
}
fs::path ModuleFolder(Module m, void*) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(m, buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n)).parent_path();
}
#else
const char* const kLibraryName = "libQelMtpLib.so";
const char* const kSimName = "libQelMtpSim.so";
using Module = void*;
Module OpenModule(const fs::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Module m, const char* name) { return dlsym(m, name); }
std::string LoadError() {
    const char* e = dlerror();
    return e ? e : msg::kUnknownReason;
}
fs::path ExecutableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : self.parent_path();
}
// The folder of the file the loader really mapped, whatever path led to it.
fs::path ModuleFolder(Module, void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return fs::path(info.dli_fname).parent_path();
    return {};
}
#endif

template <typename F>
bool Resolve(Module m, const char* name, F& slot, std::string& missing) {
    void* p = Symbol(m, name);
    if (p == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += name;
        return false;
    }
    slot = reinterpret_cast<F>(p);
    return true;
}


// The library, from the first of its two places that holds it; its path in `api.libraryPath`.
Module OpenLibrary(Api& api, std::string& error) {
    const fs::path here = ExecutableFolder();
    // Installed: bin/qelmtp beside lib/; build tree: build/bin beside build/lib; or one folder.
    const fs::path candidates[] = {here.parent_path() / "lib" / kLibraryName, here / kLibraryName};
    std::string reasons;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        const Module core = OpenModule(candidate);
        if (core != nullptr) {
            api.libraryPath = candidate.lexically_normal().string();
            return core;
        }
        reasons += "; " + candidate.string() + ": " + LoadError();
    }
    error = msg::kCannotLoad + std::string(kLibraryName) + msg::kFrom + candidates[0].lexically_normal().string() +
            msg::kOr + candidates[1].lexically_normal().string() + reasons;
    return nullptr;
}

bool ResolveLibrary(Module core, Api& api, std::string& error) {
    std::string missing;
    bool ok = true;
    ok &= Resolve(core, "QelMtp_Initialize", api.Initialize, missing);
    ok &= Resolve(core, "QelMtp_Finalize", api.Finalize, missing);
    ok &= Resolve(core, "QelMtp_ClearStatus", api.ClearStatus, missing);
    ok &= Resolve(core, "QelMtp_GetStatus", api.GetStatus, missing);
    ok &= Resolve(core, "QelMtp_GetDevices", api.GetDevices, missing);
    ok &= Resolve(core, "QelMtp_OpenDevice", api.OpenDevice, missing);
    ok &= Resolve(core, "QelMtp_CloseDevice", api.CloseDevice, missing);
    ok &= Resolve(core, "QelMtp_GetObjects", api.GetObjects, missing);
    ok &= Resolve(core, "QelMtp_UploadFile", api.UploadFile, missing);
    ok &= Resolve(core, "QelMtp_DownloadFile", api.DownloadFile, missing);
    ok &= Resolve(core, "QelMtp_CreateFolder", api.CreateFolder, missing);
    ok &= Resolve(core, "QelMtp_RenameObject", api.RenameObject, missing);
    ok &= Resolve(core, "QelMtp_RemoveObject", api.RemoveObject, missing);
    ok &= Resolve(core, "QelMtp_Abort", api.Abort, missing);
    ok &= Resolve(core, "QelMtp_GetObjectDetails", api.GetObjectDetails, missing);
    if (!ok) error = api.libraryPath + msg::kLacks + missing + msg::kNeedsLibrary;
    return ok;
}

bool ResolveSim(Module simModule, const fs::path& simPath, SimApi& sim, std::string& error) {
    std::string missing;
    bool ok = true;
    ok &= Resolve(simModule, "QelMtpSim_LoadDemo", sim.LoadDemo, missing);
    ok &= Resolve(simModule, "QelMtpSim_LoadScenarioFile", sim.LoadScenarioFile, missing);
    ok &= Resolve(simModule, "QelMtpSim_AttachFolder", sim.AttachFolder, missing);
    ok &= Resolve(simModule, "QelMtpSim_SetCallLog", sim.SetCallLog, missing);
    ok &= Resolve(simModule, "QelMtpSim_SetStreamDelay", sim.SetStreamDelay, missing);
    ok &= Resolve(simModule, "QelMtpSim_SetCallDelay", sim.SetCallDelay, missing);
    ok &= Resolve(simModule, "QelMtpSim_SetDeviceCost", sim.SetDeviceCost, missing);
    ok &= Resolve(simModule, "QelMtpSim_GetCallLog", sim.GetCallLog, missing);
    ok &= Resolve(simModule, "QelMtpSim_ClearCallLog", sim.ClearCallLog, missing);
    ok &= Resolve(simModule, "QelMtpSim_LastError", sim.LastError, missing);
    ok &= Resolve(simModule, "QelMtpSim_GetCounter", sim.GetCounter, missing);
    if (!ok) error = simPath.string() + msg::kLacks + missing;
    return ok;
}

}  // namespace

bool LoadApi(Api& api, SimApi& sim, std::string& error) {
    const Module core = OpenLibrary(api, error);
    if (core == nullptr || !ResolveLibrary(core, api, error)) return false;
    // The library imports the simulated platform from its own folder; loading that same file
    // gives this host the same simulated world.
    const fs::path simPath = ModuleFolder(core, reinterpret_cast<void*>(api.Initialize)) / kSimName;
    std::error_code ec;
    if (!fs::exists(simPath, ec)) return true;
    const Module simModule = OpenModule(simPath);
    if (simModule == nullptr) return true;
    if (!ResolveSim(simModule, simPath, sim, error)) return false;
    sim.present = true;
    return true;
}

Status ReadStatus(const Api& api) {
    Status s;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    message[0] = 0;
    s.code = api.GetStatus(&s.hresult, &s.bytes, &s.size, message);
    message[QELMTP_MESSAGE_CAPACITY - 1] = 0;
    s.message = Utf16ToWtf8(message);
    return s;
}

}  // namespace qelmtp
