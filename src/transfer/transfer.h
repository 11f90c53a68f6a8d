// The transfer subsystem's operations: a local file onto the device, an object's data into a
// local file.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

void UploadFile(const WCHAR* parentObjectId, const WCHAR* namePath, const WCHAR* localPath) noexcept;
void DownloadFile(const WCHAR* objectId, const WCHAR* localPath) noexcept;

}  // namespace qel
