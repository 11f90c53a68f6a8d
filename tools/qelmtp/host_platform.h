// The little the host needs from the operating system: terminals, temporary files, Ctrl-C, and
// local folders held by handle, where downloads land.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "text.h"

namespace qelmtp {

bool StderrIsTerminal();
bool StdinIsTerminal();

// Writes UTF-8 text as it is.
void Out(const std::string& text);
void Err(const std::string& text);

// A path as the library takes it.
WString LibraryPath(const std::filesystem::path& path);
// A UTF-8 argument as a path of this system.
std::filesystem::path PathFromUtf8(const std::string& utf8);

// A path as UTF-8 (WTF-8 on Windows), for messages.
std::string PathToUtf8(const std::filesystem::path& path);

// The longest file name the file system of `folder` holds (bytes; on Windows UTF-16 units).
std::size_t LocalNameMax(const std::filesystem::path& folder);

// The one move-only holder of what the tool opens. A traits type per kind of resource says what
// its handle is, which value holds nothing (None) and how a held one is given back (Close, true
// when that went well); the moves, reset and the destructor are written here once.
template <typename Traits>
class Unique {
public:
    using Native = typename Traits::Native;
    static Native None() { return Traits::None(); }
    Unique() : h_(None()) {}
    explicit Unique(Native h) : h_(h) {}
    ~Unique() { reset(); }
    Unique(Unique&& o) noexcept : h_(o.release()) {}
    Unique& operator=(Unique&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Native get() const { return h_; }
    bool ok() const { return h_ != None(); }
    explicit operator bool() const { return ok(); }
    // Gives back what is held and holds `h`.
    void reset(Native h = Traits::None()) {
        if (ok() && h != h_) Traits::Close(h_);
        h_ = h;
    }
    // Gives back what is held, saying whether that went well: a stream's last bytes are written
    // there, so a writer that must know they reached the file asks.
    bool close() {
        const Native h = release();
        return h == None() || Traits::Close(h);
    }
    // Hands the handle to a new owner; the holder is empty.
    Native release() {
        const Native h = h_;
        h_ = None();
        return h;
    }

private:
    Native h_;
};

// An open descriptor (a HANDLE on Windows).
struct HandleTraits {
#if defined(_WIN32)
    using Native = void*;
#else
    using Native = int;
#endif
    static Native None();
    static bool Close(Native h);
};
using Handle = Unique<HandleTraits>;

// An open C stream.
struct FileTraits {
    using Native = std::FILE*;
    static Native None() { return nullptr; }
    static bool Close(Native f) { return std::fclose(f) == 0; }
};
using File = Unique<FileTraits>;
// Opens a local file by a path of this system; `mode` is fopen's ("rb", "wb"). Empty when it cannot.
File OpenFile(const std::filesystem::path& path, const char* mode);

// What names a local folder or file whatever its path: device and inode (volume and file index).
struct LocalIdentity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const LocalIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const LocalIdentity& o) const { return !(*this == o); }
};

enum class LocalKind : std::uint8_t { None, File, Folder, Other };

// A local folder held by handle. Names below it are resolved against the handle, one level at a
// time and never through a link, so a folder renamed, removed or replaced by a link after it was
// opened does not send anything elsewhere by its old name.
class LocalFolder {
public:
    // The folder a user named: the path as given (links on the way are the user's choice).
    bool OpenNamed(const std::filesystem::path& path, std::string& error);
    // The folder `name` inside this one, following no link; `create` makes it when it is missing.
    bool OpenChild(const std::string& name, bool create, LocalFolder& out, std::string& error) const;
    bool ok() const { return handle_.ok(); }
    LocalIdentity Identity() const { return identity_; }
    // The file system mount the folder is on: a move never crosses one.
    std::uint64_t Mount() const { return mount_; }
    // What `name` is here, the link itself for a link; `size` and `modified` (seconds since 1970)
    // for a file.
    LocalKind KindOf(const std::string& name, std::uint64_t* size = nullptr, std::int64_t* modified = nullptr) const;
    // The folder's path, for messages.
    const std::filesystem::path& Path() const { return path_; }

private:
    friend class Staging;
    friend std::vector<std::string> RemoveLeftovers(const LocalFolder& folder, bool remove);
    bool Adopt(Handle handle, std::filesystem::path path, std::string& error);
    Handle handle_;
    std::filesystem::path path_;
    LocalIdentity identity_;
    std::uint64_t mount_ = 0;
};

// A private folder of this run inside a destination folder (.qelmtp-tmp- and twelve of a-z0-9, mode
// 0700, the scheme of every host of ours), locked for the run's life, where the library writes one
// download at a time under the short name d until it is moved into place. It goes, with what it
// holds, when the holder goes.
class Staging {
public:
    Staging() = default;
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    bool Create(const LocalFolder& in, std::string& error);
    bool ok() const { return folder_.ok(); }
    std::uint64_t Mount() const { return folder_.Mount(); }
    // The download's path as the library takes it, through the held folder.
    WString LibraryPath() const;
    // Removes the download.
    void Discard();
    // Gives the download a modification time (seconds since 1970); false when it cannot.
    bool SetModified(std::int64_t seconds);

    enum class Moved { Done, Exists, NotRegular, Failed };
    // Moves the download to `name` in `dest` (on the same mount), with the mode of a new file.
    // It replaces nothing, or with `overwrite` a regular file only.
    Moved MoveInto(const LocalFolder& dest, const std::string& name, bool overwrite, std::string& error);

private:
    LocalFolder folder_;  // the private folder; its handle holds the lock
    Handle parent_;       // the folder it is in, for its removal (POSIX)
    Handle lock_;         // the lock file inside it (Windows)
    std::string name_;
    std::filesystem::path file_;  // the download's path (Windows)
};

// Seconds since 1970 of a time of day in this computer's time zone (the device's dates are its
// local time); false for one the time zone cannot place.
bool LocalTimeToSeconds(int year, int month, int day, int hour, int minute, int second, std::int64_t& seconds);

// Removes what runs that have ended left in `folder`: private folders of ours (the user's, mode
// 0700) that no live run holds and that hold nothing but d. Anything else stays.
// Whether `name` has the form of those private folders' names (.qelmtp-tmp- and twelve of a-z0-9):
// a copy leaves such a name out, since any later run would take the folder for a leftover.
bool IsPrivateFolderName(const std::string& name);

// The names of those private folders: removed, or with `remove` false (a dry run) only found.
std::vector<std::string> RemoveLeftovers(const LocalFolder& folder, bool remove = true);

// A list file's path: created empty in the temporary folder (TMPDIR), removed when the holder
// goes. The library writes the file; the host reads it and lets it go.
class TempFile {
public:
    TempFile();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Ctrl-C: the handler raises the flag and asks the library to stop a running transfer.
// QelMtp_Abort is one relaxed store into a lock-free atomic, so calling it from a signal
// handler is safe; the host then waits for the operation to end. A second Ctrl-C ends the
// process the usual way.
extern volatile std::sig_atomic_t g_interrupted;
void InstallInterruptHandler(void (*abort)());

// The library's QelMtp_Abort as what Ctrl-C calls, while the holder lives; after it, Ctrl-C only
// raises the flag.
class InterruptAbort {
public:
    explicit InterruptAbort(void (*abort)()) { InstallInterruptHandler(abort); }
    ~InterruptAbort();
    InterruptAbort(const InterruptAbort&) = delete;
    InterruptAbort& operator=(const InterruptAbort&) = delete;
};

}  // namespace qelmtp
