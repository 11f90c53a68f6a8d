// Holders of the host's own handles that the simulated platform opens: a file descriptor and,
// on POSIX, a directory stream. The library's holder template (src/platform/unique_handle.h)
// with a traits type for each: move only, get/put/release/reset, released in the destructor,
// so no path closes by hand.
#pragma once

#include <cerrno>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include "platform/unique_handle.h"

namespace sim {

struct FdTraits {
    using Handle = int;
    static constexpr Handle empty() noexcept { return -1; }
    static constexpr bool holds(Handle fd) noexcept { return fd >= 0; }
    static Handle take(Handle& fd) noexcept { return std::exchange(fd, -1); }
    // Keeps errno: a failure being reported is the one of the call before the close.
    static void close(Handle fd) noexcept {
        int error = errno;
#if defined(_WIN32)
        ::_close(fd);
#else
        ::close(fd);
#endif
        errno = error;
    }
};

class Fd : public qel::UniqueHandle<FdTraits> {
public:
    using UniqueHandle::UniqueHandle;
};

#if !defined(_WIN32)
struct DirTraits : qel::PointerTraits<DIR> {
    static void close(DIR* dir) noexcept { ::closedir(dir); }
};

// A directory stream; owns the descriptor it was opened on.
class DirStream : public qel::UniqueHandle<DirTraits> {
public:
    DirStream() noexcept = default;
    explicit DirStream(Fd fd) noexcept : UniqueHandle(fd ? ::fdopendir(fd.get()) : nullptr) {
        if (*this) fd.release();
    }
};
#endif

}  // namespace sim
