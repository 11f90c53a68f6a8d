// Holders of the host's own handles that the simulated platform opens: a file descriptor and,
// on POSIX, a directory stream. The shape of the library's holders (src/platform/holders.h):
// move only, get/put/release/reset, released in the destructor, so no path closes by hand.
#pragma once

#include <cerrno>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace sim {

class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes what is held and hands out the slot.
    int* put() noexcept {
        reset();
        return &fd_;
    }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Keeps errno: a failure being reported is the one of the call before the close.
    void reset() noexcept {
        int fd = std::exchange(fd_, -1);
        if (fd < 0) return;
        int error = errno;
#if defined(_WIN32)
        ::_close(fd);
#else
        ::close(fd);
#endif
        errno = error;
    }

private:
    int fd_ = -1;
};

#if !defined(_WIN32)
// A directory stream; owns the descriptor it was opened on.
class DirStream {
public:
    DirStream() noexcept = default;
    explicit DirStream(Fd fd) noexcept : dir_(fd ? ::fdopendir(fd.get()) : nullptr) {
        if (dir_) fd.release();
    }
    ~DirStream() { reset(); }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    DirStream& operator=(DirStream&& other) noexcept {
        if (this != &other) {
            reset();
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }

    DIR* get() const noexcept { return dir_; }
    explicit operator bool() const noexcept { return dir_ != nullptr; }
    void reset() noexcept {
        if (DIR* dir = std::exchange(dir_, nullptr)) ::closedir(dir);
    }

private:
    DIR* dir_ = nullptr;
};
#endif

}  // namespace sim
