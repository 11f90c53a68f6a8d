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
Module OpenModule(const fs::path& path) { return Module(LoadLibraryW(path.wstring().c_str())); }
void* Symbol(const Module& m, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m.get()), name));
}
std::string LoadError() { return msg::kSystemError + std::to_string(GetLastError()); }
fs::path ExecutableFolder() {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n)).parent_path();
}
fs::path ModuleFolder(const Module& m, void*) {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(m.get()), buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n)).parent_path();
}
#else
const char* const kLibraryName = "libQelMtpLib.so";
const char* const kSimName = "libQelMtpSim.so";
Module OpenModule(const fs::path& path) { return Module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)); }
void* Symbol(const Module& m, const char* name) { return dlsym(m.get(), name); }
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
fs::path ModuleFolder(const Module&, void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return fs::path(info.dli_fname).parent_path();
    return {};
}
#endif

template <typename F>
bool Resolve(const Module& m, const char* name, F& slot, std::string& missing) {
    void* p = Symbol(m, name);
    if (p == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += name;
        return false;
    }
    slot = reinterpret_cast<F>(p);
    return true;
}


// The library, from the first of its two places that holds it, into `api.library`; its path in
// `api.libraryPath`.
bool OpenLibrary(Api& api, std::string& error) {
    const fs::path here = ExecutableFolder();
    // Installed: bin/qelmtp beside lib/; build tree: build/bin beside build/lib; or one folder.
    const fs::path candidates[] = {here.parent_path() / "lib" / kLibraryName, here / kLibraryName};
    std::string reasons;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        api.library = OpenModule(candidate);
        if (api.library) {
            api.libraryPath = candidate.lexically_normal().string();
            return true;
        }
        reasons += "; " + candidate.string() + ": " + LoadError();
    }
    error = msg::kCannotLoad + std::string(kLibraryName) + msg::kFrom + candidates[0].lexically_normal().string() +
            msg::kOr + candidates[1].lexically_normal().string() + reasons;
    return false;
}

bool ResolveLibrary(Api& api, std::string& error) {
    const Module& core = api.library;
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

bool ResolveSim(const fs::path& simPath, SimApi& sim, std::string& error) {
    const Module& simModule = sim.module;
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
    if (!OpenLibrary(api, error) || !ResolveLibrary(api, error)) return false;
    // The library imports the simulated platform from its own folder; loading that same file
    // gives this host the same simulated world.
    const fs::path simPath = ModuleFolder(api.library, reinterpret_cast<void*>(api.Initialize)) / kSimName;
    std::error_code ec;
    if (!fs::exists(simPath, ec)) return true;
    sim.module = OpenModule(simPath);
    if (!sim.module) return true;
    if (!ResolveSim(simPath, sim, error)) return false;
    sim.present = true;
    return true;
}

Status ReadStatus(const Api& api) {
    Status s;
    QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
    // An empty string to start from, should the call write no message; the zero put into the last
    // place afterwards bounds the conversion to the buffer.
    message[0] = 0;
    s.code = api.GetStatus(&s.hresult, &s.bytes, &s.size, message);
    message[QELMTP_MESSAGE_CAPACITY - 1] = 0;
    s.message = Utf16ToWtf8(message);
    return s;
}

}  // namespace qelmtp
