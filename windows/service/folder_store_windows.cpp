// The folder-backed device in the Windows build of the simulated service: not available there.
// Its POSIX store walks the attached tree one component at a time with openat and never
// through a symbolic link; the Windows build refuses the attach rather than offer a store
// that cannot make the same promise.
#include "service/model.h"

namespace sim::service {

std::unique_ptr<Store> NewFolderStore(const std::string& directory, std::string* reason) {
    *reason = "the folder-backed device is not available in the Windows build of the simulated service (\"" +
              directory + "\")";
    return nullptr;
}

}  // namespace sim::service
