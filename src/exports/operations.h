// The routines behind the exports, one per operation, each in the folder of its subsystem.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

HRESULT Initialize() noexcept;
void Finalize() noexcept;

void GetDevices(const WCHAR* deviceListPath) noexcept;
void OpenDevice(const WCHAR* pnpDeviceId) noexcept;
void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept;
void UploadFile(const WCHAR* parentObjectId, const WCHAR* namePath, const WCHAR* localPath) noexcept;
void DownloadFile(const WCHAR* objectId, const WCHAR* localPath) noexcept;
void CreateFolder(const WCHAR* parentObjectId, const WCHAR* folderName) noexcept;
void RenameObject(const WCHAR* objectId, const WCHAR* newName) noexcept;
void RemoveObject(const WCHAR* objectId) noexcept;

}  // namespace qel
