// The catalogue's operations: the children of one object into the object list file, and into
// the detail list file.
#pragma once

#include "platform/qel_platform.h"

namespace qel {

void GetObjects(const WCHAR* parentObjectId, const WCHAR* listFilePath) noexcept;
void GetObjectDetails(const WCHAR* parentObjectId, const WCHAR* detailListPath) noexcept;

}  // namespace qel
