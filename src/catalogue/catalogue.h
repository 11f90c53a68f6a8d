// The catalogue's operation: the children of one object into the object list file.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept;

}  // namespace qel
