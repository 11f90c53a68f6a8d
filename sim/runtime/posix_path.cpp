#include "posix_path.h"

#include "../core/text.h"

namespace sim {

bool PosixPath(const WCHAR* path, std::string* out) {
    out->clear();
    size_t length = 0;
    while (path[length]) ++length;
    // WCHAR is char16_t here: the same code units.
    return AppendUtf8(*out, reinterpret_cast<const char16_t*>(path), length, kPathSurrogates);
}

std::string ParentFolder(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace sim
