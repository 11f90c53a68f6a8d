// Paths of the simulated runtime: the caller's UTF-16 path as the UTF-8 bytes of a POSIX path.
#pragma once

#include <string>

#include "platform/qel_types.h"

namespace sim {

// False when the path holds a lone surrogate: it has no file-system name, and opening a file
// of a different name instead would be worse than refusing.
bool PosixPath(const WCHAR* path, std::string* out);

// The folder that holds `path` ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace sim
