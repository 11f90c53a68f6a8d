// The library as a host meets it: loaded at run time, its fifteen exports resolved by name.
#pragma once

#include <cstdint>
#include <string>

#include "QelMtpLib.h"
#include "host_platform.h"
#include "text.h"

namespace qelmtp {

// A loaded library (an HMODULE on Windows). Its holder never unloads it; the process's end does.
// The device service may still be letting go of a listing's callback on a thread of its own, in
// the library's code, after the listing returned: unloading then would take that code away
// under the thread.
struct ModuleTraits {
    using Native = void*;
    static Native None() { return nullptr; }
    static bool Close(Native) { return true; }
};
using Module = Unique<ModuleTraits>;

// What the library exports, resolved, and the loaded library they are in.
struct Api {
    decltype(&QelMtp_Initialize) Initialize = nullptr;
    decltype(&QelMtp_Finalize) Finalize = nullptr;
    decltype(&QelMtp_ClearStatus) ClearStatus = nullptr;
    decltype(&QelMtp_GetStatus) GetStatus = nullptr;
    decltype(&QelMtp_GetDevices) GetDevices = nullptr;
    decltype(&QelMtp_OpenDevice) OpenDevice = nullptr;
    decltype(&QelMtp_CloseDevice) CloseDevice = nullptr;
    decltype(&QelMtp_GetObjects) GetObjects = nullptr;
    decltype(&QelMtp_UploadFile) UploadFile = nullptr;
    decltype(&QelMtp_DownloadFile) DownloadFile = nullptr;
    decltype(&QelMtp_CreateFolder) CreateFolder = nullptr;
    decltype(&QelMtp_RenameObject) RenameObject = nullptr;
    decltype(&QelMtp_RemoveObject) RemoveObject = nullptr;
    decltype(&QelMtp_Abort) Abort = nullptr;
    decltype(&QelMtp_GetObjectDetails) GetObjectDetails = nullptr;
    std::string libraryPath;
    Module library;
};

// The control API of the simulated platform, present only where the library runs on it.
struct SimApi {
    int32_t (*LoadDemo)() = nullptr;
    int32_t (*LoadScenarioFile)(const char*) = nullptr;
    int32_t (*AttachFolder)(const char*, const char*, const char*) = nullptr;
    int32_t (*SetCallLog)(int32_t) = nullptr;
    int32_t (*SetStreamDelay)(uint32_t) = nullptr;
    int32_t (*SetCallDelay)(uint32_t) = nullptr;
    int32_t (*SetDeviceCost)(uint32_t, uint64_t, int32_t) = nullptr;
    size_t (*GetCallLog)(char*, size_t) = nullptr;
    int32_t (*ClearCallLog)() = nullptr;
    const char* (*LastError)() = nullptr;
    int64_t (*GetCounter)(const char*) = nullptr;
    bool present = false;
    Module module;
};

// Finds the library beside the host (bin/ and lib/ side by side, or one folder), loads it and
// resolves every export; then the simulated platform from the library's own folder, if it is
// there. Each library stays loaded until the process ends.
bool LoadApi(Api& api, SimApi& sim, std::string& error);

// The record as QelMtp_GetStatus copies it out.
struct Status {
    uint32_t code = QelMtpStatus_None;
    int32_t hresult = 0;
    uint64_t bytes = 0;
    uint64_t size = 0;
    std::string message;  // WTF-8
};

Status ReadStatus(const Api& api);

}  // namespace qelmtp
