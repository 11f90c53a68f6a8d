// The editing operations: a new folder, a new name, an object removed.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

void CreateFolder(const WCHAR* parentObjectId, const WCHAR* folderName) noexcept;
void RenameObject(const WCHAR* objectId, const WCHAR* newName) noexcept;
void RemoveObject(const WCHAR* objectId) noexcept;

}  // namespace qel
