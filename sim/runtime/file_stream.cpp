// File streams of the shell (SHCreateStreamOnFileW) on POSIX files, with the HRESULTs a
// Windows host would see.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "../core/calls.h"
#include "../core/host_handles.h"
#include "../core/objects.h"
#include "../core/seams.h"
#include "../core/world.h"
#include "posix_path.h"

using namespace sim;

namespace {

// Opens a POSIX file and presents it as an IStream, turning errno values into HRESULTs.
// SHCreateStreamOnFileW checks the mode, converts the path, opens without blocking, probes a FIFO
// and then restores blocking before it builds a FileStream. The stream works straight on the
// descriptor, so the kernel keeps the position and nothing is buffered except one byte the probe
// may have taken. The working methods ask for an injected fault before they touch the file.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// The low two bits of the mode hold the access: STGM_READ is 0, STGM_WRITE 1 and STGM_READWRITE 2.
// The value 3 is no access mode, and the open refuses it.
constexpr DWORD kAccessMask = 0x3;
// Sharing bits are accepted and come back through Stat, but they do not affect how the file is
// opened.
constexpr DWORD kShareMask = 0x70;
constexpr DWORD STATFLAG_NOOPEN = 2;

const CallSpec kCreateStream{"SHCreateStreamOnFileW", FitHresult | FitFail | FitNull};
const CallSpec kRead{"IStream::Read", FitHresult | FitFail | FitSFalse | FitCount};
const CallSpec kWrite{"IStream::Write", FitHresult | FitFail | FitCount};
const CallSpec kSeek{"IStream::Seek", FitHresult | FitFail};
const CallSpec kSetSize{"IStream::SetSize", FitHresult | FitFail};
const CallSpec kCopyTo{"IStream::CopyTo", FitHresult | FitFail};
const CallSpec kCommit{"IStream::Commit", FitHresult | FitFail};
const CallSpec kRevert{"IStream::Revert", FitHresult | FitFail};
const CallSpec kLockRegion{"IStream::LockRegion", FitHresult | FitFail};
const CallSpec kUnlockRegion{"IStream::UnlockRegion", FitHresult | FitFail};
const CallSpec kStat{"IStream::Stat", FitHresult | FitFail};
const CallSpec kClone{"IStream::Clone", FitHresult | FitFail};

// Windows file times count 100 ns from 1601.
FILETIME FileTime(const struct timespec& t) {
    constexpr uint64_t kEpochDifference = 11644473600ull;
    // The epochs are joined in whole seconds, then scaled. One second after the Unix epoch gives
    // (1 + 11644473600) * 10000000 = 116444736010000000 ticks; a remainder below 100 ns is
    // dropped.
    uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ull +
                     static_cast<uint64_t>(t.tv_nsec) / 100;
    // The first cast keeps the low 32 bits, the shift supplies the high ones.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Takes the error as a value because the stat call below may overwrite errno.
HRESULT OpenError(int error, const std::string& path) {
    switch (error) {
    case ENOENT: {
        // ENOENT says neither whether the file or a folder on the way is missing.
        struct stat parent;
        // For /a/b.txt, an existing folder /a means the file is missing; if /a is missing too, or
        // is no folder, the path is at fault.
        if (::stat(ParentFolder(path).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    case ENOTDIR:
    case ELOOP: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return STG_E_MEDIUMFULL;
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case EMFILE:
    case ENFILE: return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case ETXTBSY:
    case EBUSY: return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    case ENOMEM: return E_OUTOFMEMORY;
    // A FIFO opened for writing that no one reads, a socket, a device with nothing behind it.
    case ENXIO: return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
    default: return E_FAIL;
    }
}

class FileStream final : public ComObject<FileStream, SimObject, IStream, IID_ISequentialStream, IID_IStream> {
public:
    FileStream(Fd fd, DWORD mode, std::u16string name, int pending)
        : ComObject("IStream"), fd_(std::move(fd)), mode_(mode), name_(std::move(name)), pending_(pending) {
        CounterAdd(Counter::Streams, 1);
    }
    ~FileStream() override {
        CounterAdd(Counter::Streams, -1);
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) override {
        Call call(kRead, this);
        call.arg("wanted", static_cast<uint64_t>(wanted));
        if (read) *read = 0;
        if (!buffer && wanted > 0) return call.result(STG_E_INVALIDPOINTER);
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        if ((mode_ & kAccessMask) == STGM_WRITE) return call.result(STG_E_ACCESSDENIED);
        auto* bytes = static_cast<unsigned char*>(buffer);
        ULONG done = 0;
        if (pending_ >= 0 && wanted > 0) {
            bytes[done++] = static_cast<unsigned char>(std::exchange(pending_, -1));
        }
        while (done < wanted) {
            ssize_t n = ::read(fd_.get(), bytes + done, wanted - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                hr = STG_E_READFAULT;
                break;
            }
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        ULONG reported = call.inject().reportCount(done);
        if (read) *read = reported;
        call.arg("read", static_cast<uint64_t>(reported));
        // As the system's file streams answer: S_FALSE when the end came before `wanted` bytes.
        if (SUCCEEDED(hr) && done < wanted) hr = S_FALSE;
        return call.result(FAILED(hr) ? hr : call.inject().replace(hr));
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
        Call call(kWrite, this);
        call.arg("count", static_cast<uint64_t>(count));
        if (written) *written = 0;
        if (!buffer && count > 0) return call.result(STG_E_INVALIDPOINTER);
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        if ((mode_ & kAccessMask) == STGM_READ) return call.result(STG_E_ACCESSDENIED);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        ULONG done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_.get(), bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that cannot write all it was given is a full medium to the caller.
                hr = (n == 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT) ? STG_E_MEDIUMFULL
                                                                                       : STG_E_WRITEFAULT;
                break;
            }
            done += static_cast<ULONG>(n);
        }
        ULONG reported = call.inject().reportCount(done);
        if (written) *written = reported;
        call.arg("written", static_cast<uint64_t>(reported));
        return call.result(hr);
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        Call call(kSeek, this);
        call.argSigned("move", move.QuadPart).arg("origin", static_cast<uint64_t>(origin));
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR
                                                          : origin == STREAM_SEEK_END ? SEEK_END : -1;
        if (whence < 0) return call.result(STG_E_INVALIDFUNCTION);
        off_t at = ::lseek(fd_.get(), static_cast<off_t>(move.QuadPart), whence);
        if (at < 0) return call.result(STG_E_INVALIDFUNCTION);
        if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(at);
        call.arg("newPosition", static_cast<uint64_t>(at));
        return call.result(S_OK);
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        Call call(kSetSize, this);
        call.arg("size", static_cast<uint64_t>(size.QuadPart));
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        if ((mode_ & kAccessMask) == STGM_READ) return call.result(STG_E_ACCESSDENIED);
        if (size.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return call.result(STG_E_INVALIDFUNCTION);
        if (::ftruncate(fd_.get(), static_cast<off_t>(size.QuadPart)) != 0)
            return call.result(errno == ENOSPC || errno == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT);
        return call.result(S_OK);
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        Call call(kCopyTo, this);
        // The counts are cleared although nothing is copied, so a caller that looks at them
        // despite the refusal finds 0.
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        return call.result(E_NOTIMPL);
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
        Call call(kCommit, this);
        call.arg("flags", static_cast<uint64_t>(flags));
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        return call.result(S_OK);  // every Write went straight to the file
    }

    HRESULT STDMETHODCALLTYPE Revert() override {
        Call call(kRevert, this);
        return call.result(E_NOTIMPL);
    }

    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        Call call(kLockRegion, this);
        return call.result(E_NOTIMPL);
    }

    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        Call call(kUnlockRegion, this);
        return call.result(E_NOTIMPL);
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* out, DWORD flags) override {
        Call call(kStat, this);
        call.arg("flags", static_cast<uint64_t>(flags));
        if (!out) return call.result(STG_E_INVALIDPOINTER);
        *out = STATSTG{};
        if (flags & ~(STATFLAG_NONAME | STATFLAG_NOOPEN)) return call.result(STG_E_INVALIDFLAG);
        HRESULT hr;
        if (call.stops(&hr)) return hr;
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return call.result(STG_E_ACCESSDENIED);
        out->type = STGTY_STREAM;
        out->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        out->mtime = FileTime(st.st_mtim);
        out->ctime = FileTime(st.st_ctim);
        out->atime = FileTime(st.st_atim);
        out->grfMode = mode_;
        if (!(flags & STATFLAG_NONAME)) {
            out->pwcsName = TaskStringInternal(name_);
            if (!out->pwcsName) return call.result(STG_E_INSUFFICIENTMEMORY);
        }
        call.arg("size", static_cast<uint64_t>(st.st_size));
        return call.result(S_OK);
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        Call call(kClone, this);
        // Nulled before the refusal so that the caller cannot mistake an old value for a new
        // stream.
        if (out) *out = nullptr;
        return call.result(E_NOTIMPL);
    }

private:
    Fd fd_;
    // The access bits decide whether Read, Write and SetSize are allowed.
    DWORD mode_;
    std::u16string name_;
    int pending_;  // the byte the open took from a FIFO to learn that it has a writer; -1: none
};

// A FIFO is opened without waiting for its other end (O_NONBLOCK), so the open answers at once;
// this tells whether it has a writer. A read that finds no writer ends at once (0); one that
// finds a writer and no data says so (EAGAIN); a byte that was there is kept for the first Read.
HRESULT ProbeFifo(int fd, DWORD access, int* pending) {
    *pending = -1;
    if (access == STGM_READWRITE) return E_ACCESSDENIED;  // it would be its own writer and wait forever
    if (access != STGM_READ) return S_OK;                 // a FIFO without a reader was refused by open
    // Unsigned, so that a stored byte is 0 to 255 and cannot be confused with the -1 for none.
    unsigned char byte = 0;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    // A byte read from a FIFO cannot be put back. If the writer has sent "hi", the probe takes
    // 'h', and the first Read returns it ahead of the 'i' still in the pipe.
    if (n == 1) *pending = byte;
    if (n == 0) return HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED);
    // EAGAIN means a writer is there but has sent nothing yet, so the open succeeds with nothing
    // pending.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return STG_E_READFAULT;
    return S_OK;
}

// The stream's descriptor of `file`: opened without waiting for the other end of a FIFO or a
// device (one without a peer answers at once), then waiting on reads and writes as on any file.
HRESULT OpenDescriptor(const std::string& file, DWORD mode, Fd* out, int* pending) {
    const DWORD access = mode & kAccessMask;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR;
    if (mode & STGM_CREATE) flags |= O_CREAT | O_TRUNC;
    Fd fd(::open(file.c_str(), flags, 0666));
    if (!fd) return OpenError(errno, file);
    HRESULT opened = S_OK;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) opened = E_ACCESSDENIED;
    else if (S_ISDIR(st.st_mode)) opened = E_ACCESSDENIED;
    else if (S_ISFIFO(st.st_mode)) opened = ProbeFifo(fd.get(), access, pending);
    if (SUCCEEDED(opened) && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) opened = E_FAIL;
    if (FAILED(opened)) return opened;
    *out = std::move(fd);
    return S_OK;
}

// What SHCreateStreamOnFileW does once its arguments are checked. The file's name, the
// stream and its copy of the path are allocated: they can run out of memory.
HRESULT OpenFileStream(LPCWSTR path, DWORD mode, IStream** out) {
    std::string file;
    if (!PosixPath(path, &file)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    if (file.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Windows will not open a folder as a stream, for reading either.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
    Fd fd;
    int pending = -1;
    if (HRESULT hr = OpenDescriptor(file, mode, &fd, &pending); FAILED(hr)) return hr;
    *out = new FileStream(std::move(fd), mode, std::u16string(path), pending);
    return S_OK;
}

}  // namespace

extern "C" QELSIM_API HRESULT SHCreateStreamOnFileW(LPCWSTR path, DWORD mode, IStream** out) {
    Call call(kCreateStream);
    call.arg("path", path).arg("mode", static_cast<uint64_t>(mode));
    if (!out) return call.result(E_INVALIDARG);
    *out = nullptr;
    if (!path) return call.result(E_INVALIDARG);
    DWORD access = mode & kAccessMask;
    if (access == kAccessMask || (mode & ~(kAccessMask | kShareMask | STGM_CREATE)))
        return call.result(E_INVALIDARG);
    Injection inj = call.inject();
    if (inj.skips()) {
        call.argPointer("out", nullptr);
        return call.result(inj.hr);
    }
    HRESULT hr = NoThrow([&] { return OpenFileStream(path, mode, out); });
    if (SUCCEEDED(hr)) call.argPointer("out", *out);
    return call.result(hr);
}
