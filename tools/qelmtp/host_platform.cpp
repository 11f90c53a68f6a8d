#include "host_platform.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <algorithm>
#include <atomic>

#include "messages.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>
#endif

namespace qelmtp {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {
// Read by the handler, so lock-free: a store and a load are all it takes.
std::atomic<void (*)()> g_abort{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the Ctrl-C handler reads it");

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) return FALSE;  // the second one ends the process
    g_interrupted = 1;
    if (void (*abort)() = g_abort.load()) abort();
    return TRUE;
}
#else
extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
    if (void (*abort)() = g_abort.load()) abort();
}
#endif
}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void Out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Err(const std::string& text) {
    // stdout is buffered; flushing it first keeps a message after the output that was written
    // before it.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

WString LibraryPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::wstring w = path.wstring();
    return WString(w.begin(), w.end());
#else
    WString out;
    // Text that does not convert gives an empty path, not the part converted so far.
    if (!Utf8ToUtf16(path.string(), out)) out.clear();
    return out;
#endif
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
    WString w;
    Utf8ToUtf16(utf8, w);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
    return Utf16ToWtf8(LibraryPath(path).c_str());
#else
    return path.string();
#endif
}

File OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
    const std::wstring wide(mode, mode + std::strlen(mode));
    return File(_wfopen(path.wstring().c_str(), wide.c_str()));
#else
    return File(std::fopen(path.c_str(), mode));
#endif
}

std::size_t LocalNameMax(const std::filesystem::path& folder) {
    constexpr std::size_t kUsual = 255;  // ext4, XFS, Btrfs, tmpfs, NTFS, exFAT
#if defined(_WIN32)
    (void)folder;
    return kUsual;
#else
    const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kUsual;
#endif
}

namespace {

// The private folders' names, the same for every host of ours, so that each can remove what the
// others' killed runs left: the prefix, then twelve characters of a-z0-9.
constexpr char kStagingPrefix[] = ".qelmtp-tmp-";
constexpr std::size_t kStagingSuffix = 12;
constexpr char kStagingAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// The one name a private folder holds: the download.
constexpr char kStagedName[] = "d";

bool IsStagingName(const std::string& name) {
    const std::size_t prefix = sizeof kStagingPrefix - 1;
    if (name.size() != prefix + kStagingSuffix || name.compare(0, prefix, kStagingPrefix) != 0) return false;
    return name.find_first_not_of(kStagingAlphabet, prefix) == std::string::npos;
}

std::string NewStagingName() {
    static std::random_device device;
    std::string name = kStagingPrefix;
    for (std::size_t i = 0; i < kStagingSuffix; ++i) name += kStagingAlphabet[device() % (sizeof kStagingAlphabet - 1)];
    return name;
}

#if defined(_WIN32)
std::string SystemError(DWORD code = GetLastError()) { return msg::kSystemError + std::to_string(code); }
#else
std::string SystemError(int code = errno) { return std::strerror(code); }
#endif

}  // namespace

bool IsPrivateFolderName(const std::string& name) { return IsStagingName(name); }

#if defined(_WIN32)
HandleTraits::Native HandleTraits::None() { return INVALID_HANDLE_VALUE; }
bool HandleTraits::Close(Native h) { return CloseHandle(h) != 0; }
#else
HandleTraits::Native HandleTraits::None() { return -1; }
bool HandleTraits::Close(Native h) { return close(h) == 0; }
#endif

#if defined(_WIN32)

// Windows has no path through a held handle and no rename between handles. Each folder is held
// open without delete sharing, so while the run holds it nobody can rename, remove or replace it;
// a reparse point (a link, a junction, a mounted volume) is refused as a folder. Names are
// joined to the held folder's path, and a download moves with MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which fails where the name is taken.
namespace {

// The lock of a private folder on Windows: a file inside it.
constexpr wchar_t kLockName[] = L"lock";

// A search of a folder's names (FindFirstFileW), ended by FindClose.
struct FindTraits {
    using Native = HANDLE;
    static Native None() { return INVALID_HANDLE_VALUE; }
    static bool Close(Native h) { return FindClose(h) != 0; }
};
using Find = Unique<FindTraits>;

// `follow`: a path the user named, whose links are the user's choice; else the reparse point
// itself is opened, and refused.
Handle OpenFolderHandle(const std::filesystem::path& path, bool follow = false) {
    return Handle(CreateFileW(path.wstring().c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
}

// FILETIME's 100-nanosecond steps since 1601, and seconds since 1970.
constexpr std::int64_t kFileTimeTo1970 = 11644473600LL;

LocalKind KindAt(const std::filesystem::path& path, std::uint64_t* size, std::int64_t* modified = nullptr) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return LocalKind::None;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return LocalKind::Other;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return LocalKind::Folder;
    if (size != nullptr) *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (modified != nullptr) {
        const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                             data.ftLastWriteTime.dwLowDateTime);
        *modified = ticks / 10000000 - kFileTimeTo1970;
    }
    return LocalKind::File;
}

}  // namespace

bool LocalFolder::Adopt(Handle handle, std::filesystem::path path, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.ok() || !GetFileInformationByHandle(handle.get(), &info)) {
        error = msg::kCannotOpenFolder + SystemError();
        return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = msg::kLocalNotAFolder;
        return false;
    }
    identity_.device = info.dwVolumeSerialNumber;
    identity_.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    mount_ = info.dwVolumeSerialNumber;
    handle_ = std::move(handle);
    path_ = std::move(path);
    return true;
}

bool LocalFolder::OpenNamed(const std::filesystem::path& path, std::string& error) {
    return Adopt(OpenFolderHandle(path, true), path, error);
}

bool LocalFolder::OpenChild(const std::string& name, bool create, LocalFolder& out, std::string& error) const {
    if (name == ".") return out.Adopt(OpenFolderHandle(path_, true), path_, error);  // this folder again
    const std::filesystem::path path = path_ / PathFromUtf8(name);
    if (create && !CreateDirectoryW(path.wstring().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = msg::kCannotCreateFolder + SystemError();
        return false;
    }
    return out.Adopt(OpenFolderHandle(path), path, error);
}

LocalKind LocalFolder::KindOf(const std::string& name, std::uint64_t* size, std::int64_t* modified) const {
    return KindAt(path_ / PathFromUtf8(name), size, modified);
}

bool Staging::Create(const LocalFolder& in, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = NewStagingName();
        const std::filesystem::path path = in.path_ / PathFromUtf8(name);
        if (!CreateDirectoryW(path.wstring().c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            error = msg::kCannotStage + PathToUtf8(in.path_) + ": " + SystemError();
            return false;
        }
        // The lock another run looks for: a file held open without delete sharing for the run's life.
        lock_ = Handle(CreateFileW((path / kLockName).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::string why;
        if (!lock_.ok() || !folder_.Adopt(OpenFolderHandle(path), path, why)) {
            lock_.reset();
            DeleteFileW((path / kLockName).wstring().c_str());
            RemoveDirectoryW(path.wstring().c_str());
            continue;  // a cleaner of another run took it meanwhile
        }
        name_ = name;
        file_ = path / kStagedName;
        return true;
    }
    error = msg::kCannotStage + PathToUtf8(in.path_);
    return false;
}

Staging::~Staging() {
    if (!folder_.ok()) return;
    Discard();
    const std::filesystem::path path = folder_.path_;
    lock_.reset();
    DeleteFileW((path / kLockName).wstring().c_str());
    folder_ = LocalFolder();  // a held folder cannot be removed
    RemoveDirectoryW(path.wstring().c_str());
}

WString Staging::LibraryPath() const { return qelmtp::LibraryPath(file_); }

void Staging::Discard() { DeleteFileW(file_.wstring().c_str()); }

bool Staging::SetModified(std::int64_t seconds) {
    const Handle file(CreateFileW(file_.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kFileTimeTo1970) * 10000000ull;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return file.ok() && SetFileTime(file.get(), nullptr, nullptr, &time) != 0;
}

Staging::Moved Staging::MoveInto(const LocalFolder& dest, const std::string& name, bool overwrite, std::string& error) {
    const std::filesystem::path to = dest.path_ / PathFromUtf8(name);
    const LocalKind kind = KindAt(to, nullptr);
    if (kind == LocalKind::Folder || kind == LocalKind::Other) return Moved::NotRegular;
    if (kind == LocalKind::File && !overwrite) return Moved::Exists;
    // Between the look above and the move, another program may put something at the name: the
    // move without replacing then fails; the replacing one (--overwrite) would replace it.
    const DWORD flags = kind == LocalKind::File ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(file_.wstring().c_str(), to.wstring().c_str(), flags)) return Moved::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Moved::Exists;
    error = msg::kCannotMove + SystemError(code);
    return Moved::Failed;
}

namespace {
// Whether a private folder holds nothing but (at most) the download and the lock, files.
bool HoldsOnlyOurs(const std::filesystem::path& dir) {
    WIN32_FIND_DATAW found;
    const Find find(FindFirstFileW((dir / L"*").wstring().c_str(), &found));
    if (!find.ok()) return false;
    bool only = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        only = only && (name == L"d" || name == kLockName) &&
               !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    } while (FindNextFileW(find.get(), &found));
    return only;
}
}  // namespace

std::vector<std::string> RemoveLeftovers(const LocalFolder& folder, bool remove) {
    std::vector<std::string> found_;
    WIN32_FIND_DATAW found;
    const Find find(FindFirstFileW((folder.path_ / L".qelmtp-tmp-*").wstring().c_str(), &found));
    if (!find.ok()) return found_;
    do {
        const std::string name = Utf16ToWtf8(reinterpret_cast<const QelMtpChar*>(found.cFileName));
        if (!IsStagingName(name) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::filesystem::path dir = folder.path_ / found.cFileName;
        // A live run holds its lock file open without delete sharing: a delete-access open of it fails.
        if (!HoldsOnlyOurs(dir)) continue;
        const std::wstring lock = (dir / kLockName).wstring();
        const bool noLock = GetFileAttributesW(lock.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!noLock && !Handle(CreateFileW(lock.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr))
                            .ok())
            continue;
        found_.push_back(name);
        if (!remove) continue;
        if (!DeleteFileW(lock.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        DeleteFileW((dir / kStagedName).wstring().c_str());
        RemoveDirectoryW(dir.wstring().c_str());
    } while (FindNextFileW(find.get(), &found));
    return found_;
}

#else

namespace {

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

// An open directory stream, with the descriptor it was made from.
struct DirTraits {
    using Native = DIR*;
    static Native None() { return nullptr; }
    static bool Close(Native d) { return closedir(d) == 0; }
};
using Dir = Unique<DirTraits>;

std::string ProcPath(int fd, const std::string& name) { return "/proc/self/fd/" + std::to_string(fd) + "/" + name; }

// The mode a file created now gets: 0666 less the umask (read without changing it, from /proc,
// else by setting it back at once).
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        bool found = false;
        if (const File f = OpenFile("/proc/self/status", "r")) {
            char line[256];
            while (!found && std::fgets(line, sizeof line, f.get()) != nullptr) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    found = true;
                }
            }
        }
        if (!found) {
            mask = umask(022);
            umask(mask);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool Identify(int fd, LocalIdentity& identity, std::uint64_t& mount) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_MNT_ID, &sx) != 0) return false;
    identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.inode = sx.stx_ino;
    // Without a mount ID (an older kernel) the device must do: a bind mount of the same file
    // system then looks like one mount, and a move across it fails with EXDEV.
    mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : identity.device;
    return S_ISDIR(sx.stx_mode);
}

bool SameEntry(int dir, const std::string& name, const LocalIdentity& identity) {
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == identity.device && st.st_ino == identity.inode;
}

int Rename2(int from, const char* fromName, int to, const char* toName, unsigned flags) {
    return static_cast<int>(syscall(SYS_renameat2, from, fromName, to, toName, flags));
}

bool NotSupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP; }

}  // namespace

bool LocalFolder::Adopt(Handle handle, std::filesystem::path path, std::string& error) {
    if (!handle.ok()) {
        const int code = errno;
        error = code == ELOOP || code == ENOTDIR ? std::string(msg::kLocalNotAFolder) : msg::kCannotOpenFolder + SystemError(code);
        return false;
    }
    if (!Identify(handle.get(), identity_, mount_)) {
        error = msg::kLocalNotAFolder;
        return false;
    }
    handle_ = std::move(handle);
    path_ = std::move(path);
    return true;
}

bool LocalFolder::OpenNamed(const std::filesystem::path& path, std::string& error) {
    return Adopt(Handle(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path, error);
}

// The path of a folder below `parent`, for messages only (here every step goes by handle): whole
// while it is short, else its end after ".../", so that a walk deep down does not build a longer
// path at each level.
std::filesystem::path MessagePath(const std::filesystem::path& parent, const std::string& name) {
    constexpr std::size_t kShown = 256;
    std::string text = parent.native() + "/" + name;
    if (text.size() > 2 * kShown) text = ".../" + text.substr(text.size() - kShown);
    return text;
}

bool LocalFolder::OpenChild(const std::string& name, bool create, LocalFolder& out, std::string& error) const {
    if (create && mkdirat(handle_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = msg::kCannotCreateFolder + SystemError();
        return false;
    }
    return out.Adopt(Handle(openat(handle_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                     MessagePath(path_, name), error);
}

LocalKind LocalFolder::KindOf(const std::string& name, std::uint64_t* size, std::int64_t* modified) const {
    struct stat st {};
    if (fstatat(handle_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LocalKind::None;
    if (S_ISDIR(st.st_mode)) return LocalKind::Folder;
    if (!S_ISREG(st.st_mode)) return LocalKind::Other;
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    if (modified != nullptr) *modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return LocalKind::File;
}

bool Staging::Create(const LocalFolder& in, std::string& error) {
    NewFileMode();  // read before the first download
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = NewStagingName();
        if (mkdirat(in.handle_.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error = msg::kCannotStage + in.path_.string() + ": " + SystemError();
            return false;
        }
        std::string why;
        LocalFolder made;
        // Locked at once; a cleaner of another run that took it first has removed it or will.
        if (!in.OpenChild(name, false, made, why) || flock(made.handle_.get(), LOCK_EX | LOCK_NB) != 0 ||
            !SameEntry(in.handle_.get(), name, made.identity_))
            continue;
        parent_ = Handle(fcntl(in.handle_.get(), F_DUPFD_CLOEXEC, 0));
        if (!parent_.ok()) {
            unlinkat(in.handle_.get(), name.c_str(), AT_REMOVEDIR);
            error = msg::kCannotStage + in.path_.string() + ": " + SystemError();
            return false;
        }
        folder_ = std::move(made);
        name_ = name;
        return true;
    }
    error = msg::kCannotStage + in.path_.string();
    return false;
}

Staging::~Staging() {
    if (!folder_.ok()) return;
    Discard();
    // Removed only when the name still is this folder; the lock goes last, with the handle.
    if (SameEntry(parent_.get(), name_, folder_.identity_)) unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
}

WString Staging::LibraryPath() const { return qelmtp::LibraryPath(ProcPath(folder_.handle_.get(), kStagedName)); }

void Staging::Discard() {
    if (folder_.KindOf(kStagedName) == LocalKind::File) unlinkat(folder_.handle_.get(), kStagedName, 0);
}

bool Staging::SetModified(std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return utimensat(folder_.handle_.get(), kStagedName, times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// Swaps the download (`from`'s d) with the file at `name` in `to`, which is then looked at in
// the private folder: a regular file goes, anything else (put there since the caller's look) is
// swapped back. None when the file has gone since that look.
std::optional<Staging::Moved> Replace(const LocalFolder& staged, int from, int to, const std::string& name, std::string& error) {
    using Moved = Staging::Moved;
    if (Rename2(from, kStagedName, to, name.c_str(), RENAME_EXCHANGE) == 0) {
        if (staged.KindOf(kStagedName) == LocalKind::File) {
            unlinkat(from, kStagedName, 0);
            return Moved::Done;
        }
        Rename2(from, kStagedName, to, name.c_str(), RENAME_EXCHANGE);
        return Moved::NotRegular;
    }
    if (NotSupported(errno)) {
        // A file system without the exchange: the look before, then a replacing rename.
        if (renameat(from, kStagedName, to, name.c_str()) == 0) return Moved::Done;
        error = msg::kCannotMove + SystemError();
        return Moved::Failed;
    }
    if (errno == ENOENT) return std::nullopt;
    error = msg::kCannotMove + SystemError();
    return Moved::Failed;
}

// Moves the download to `name` in `to`, where nothing is; a taken name is refused.
Staging::Moved MoveNew(const LocalFolder& dest, int from, int to, const std::string& name, std::string& error) {
    using Moved = Staging::Moved;
    if (Rename2(from, kStagedName, to, name.c_str(), RENAME_NOREPLACE) == 0) return Moved::Done;
    if (errno == EEXIST) return Moved::Exists;
    if (!NotSupported(errno)) {
        error = msg::kCannotMove + SystemError();
        return Moved::Failed;
    }
    // Without renameat2: a link refuses a taken name as the rename would.
    if (linkat(from, kStagedName, to, name.c_str(), 0) == 0) {
        unlinkat(from, kStagedName, 0);
        return Moved::Done;
    }
    if (errno == EEXIST) return Moved::Exists;
    // Neither (FAT, some network file systems): a look, then a rename, with the window between.
    if (dest.KindOf(name) != LocalKind::None) return Moved::Exists;
    if (renameat(from, kStagedName, to, name.c_str()) == 0) return Moved::Done;
    error = msg::kCannotMove + SystemError();
    return Moved::Failed;
}

}  // namespace

Staging::Moved Staging::MoveInto(const LocalFolder& dest, const std::string& name, bool overwrite, std::string& error) {
    const int from = folder_.handle_.get();
    const int to = dest.handle_.get();
    {
        const Handle file(openat(from, kStagedName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.ok() || fchmod(file.get(), NewFileMode()) != 0) {
            error = msg::kCannotMode + SystemError();
            return Moved::Failed;
        }
    }
    const LocalKind kind = dest.KindOf(name);
    if (kind == LocalKind::Folder || kind == LocalKind::Other) return Moved::NotRegular;
    if (kind == LocalKind::File) {
        if (!overwrite) return Moved::Exists;
        const std::optional<Moved> replaced = Replace(folder_, from, to, name, error);
        if (replaced) return *replaced;
        // Gone since the look: moved in as if it had never been there.
    }
    return MoveNew(dest, from, to, name, error);
}

namespace {
// The names in a held folder but . and .. (none when it cannot be read).
bool ListNames(int dir, std::vector<std::string>& names) {
    Handle listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.ok()) return false;
    const Dir stream(fdopendir(listing.get()));
    if (!stream.ok()) return false;
    listing.release();  // the stream owns the descriptor now
    while (const dirent* entry = readdir(stream.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    return true;
}

// Whether a private folder holds nothing but (at most) the download, a regular file.
bool HoldsOnlyOurs(int dir) {
    std::vector<std::string> names;
    if (!ListNames(dir, names) || names.size() > 1) return false;
    struct stat st {};
    return names.empty() ||
           (names[0] == kStagedName && fstatat(dir, kStagedName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode));
}
}  // namespace

std::vector<std::string> RemoveLeftovers(const LocalFolder& folder, bool remove) {
    const int dir = folder.handle_.get();
    std::vector<std::string> names, found;
    if (!ListNames(dir, names)) return found;
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsStagingName(n); }),
                names.end());
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid() || (st.st_mode & 07777) != 0700)
            continue;
        LocalFolder left;
        std::string why;
        // A live run holds the lock; a folder swapped meanwhile is not the one looked at.
        if (!folder.OpenChild(name, false, left, why) || left.identity_.inode != st.st_ino ||
            flock(left.handle_.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!HoldsOnlyOurs(left.handle_.get())) continue;
        found.push_back(name);
        if (!remove) continue;
        if (left.KindOf(kStagedName) == LocalKind::File) unlinkat(left.handle_.get(), kStagedName, 0);
        if (SameEntry(dir, name, left.identity_)) unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    return found;
}

#endif

bool LocalTimeToSeconds(int year, int month, int day, int hour, int minute, int second, std::int64_t& seconds) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;  // the zone's rule for that day
    const std::time_t made = std::mktime(&t);
    if (made == static_cast<std::time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31)) return false;
    seconds = static_cast<std::int64_t>(made);
    return true;
}

TempFile::TempFile() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n > 0 && n <= MAX_PATH && GetTempFileNameW(folder, L"qel", 0, name) != 0) path_ = name;
#else
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "qelmtp-XXXXXX";
    if (Handle(mkstemp(pattern.data())).ok()) path_ = pattern;  // the library opens it by its path
#endif
}

TempFile::~TempFile() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void InstallInterruptHandler(void (*abort)()) {
    if (abort != nullptr) g_abort.store(abort);  // null: installed again, after the shell caught one
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read at the shell's prompt returns, so Ctrl-C ends the session there too.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
#endif
}

InterruptAbort::~InterruptAbort() { g_abort.store(nullptr); }

}  // namespace qelmtp
