// The library as a host meets it: loaded at run time, its fifteen exports resolved by name.
#pragma once

#include <cstdint>
#include <string>

#include "QelMtpLib.h"
#include "host_platform.h"
#include "text.h"

namespace qelmtp {

// A loaded library (an HMODULE on Windows), unloaded when its holder goes.
struct ModuleTraits {
    using Native = void*;
    static Native None() { return nullptr; }
    static bool Close(Native m);
};
using Module = Unique<ModuleTraits>;

// What the library exports, resolved; the holder keeps the library loaded while they are used.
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
// there. Each library stays loaded while the Api or SimApi that holds it lives.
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
