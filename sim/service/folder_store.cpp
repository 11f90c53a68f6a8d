// A host directory shown as a device with one storage.
//
// Every path is reached by walking down from the directory that was attached, one component
// at a time and never through a symbolic link, so that no ID and no name from a host reaches
// a file outside it. Others may change the directory at any time, so every act (open, link,
// rename, unlink, mkdir) goes through a folder handle from a walk made just before it, and the
// entry it acts on is checked against the identity (inode and birth time) the ID carries: a
// moved, replaced or removed entry answers "no such object", never another entry.
//
// What remains: POSIX has no atomic check-and-act. Between the walk that checks a folder and
// the call that acts in it, another process can move that folder out of the tree; the act then
// lands in the moved folder, wherever it now is. The window is a few system calls wide; a
// commit narrows it further by checking, at the end of the upload, that the folder it links
// into is still the one the parent ID names inside the tree and the one the upload began in.
// Property reads during an enumeration go through the listed folder's handle, held while the
// enumeration lives: they read only what that folder holds.
//
// Upload bytes live in an unnamed temporary file (O_TMPFILE) in the target folder, linked
// under its name at commit: nothing is left anywhere when it is not committed. Where the file
// system refuses unnamed files, a hidden named one takes its place and is removed on every
// path that does not commit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "../core/text.h"
#include "tree_store.h"

namespace sim::service {
namespace {

// The named temporary files of file systems without O_TMPFILE; such entries are never listed.
constexpr const char kTempPrefix[] = ".qelsim-upload-";

// What tells one entry from another that later takes its place: the inode, and the birth time
// where the file system keeps one (an inode number is soon given again).
struct Identity {
    uint64_t ino = 0;
    uint64_t birth = 0;  // nanoseconds since 1970, 0 where the file system keeps no birth time
    bool operator==(const Identity&) const = default;
};

struct Info {
    Identity identity;
    uint64_t dev = 0;
    uint32_t type = 0;  // the S_IFMT bits
    uint64_t size = 0;
    int64_t modified = 0;                // seconds since 1970
    std::optional<int64_t> born;         // where the file system keeps a birth time
    bool isDir() const { return type == S_IFDIR; }
    bool isFile() const { return type == S_IFREG; }
    bool sameObject(const Info& other) const { return dev == other.dev && identity == other.identity; }
};

// The entry `name` in `dirFd`, never what a link points to; an empty name is the handle itself.
// An errno, 0 on success.
int StatAt(int dirFd, const char* name, Info* out) {
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return errno;
    out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->identity.ino = sx.stx_ino;
    out->identity.birth = (sx.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u +
                                                           sx.stx_btime.tv_nsec
                                                     : 0;
    out->type = sx.stx_mode & S_IFMT;
    out->size = sx.stx_size;
    out->modified = sx.stx_mtime.tv_sec;
    if (sx.stx_mask & STATX_BTIME) out->born = sx.stx_btime.tv_sec;
    else out->born.reset();
    return 0;
}

// A file time as the device reports it: the local time of the process's zone (TZ, read again
// each time, so that a host that changes it sees the change), whole seconds as MTP keeps them.
std::optional<DateValue> LocalDate(std::optional<int64_t> unixSeconds) {
    if (!unixSeconds) return std::nullopt;
    const time_t t = static_cast<time_t>(*unixSeconds);
    struct tm local;
    ::tzset();
    if (!::localtime_r(&t, &local)) return std::nullopt;
    DateValue date;
    date.days = DateFromCivil(int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                              static_cast<unsigned>(local.tm_min), static_cast<unsigned>(std::min(local.tm_sec, 59)));
    return date;
}

// A missing component, a link or a file on the way: the entry is not where the ID says.
HRESULT WalkError(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? kNotFound : HresultFromErrno(error);
}


// File-system names are bytes; show them as UTF-16, with U+FFFD for each byte that is not
// UTF-8 (a name that is WTF-8 as a whole keeps its lone surrogates).
std::u16string NameFromFs(const std::string& name) {
    std::u16string out;
    if (Utf16FromWtf8(name.c_str(), &out)) return out;
    out.clear();
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0xFFFD;
        const size_t n = DecodeUtf8(name.data(), name.size(), i, kPathSurrogates, &cp);
        AppendUtf16(out, cp);
        i += n ? n : 1;
    }
    return out;
}

// A name a host gives: one path component that stays in its directory, in UTF-8.
HRESULT NameToFs(const std::u16string& name, std::string* out) {
    if (name.empty() || name == u"." || name == u"..") return kInvalidName;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == 0) return kInvalidName;
    out->clear();  // a lone surrogate cannot be stored as a file name
    if (!AppendUtf8(*out, name.data(), name.size(), kPathSurrogates)) return kInvalidName;
    if (out->rfind(kTempPrefix, 0) == 0) return kInvalidName;
    return S_OK;
}

bool Hidden(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
           std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) == 0;
}

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

void Split(const std::string& path, std::string* dir, std::string* name) {
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Under(const std::string& path, const std::string& top) {
    return path == top ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

void AppendHex(std::u16string& out, uint64_t value) {
    char digits[20];
    int n = std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    out.append(digits, digits + n);
}

// An entry's ID: "f", its inode and birth time in hexadecimal, and its path under the directory,
// where '%', control characters and bytes that are not UTF-8 are written %XX:
//   f8a3c1.1887d8e2c4f1a9b0:DCIM/Camera/IMG_0001.JPG
// It names the same entry in every process while the entry keeps its path, and no entry that
// later takes that path.
std::u16string MakeId(const std::string& path, const Identity& identity) {
    std::u16string id = u"f";
    AppendHex(id, identity.ino);
    id += u'.';
    AppendHex(id, identity.birth);
    id += u':';
    size_t i = 0;
    while (i < path.size()) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(path.data(), path.size(), i, kPathSurrogates, &cp);
        if (len == 0 || cp < 0x20 || cp == 0x7F || cp == '%') {
            static const char kHex[] = "0123456789ABCDEF";
            auto byte = static_cast<unsigned char>(path[i]);
            id += u'%';
            id += static_cast<char16_t>(kHex[byte >> 4]);
            id += static_cast<char16_t>(kHex[byte & 15]);
            ++i;
            continue;
        }
        AppendUtf16(id, cp);
        i += len;
    }
    return id;
}

bool ParseHex(const std::u16string& text, size_t* at, char16_t end, uint64_t* out) {
    size_t start = *at;
    *out = 0;
    while (*at < text.size() && text[*at] != end) {
        char16_t c = text[*at];
        int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
        if (digit < 0 || *at - start >= 16) return false;
        *out = (*out << 4) | static_cast<uint64_t>(digit);
        ++*at;
    }
    if (*at == start || *at >= text.size()) return false;
    ++*at;  // the separator
    return true;
}

// The path and identity an ID holds; false for anything MakeId would not have made, and for a
// path that could leave the directory or name a temporary file.
bool ParseId(const std::u16string& id, std::string* path, Identity* identity) {
    size_t at = 1;
    if (id.empty() || id[0] != u'f' || !ParseHex(id, &at, u'.', &identity->ino) ||
        !ParseHex(id, &at, u':', &identity->birth))
        return false;
    std::u16string text = id.substr(at);
    path->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'%') {
            auto hex = [](char16_t h) { return h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10 : -1; };
            if (i + 2 >= text.size()) return false;
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            path->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            // Up to the next escape, as UTF-8; a lone surrogate names no file.
            size_t end = std::min(text.find(u'%', i), text.size());
            if (!AppendUtf8(*path, text.data() + i, end - i, kPathSurrogates)) return false;
            i = end - 1;
        }
    }
    size_t start = 0;
    while (start <= path->size()) {
        size_t end = path->find('/', start);
        if (end == std::string::npos) end = path->size();
        std::string component = path->substr(start, end - start);
        if (component.empty() || component == "." || component == ".." || component.rfind(kTempPrefix, 0) == 0)
            return false;
        start = end + 1;
    }
    return MakeId(*path, *identity) == id;  // one ID per entry
}

int RenameNoReplace(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
}

// Removes a directory and what it holds; links inside are removed, never followed.
int RemoveTree(int dirFd, const char* name) {
    Fd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    int handle = fd.get();
    std::vector<std::string> names;
    {
        DirStream dir(Fd(::dup(handle)));
        if (!dir.get()) return errno;
        while (dirent* entry = ::readdir(dir.get()))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
    }
    int error = 0;
    for (const std::string& child : names) {
        struct stat st;
        if (::fstatat(handle, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        int e = S_ISDIR(st.st_mode) ? RemoveTree(handle, child.c_str())
                                     : (::unlinkat(handle, child.c_str(), 0) == 0 ? 0 : errno);
        if (e && !error) error = e;
    }
    fd.reset();
    if (error) return error;
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The bytes of one upload. The file is unnamed (or, where the file system has no unnamed
// files, hidden under a temporary name) until commit gives it its name.
class FolderSink final : public UploadSink {
public:
    FolderSink(Fd dir, Info folder, Fd file, std::string tempName)
        : dir_(std::move(dir)), folder_(folder), file_(std::move(file)), temp_(std::move(tempName)) {}
    ~FolderSink() override {
        if (!committed_ && !temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    }
    HRESULT write(const void* buffer, uint32_t count) override {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(file_.get(), static_cast<const char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == ENOSPC || errno == EDQUOT ? STG_E_MEDIUMFULL : HresultFromErrno(errno);
            done += static_cast<size_t>(n);
        }
        written_ += count;
        return S_OK;
    }
    uint64_t written() const override { return written_; }

    // The folder the upload began in.
    const Info& folder() const { return folder_; }

    // Gives the file its name in `dirFd` (the same folder as the one it began in, from a walk
    // just now), never over an existing entry: an errno, 0 on success.
    int commit(int dirFd, const std::string& name) {
        int error = temp_.empty() ? LinkUnnamed(dirFd, name.c_str()) : RenameNoReplace(dirFd, temp_.c_str(), name.c_str());
        if (error == 0) committed_ = true;
        return error;
    }

private:
    int LinkUnnamed(int dirFd, const char* name) {
        if (::linkat(file_.get(), "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        // Without the capability AT_EMPTY_PATH needs, the descriptor's /proc link serves.
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file_.get());
        return ::linkat(AT_FDCWD, proc, dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    Fd dir_;
    Info folder_;
    Fd file_;
    std::string temp_;  // empty for an unnamed file
    uint64_t written_ = 0;
    bool committed_ = false;
};

// The folder of one enumeration, held while the enumeration lives, so that each property
// request on its children is one stat relative to it.
struct Listing {
    Fd dir;
    std::string path;   // where the folder is
    std::string shown;  // the path its children's IDs hold (where it was before renames)
    std::u16string id;
};

// An entry an ID names, found by a walk just now and checked against the ID.
struct Located {
    Fd dir;  // the folder that holds the entry; none for the storage
    std::string path, name;
    Info info;
};

// An entry as its properties tell of it: where it is, what a stat says, its folder's ID.
struct Described {
    std::string path, name;
    Info info;
    std::u16string parentId;
};

// The device object and the storage: functional objects without data.
void FunctionalObject(const std::u16string& id, const std::u16string& parentId, const std::u16string& name,
                      ObjectProps* out) {
    out->parentId = parentId;
    out->name = name;
    out->persistentUniqueId = id;
    out->contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
    out->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
}

// A folder or a file: its names are the entry's, its persistent ID the path.
void EntryProps(const Described& entry, ObjectProps* out) {
    out->parentId = entry.parentId;
    out->name = NameFromFs(entry.name);
    out->originalFileName = out->name;
    out->persistentUniqueId = NameFromFs(entry.path);
    if (entry.info.isDir()) {
        out->contentType = WPD_CONTENT_TYPE_FOLDER;
        out->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    } else {
        out->contentType = WPD_CONTENT_TYPE_DOCUMENT;
        out->format = WPD_OBJECT_FORMAT_TEXT;
        out->size = entry.info.size;
    }
    out->dateModified = LocalDate(entry.info.modified);
    out->dateCreated = LocalDate(entry.info.born);
}

class FolderStore final : public Store {
public:
    FolderStore(Fd root, std::u16string storageName) : root_(std::move(root)), storageName_(std::move(storageName)) {}

    bool exists(const std::u16string& id) override {
        if (id == kDeviceObjectId) return true;
        Located entry;
        return SUCCEEDED(locate(id, &entry));
    }

    HRESULT children(const std::u16string& parentId, std::vector<std::u16string>* out,
                     std::shared_ptr<void>* hold) override {
        out->clear();
        if (parentId == kDeviceObjectId) {
            out->push_back(kStorageId);
            return S_OK;
        }
        Located parent;
        HRESULT hr = locate(parentId, &parent);
        if (FAILED(hr)) return hr;
        if (!parent.info.isDir()) return S_OK;  // a file has no children
        auto listing = std::make_shared<Listing>();
        if (FAILED(hr = openFolder(parent, &listing->dir))) return hr;
        std::vector<std::pair<std::string, Identity>> found;
        {
            DirStream dir(Fd(::dup(listing->dir.get())));
            if (!dir.get()) return HresultFromErrno(errno);
            while (dirent* entry = ::readdir(dir.get())) {
                if (Hidden(entry->d_name)) continue;
                if (entry->d_type != DT_DIR && entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
                Info child;
                if (StatAt(listing->dir.get(), entry->d_name, &child) != 0) continue;
                if (child.isDir() || child.isFile()) found.emplace_back(entry->d_name, child.identity);
            }
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        dropStale(parent.path);
        for (const auto& [name, identity] : found)
            out->push_back(MakeId(idPath(Join(parent.path, name), identity), identity));
        listing->path = parent.path;
        listing->shown = idPath(parent.path, parent.info.identity);
        listing->id = parentId;
        listing_ = listing;
        if (hold) *hold = std::move(listing);
        return S_OK;
    }

    HRESULT properties(const std::u16string& id, ObjectProps* out) override {
        *out = ObjectProps{};
        if (id == kDeviceObjectId) {
            FunctionalObject(kDeviceObjectId, u"", kDeviceObjectId, out);
            return S_OK;
        }
        if (id == kStorageId) {
            FunctionalObject(kStorageId, kDeviceObjectId, storageName_, out);
            return S_OK;
        }
        Described entry;
        HRESULT hr = describeEntry(id, &entry);
        if (FAILED(hr)) return hr;
        EntryProps(entry, out);
        return S_OK;
    }

    HRESULT openRead(const std::u16string& id, std::unique_ptr<ReadSource>* out) override {
        if (id == kDeviceObjectId || id == kStorageId) return kNotSupported;
        Located entry;
        HRESULT hr = locate(id, &entry);
        if (FAILED(hr)) return hr;
        if (entry.info.isDir()) return kNotSupported;
        // Non-blocking, so that a FIFO put there behind our back cannot hang the open.
        Fd file(::openat(entry.dir.get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) return WalkError(errno);
        Info opened;
        if (int error = StatAt(file.get(), "", &opened)) return HresultFromErrno(error);
        if (!opened.sameObject(entry.info) || !opened.isFile()) return kNotFound;
        ::fcntl(file.get(), F_SETFL, 0);
        *out = NewFileSource(std::move(file));
        return S_OK;
    }

    HRESULT createFolder(const CreateRequest& request, std::u16string* newId) override {
        Located parent;
        std::string name;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        if (::mkdirat(dirFd.get(), name.c_str(), 0777) != 0) return HresultFromErrno(errno);
        return newEntryId(dirFd.get(), Join(parent.path, name), newId);
    }

    HRESULT beginUpload(const CreateRequest& request, std::unique_ptr<UploadSink>* out) override {
        Located parent;
        std::string name, temp;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        Info folder;
        if (int error = StatAt(dirFd.get(), "", &folder)) return HresultFromErrno(error);
        Fd file(::openat(dirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (!file && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            char named[64];
            std::snprintf(named, sizeof named, "%s%ld-%llu.tmp", kTempPrefix, static_cast<long>(::getpid()),
                          static_cast<unsigned long long>(nextTemp_++));
            temp = named;
            file = Fd(::openat(dirFd.get(), named, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        }
        if (!file) return HresultFromErrno(errno);
        *out = std::make_unique<FolderSink>(std::move(dirFd), folder, std::move(file), std::move(temp));
        return S_OK;
    }

    HRESULT commitUpload(const CreateRequest& request, UploadSink& sink, std::u16string* newId) override {
        auto* folderSink = dynamic_cast<FolderSink*>(&sink);
        if (!folderSink) return E_UNEXPECTED;
        Located parent;
        std::string name;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        // The folder the parent ID names inside the tree now must be the one the upload began
        // in: one moved out and replaced by another of the same name is not it.
        Info folder;
        if (int error = StatAt(dirFd.get(), "", &folder)) return HresultFromErrno(error);
        if (!folder.sameObject(folderSink->folder())) return kNotFound;
        if (int error = folderSink->commit(dirFd.get(), name)) return HresultFromErrno(error);
        return newEntryId(dirFd.get(), Join(parent.path, name), newId);
    }

    HRESULT setValues(const std::u16string& id, const std::vector<ValueEntry>& entries,
                      std::vector<HRESULT>* results) override {
        if (!exists(id)) return kNotFound;
        bool entry = id != kDeviceObjectId && id != kStorageId;
        // One rename by the upload's rule: the file name, else the name.
        const ValueEntry* chosen = nullptr;
        for (const ValueEntry& e : entries)
            if (IsKey(e.key, WPD_OBJECT_ORIGINAL_FILE_NAME) || (!chosen && IsKey(e.key, WPD_OBJECT_NAME))) chosen = &e;
        HRESULT renamed = chosen && entry ? rename(id, chosen->value.get()) : E_ACCESSDENIED;
        results->clear();
        for (const ValueEntry& e : entries) {
            HRESULT hr = IsNameKey(e.key) ? renamed : IsObjectKey(e.key) ? E_ACCESSDENIED : kNotSupported;
            if (IsNameKey(e.key) && &e != chosen && SUCCEEDED(renamed)) hr = VariantExpect(e.value.get(), VT_LPWSTR);
            results->push_back(hr);
        }
        return S_OK;
    }

    HRESULT deleteProperties(const std::u16string& id, const std::vector<PROPERTYKEY>&) override {
        return exists(id) ? E_ACCESSDENIED : kNotFound;  // names are the entries' own
    }

    HRESULT remove(const std::u16string& id, bool recursive) override {
        if (id == kDeviceObjectId || id == kStorageId) return kInvalidOperation;
        Located entry;
        HRESULT hr = locate(id, &entry);
        if (FAILED(hr)) return hr;
        int error = 0;
        if (!entry.info.isDir())
            error = ::unlinkat(entry.dir.get(), entry.name.c_str(), 0) == 0 ? 0 : errno;
        else if (recursive)
            error = RemoveTree(entry.dir.get(), entry.name.c_str());
        else
            error = ::unlinkat(entry.dir.get(), entry.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        if (error == EEXIST) error = ENOTEMPTY;
        if (error) return HresultFromErrno(error);
        forget(entry.path);
        return S_OK;
    }

    int64_t dataSize(const std::u16string& id) override {
        if (id == kDeviceObjectId || id == kStorageId) return 0;
        Located entry;
        if (FAILED(locate(id, &entry))) return -1;
        return entry.info.isFile() ? static_cast<int64_t>(entry.info.size) : 0;
    }

private:
    static inline const std::u16string kStorageId = u"s1";

    // A rename made through the device: IDs made before it still name the entry (and what a
    // folder holds) at its new place.
    struct Moved {
        std::string from, to;
        Identity identity;  // of the renamed entry
    };

    // The ID of the folder at `dir`, whose handle from a walk is `dirFd`.
    // The entry an ID names, for its properties: a child of the folder being enumerated by one
    // stat relative to its handle, else by a walk.
    HRESULT describeEntry(const std::u16string& id, Described* out) {
        std::string dir;
        Identity identity;
        if (!ParseId(id, &out->path, &identity)) return kNotFound;
        Split(out->path, &dir, &out->name);
        auto listing = listing_.lock();
        bool listed = listing && listing->shown == dir &&
                      StatAt(listing->dir.get(), out->name.c_str(), &out->info) == 0 &&
                      out->info.identity == identity && (out->info.isDir() || out->info.isFile());
        if (listed) {
            out->parentId = listing->id;
            out->path = Join(listing->path, out->name);
            return S_OK;
        }
        Located entry;
        HRESULT hr = locate(id, &entry);
        if (FAILED(hr)) return hr;
        out->path = entry.path;
        out->info = entry.info;
        Split(out->path, &dir, &out->name);
        return folderId(dir, entry.dir.get(), &out->parentId);
    }

    HRESULT folderId(const std::string& dir, int dirFd, std::u16string* out) {
        if (dir.empty()) {
            *out = kStorageId;
            return S_OK;
        }
        Info info;
        if (int error = StatAt(dirFd, "", &info)) return HresultFromErrno(error);
        dropStale(dir);
        *out = MakeId(idPath(dir, info.identity), info.identity);
        return S_OK;
    }

    HRESULT newEntryId(int dirFd, const std::string& path, std::u16string* out) {
        std::string dir, name;
        Split(path, &dir, &name);
        Info info;
        if (int error = StatAt(dirFd, name.c_str(), &info)) return HresultFromErrno(error);
        dropStale(dir);
        *out = MakeId(idPath(path, info.identity), info.identity);
        return S_OK;
    }

    // The path an ID holds for the entry at `path`: where it was before the renames made
    // through the device, so that an entry keeps its ID, and what is made in a renamed folder
    // gets an ID of the same form as what was there before. An entry that took the place of a
    // renamed one is not it. The renames of the folders on the way are checked (dropStale).
    std::string idPath(std::string path, const Identity& identity) const {
        for (auto m = moved_.rbegin(); m != moved_.rend(); ++m) {
            if (!Under(path, m->to) || (path == m->to && identity != m->identity)) continue;
            path = m->from + path.substr(m->to.size());
        }
        return path;
    }

    // Drops the renames of folders at or above `path` whose entry is no longer where they took
    // it, so that what now stands there gets IDs of its own.
    void dropStale(const std::string& path) {
        for (size_t i = moved_.size(); i-- > 0;) {
            std::string now = renamed(moved_[i].to, i + 1);
            Located at;
            if (Under(path, now) && locateAt(now, moved_[i].identity, &at) == kNotFound)
                moved_.erase(moved_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // Where the renames made through the device took `path`, applied in their order from the
    // `first`.
    std::string renamed(std::string path, size_t first = 0) const {
        for (size_t i = first; i < moved_.size(); ++i)
            if (Under(path, moved_[i].from)) path = moved_[i].to + path.substr(moved_[i].from.size());
        return path;
    }

    // Walks down from the root to the folder at `path`, one directory at a time, following no
    // link.
    HRESULT walk(const std::string& path, Fd* out) const {
        Fd fd;
        int at = root_.get();
        size_t start = 0;
        do {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            std::string component = start == end ? std::string(".") : path.substr(start, end - start);
            Fd next(::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return WalkError(errno);
            fd = std::move(next);
            at = fd.get();
            start = end + 1;
        } while (start < path.size());
        *out = std::move(fd);
        return S_OK;
    }

    // The entry an ID names, by a walk from the root just now: at the path the ID holds, or
    // where a rename through the device took it; kNotFound when no entry there is the one the
    // ID was given to.
    HRESULT locate(const std::u16string& id, Located* out) const {
        if (id == kStorageId) {
            out->path.clear();
            out->name.clear();
            out->dir.reset();
            int error = StatAt(root_.get(), "", &out->info);
            return error ? HresultFromErrno(error) : S_OK;
        }
        std::string path;
        Identity identity;
        if (!ParseId(id, &path, &identity)) return kNotFound;
        HRESULT hr = locateAt(path, identity, out);
        if (hr == kNotFound && !moved_.empty()) {
            std::string now = renamed(path);
            if (now != path) hr = locateAt(now, identity, out);
        }
        return hr;
    }

    HRESULT locateAt(const std::string& path, const Identity& identity, Located* out) const {
        out->path = path;
        std::string dir;
        Split(out->path, &dir, &out->name);
        HRESULT hr = walk(dir, &out->dir);
        if (FAILED(hr)) return hr;
        if (int error = StatAt(out->dir.get(), out->name.c_str(), &out->info)) return WalkError(error);
        if (out->info.identity != identity) return kNotFound;
        return out->info.isDir() || out->info.isFile() ? S_OK : kNotFound;
    }

    // A handle of the located folder itself, checked to be the entry the walk found.
    HRESULT openFolder(const Located& folder, Fd* out) const {
        if (folder.path.empty()) return walk(std::string(), out);
        Fd fd(::openat(folder.dir.get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return WalkError(errno);
        Info opened;
        if (int error = StatAt(fd.get(), "", &opened)) return HresultFromErrno(error);
        if (!opened.sameObject(folder.info)) return kNotFound;
        *out = std::move(fd);
        return S_OK;
    }

    // The folder a creation goes into, opened just now, and the checked name of the new entry.
    HRESULT target(const CreateRequest& request, Located* parent, std::string* name, Fd* dirFd) {
        if (request.parentId == kDeviceObjectId) return E_INVALIDARG;  // objects live in the storage
        HRESULT hr = locate(request.parentId, parent);
        if (FAILED(hr)) return hr;
        if (!parent->info.isDir()) return E_INVALIDARG;
        auto wanted = EffectiveName(request.props);
        if (!wanted) return E_INVALIDARG;
        if (FAILED(hr = NameToFs(*wanted, name))) return hr;
        return openFolder(*parent, dirFd);
    }

    HRESULT rename(const std::u16string& id, const PROPVARIANT& value) {
        std::u16string wanted;
        HRESULT hr = VariantString(value, &wanted);
        if (FAILED(hr)) return hr;
        std::string newName;
        if (FAILED(hr = NameToFs(wanted, &newName))) return hr;
        Located entry;
        if (FAILED(hr = locate(id, &entry))) return hr;
        if (newName == entry.name) return S_OK;
        int error = RenameNoReplace(entry.dir.get(), entry.name.c_str(), newName.c_str());
        if (error) return HresultFromErrno(error);
        std::string dir, name;
        Split(entry.path, &dir, &name);
        moved(entry.path, Join(dir, newName), entry.info.identity);
        return S_OK;
    }

    // Keeps the IDs of a renamed entry and of what it holds.
    void moved(const std::string& from, const std::string& to, const Identity& identity) {
        moved_.push_back(Moved{from, to, identity});
        prune(kPrunePerChange);
        listing_.reset();  // its path may be another folder's now
    }

    // After a removal through the device: renames of what it held go with the next checks.
    void forget(const std::string&) {
        prune(kPrunePerChange);
        listing_.reset();
    }

    // Checks a few renames, in turn, for an entry that is no longer where the renames took it
    // (removed, or changed behind the device's back): the IDs it kept name nothing now, and the
    // table does not keep it.
    void prune(size_t count) {
        for (size_t n = 0; n < count && !moved_.empty(); ++n) {
            size_t i = nextPrune_++ % moved_.size();
            Located at;
            if (locateAt(renamed(moved_[i].to, i + 1), moved_[i].identity, &at) == kNotFound)
                moved_.erase(moved_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    static constexpr size_t kPrunePerChange = 4;

    Fd root_;
    std::u16string storageName_;
    std::vector<Moved> moved_;
    size_t nextPrune_ = 0;
    std::weak_ptr<Listing> listing_;  // the folder of the last enumeration, while it lives
    uint64_t nextTemp_ = 1;
};

}  // namespace

std::unique_ptr<Store> NewFolderStore(const std::string& directory, std::string* reason) {
    Fd root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        *reason = "cannot open the directory \"" + directory + "\": " + std::strerror(errno);
        return nullptr;
    }
    std::string trimmed = directory;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string base = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
    if (base.empty() || base == "." || base == ".." || base == "/") base = "Storage";
    return std::make_unique<FolderStore>(std::move(root), NameFromFs(base));
}

}  // namespace sim::service
