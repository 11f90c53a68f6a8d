// A host directory shown as a device with one storage. Object IDs are opaque keys into this
// store's table of paths; every path is reached by walking down from the directory that was
// attached, one component at a time and never through a symbolic link, so that no ID and no
// name from a host can reach a file outside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "tree_store.h"

namespace sim::service {
namespace {

// Uploads write here until Commit; such entries are never listed.
constexpr const char kTempPrefix[] = ".qelsim-upload-";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// File-system names are bytes; show them as UTF-16, with U+FFFD for what is not UTF-8.
std::u16string NameFromFs(const std::string& name) {
    std::u16string out;
    if (Utf16FromWtf8(name.c_str(), &out)) return out;
    out.clear();
    size_t i = 0;
    while (i < name.size()) {
        auto c = static_cast<unsigned char>(name[i]);
        uint32_t cp = 0xFFFD;
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= name.size();
        if (ok) {
            cp = len == 1 ? c : c & (0x7F >> len);
            for (size_t k = 1; k < len && ok; ++k) {
                auto cc = static_cast<unsigned char>(name[i + k]);
                ok = (cc & 0xC0) == 0x80;
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// A name a host gives: one path component that stays in its directory, in UTF-8.
HRESULT NameToFs(const std::u16string& name, std::string* out) {
    if (name.empty() || name == u"." || name == u"..") return kInvalidName;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c == u'/' || c == u'\\' || c == 0) return kInvalidName;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return kInvalidName;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return kInvalidName;  // a lone surrogate cannot be stored as a file name
        }
    }
    *out = Wtf8FromUtf16(name);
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

// Links the finished temporary file under its name, never over an existing entry.
int LinkNoReplace(int dirFd, const char* from, const char* to) {
    if (::linkat(dirFd, from, dirFd, to, 0) == 0) return ::unlinkat(dirFd, from, 0) == 0 ? 0 : errno;
    int error = errno;
    if (error == EEXIST) return EEXIST;
    // File systems without hard links.
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
    return errno == EINVAL || errno == ENOSYS ? error : errno;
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
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string& child : names) {
        struct stat st;
        if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        int e = S_ISDIR(st.st_mode) ? RemoveTree(fd, child.c_str())
                                     : (::unlinkat(fd, child.c_str(), 0) == 0 ? 0 : errno);
        if (e && !error) error = e;
    }
    ::closedir(dir);
    if (error) return error;
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

class FolderSink final : public UploadSink {
public:
    FolderSink(Fd dir, std::string tempName, Fd file)
        : dir_(std::move(dir)), temp_(std::move(tempName)), file_(std::move(file)) {}
    ~FolderSink() override {
        file_.reset();
        if (!committed_) ::unlinkat(dir_.get(), temp_.c_str(), 0);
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

    // Moves the file into place under `name`: an errno, 0 on success.
    int commit(const std::string& name) {
        int error = LinkNoReplace(dir_.get(), temp_.c_str(), name.c_str());
        if (error == 0) committed_ = true;
        return error;
    }

private:
    Fd dir_;
    std::string temp_;
    Fd file_;
    uint64_t written_ = 0;
    bool committed_ = false;
};

class FolderStore final : public Store {
public:
    FolderStore(Fd root, std::u16string storageName) : root_(std::move(root)), storageName_(std::move(storageName)) {
        pathById_.emplace(kStorageId, std::string());
        idByPath_.emplace(std::string(), kStorageId);
    }

    bool exists(const std::u16string& id) override {
        if (id == kDeviceObjectId || id == kStorageId) return true;
        std::string path;
        struct stat st;
        return pathOf(id, &path) && SUCCEEDED(statEntry(path, &st));
    }

    HRESULT children(const std::u16string& parentId, std::vector<std::u16string>* out) override {
        out->clear();
        if (parentId == kDeviceObjectId) {
            out->push_back(kStorageId);
            return S_OK;
        }
        std::string path;
        if (!pathOf(parentId, &path)) return kNotFound;
        struct stat st;
        HRESULT hr = statEntry(path, &st);
        if (FAILED(hr)) return hr;
        if (!S_ISDIR(st.st_mode)) return S_OK;  // a file has no children
        Fd dirFd;
        hr = openDir(path, &dirFd);
        if (FAILED(hr)) return hr;
        DIR* dir = ::fdopendir(dirFd.get());
        if (!dir) return HresultFromErrno(errno);
        dirFd.release();
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            if (Hidden(entry->d_name)) continue;
            struct stat child;
            if (::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(child.st_mode) || S_ISREG(child.st_mode)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) out->push_back(idFor(Join(path, name)));
        return S_OK;
    }

    HRESULT properties(const std::u16string& id, ObjectProps* out) override {
        *out = ObjectProps{};
        if (id == kDeviceObjectId) {
            out->parentId = u"";
            out->name = kDeviceObjectId;
            out->persistentUniqueId = kDeviceObjectId;
            out->contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
            out->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
            return S_OK;
        }
        if (id == kStorageId) {
            out->parentId = kDeviceObjectId;
            out->name = storageName_;
            out->persistentUniqueId = kStorageId;
            out->contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
            out->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
            return S_OK;
        }
        std::string path;
        if (!pathOf(id, &path)) return kNotFound;
        struct stat st;
        HRESULT hr = statEntry(path, &st);
        if (FAILED(hr)) return hr;
        std::string dir, name;
        Split(path, &dir, &name);
        out->parentId = idFor(dir);
        out->name = NameFromFs(name);
        out->originalFileName = out->name;
        out->persistentUniqueId = NameFromFs(path);
        if (S_ISDIR(st.st_mode)) {
            out->contentType = WPD_CONTENT_TYPE_FOLDER;
            out->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
        } else {
            out->contentType = WPD_CONTENT_TYPE_DOCUMENT;
            out->format = WPD_OBJECT_FORMAT_TEXT;
            out->size = static_cast<uint64_t>(st.st_size);
        }
        return S_OK;
    }

    HRESULT openRead(const std::u16string& id, std::unique_ptr<ReadSource>* out) override {
        if (id == kDeviceObjectId || id == kStorageId) return kNotSupported;
        std::string path, dir, name;
        if (!pathOf(id, &path)) return kNotFound;
        Split(path, &dir, &name);
        Fd dirFd;
        HRESULT hr = openDir(dir, &dirFd);
        if (FAILED(hr)) return hr;
        // Non-blocking, so that a FIFO put there behind our back cannot hang the open.
        Fd file(::openat(dirFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) return errno == ELOOP ? kNotFound : HresultFromErrno(errno);
        struct stat st;
        if (::fstat(file.get(), &st) != 0) return HresultFromErrno(errno);
        if (S_ISDIR(st.st_mode)) return kNotSupported;
        if (!S_ISREG(st.st_mode)) return kNotFound;
        ::fcntl(file.get(), F_SETFL, 0);
        *out = NewFileSource(file.release());
        return S_OK;
    }

    HRESULT createFolder(const CreateRequest& request, std::u16string* newId) override {
        std::string parent, name;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        if (::mkdirat(dirFd.get(), name.c_str(), 0777) != 0) return HresultFromErrno(errno);
        *newId = idFor(Join(parent, name));
        return S_OK;
    }

    HRESULT beginUpload(const CreateRequest& request, std::unique_ptr<UploadSink>* out) override {
        std::string parent, name;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        char temp[64];
        std::snprintf(temp, sizeof temp, "%s%ld-%llu.tmp", kTempPrefix, static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(nextTemp_++));
        Fd file(::openat(dirFd.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) return HresultFromErrno(errno);
        *out = std::make_unique<FolderSink>(std::move(dirFd), temp, std::move(file));
        return S_OK;
    }

    HRESULT commitUpload(const CreateRequest& request, UploadSink& sink, std::u16string* newId) override {
        auto* folderSink = dynamic_cast<FolderSink*>(&sink);
        if (!folderSink) return E_UNEXPECTED;
        std::string parent, name;
        Fd dirFd;
        HRESULT hr = target(request, &parent, &name, &dirFd);
        if (FAILED(hr)) return hr;
        int error = folderSink->commit(name);
        if (error) return HresultFromErrno(error);
        *newId = idFor(Join(parent, name));
        return S_OK;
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
        std::string path, dir, name;
        if (!pathOf(id, &path)) return kNotFound;
        struct stat st;
        HRESULT hr = statEntry(path, &st);
        if (FAILED(hr)) return hr;
        Split(path, &dir, &name);
        Fd dirFd;
        hr = openDir(dir, &dirFd);
        if (FAILED(hr)) return hr;
        int error = 0;
        if (!S_ISDIR(st.st_mode))
            error = ::unlinkat(dirFd.get(), name.c_str(), 0) == 0 ? 0 : errno;
        else if (recursive)
            error = RemoveTree(dirFd.get(), name.c_str());
        else
            error = ::unlinkat(dirFd.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        if (error == EEXIST) error = ENOTEMPTY;
        return error ? HresultFromErrno(error) : S_OK;
    }

    int64_t dataSize(const std::u16string& id) override {
        if (id == kDeviceObjectId || id == kStorageId) return 0;
        std::string path;
        struct stat st;
        if (!pathOf(id, &path) || FAILED(statEntry(path, &st))) return -1;
        return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    }

private:
    static inline const std::u16string kStorageId = u"s1";

    bool pathOf(const std::u16string& id, std::string* path) const {
        auto it = pathById_.find(id);
        if (it == pathById_.end()) return false;
        *path = it->second;
        return true;
    }

    std::u16string idFor(const std::string& path) {
        auto it = idByPath_.find(path);
        if (it != idByPath_.end()) return it->second;
        std::u16string id = u"f" + Ascii16(std::to_string(nextId_++));
        pathById_.emplace(id, path);
        idByPath_.emplace(path, id);
        return id;
    }

    // Walks down from the root, one directory at a time, following no link.
    HRESULT openDir(const std::string& path, Fd* out) const {
        Fd fd(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return HresultFromErrno(errno);
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            std::string component = path.substr(start, end - start);
            Fd next(::openat(fd.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return errno == ELOOP || errno == ENOTDIR ? kNotFound : HresultFromErrno(errno);
            fd = std::move(next);
            start = end + 1;
        }
        *out = std::move(fd);
        return S_OK;
    }

    // The entry itself, never what a link points to; only files and folders exist here.
    HRESULT statEntry(const std::string& path, struct stat* st) const {
        if (path.empty()) return ::fstat(root_.get(), st) == 0 ? S_OK : HresultFromErrno(errno);
        std::string dir, name;
        Split(path, &dir, &name);
        Fd dirFd;
        HRESULT hr = openDir(dir, &dirFd);
        if (FAILED(hr)) return hr;
        if (::fstatat(dirFd.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return HresultFromErrno(errno);
        return S_ISDIR(st->st_mode) || S_ISREG(st->st_mode) ? S_OK : kNotFound;
    }

    // The folder a creation goes into and the checked name of the new entry.
    HRESULT target(const CreateRequest& request, std::string* parent, std::string* name, Fd* dirFd) {
        if (request.parentId == kDeviceObjectId) return E_INVALIDARG;  // objects live in the storage
        if (!pathOf(request.parentId, parent)) return kNotFound;
        struct stat st;
        HRESULT hr = statEntry(*parent, &st);
        if (FAILED(hr)) return hr;
        if (!S_ISDIR(st.st_mode)) return E_INVALIDARG;
        auto wanted = EffectiveName(request.props);
        if (!wanted) return E_INVALIDARG;
        hr = NameToFs(*wanted, name);
        if (FAILED(hr)) return hr;
        return openDir(*parent, dirFd);
    }

    HRESULT rename(const std::u16string& id, const PROPVARIANT& value) {
        std::u16string wanted;
        HRESULT hr = VariantString(value, &wanted);
        if (FAILED(hr)) return hr;
        std::string newName, path, dir, name;
        hr = NameToFs(wanted, &newName);
        if (FAILED(hr)) return hr;
        if (!pathOf(id, &path)) return kNotFound;
        Split(path, &dir, &name);
        if (newName == name) return S_OK;
        Fd dirFd;
        hr = openDir(dir, &dirFd);
        if (FAILED(hr)) return hr;
        struct stat st;
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HresultFromErrno(errno);
        int error = RenameNoReplace(dirFd.get(), name.c_str(), newName.c_str());
        if (error) return HresultFromErrno(error);
        move(path, Join(dir, newName));
        return S_OK;
    }

    // Keeps every ID on its entry after a rename; IDs of what was gone at the new place go.
    void move(const std::string& from, const std::string& to) {
        auto under = [](const std::string& path, const std::string& top) {
            return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                                   path[top.size()] == '/');
        };
        for (auto it = pathById_.begin(); it != pathById_.end();)
            it = under(it->second, to) ? pathById_.erase(it) : std::next(it);
        for (auto& [id, path] : pathById_)
            if (under(path, from)) path = to + path.substr(from.size());
        idByPath_.clear();
        for (const auto& [id, path] : pathById_) idByPath_.emplace(path, id);
    }

    Fd root_;
    std::u16string storageName_;
    std::unordered_map<std::u16string, std::string> pathById_;
    std::unordered_map<std::string, std::u16string> idByPath_;
    uint64_t nextId_ = 1;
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
