// The in-memory object tree of scenario and demo devices, and the data sources they read from.
#include "tree_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../core/text.h"
#include "collections.h"

namespace sim::service {

// ---------------------------------------------------------------------------------------------
// Data sources.
namespace {

// Holds the bytes through a shared pointer to const data, so an open reader keeps them alive even
// after the tree node they came from is erased. A null pointer stands for an empty object.
class BytesSource final : public ReadSource {
public:
    explicit BytesSource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    uint64_t length() const override { return bytes_ ? bytes_->size() : 0; }
    HRESULT read(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override {
        uint64_t size = length();
        // The offset test comes first because size - offset is unsigned and would wrap past the
        // end. With 10 bytes, offset 8 and count 5 this gives 2; from offset 10 on it gives 0,
        // which is a successful read at the end of the data.
        uint64_t n = offset >= size ? 0 : std::min<uint64_t>(count, size - offset);
        if (n) std::memcpy(buffer, bytes_->data() + offset, n);
        *got = static_cast<uint32_t>(n);
        return S_OK;
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// The content is made by FillPattern for just the range asked for, so a pattern object needs no
// storage whatever its length.
class PatternSource final : public ReadSource {
public:
    explicit PatternSource(uint64_t length) : length_(length) {}
    uint64_t length() const override { return length_; }
    HRESULT read(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override {
        uint64_t n = offset >= length_ ? 0 : std::min<uint64_t>(count, length_ - offset);
        FillPattern(offset, static_cast<uint8_t*>(buffer), n);
        *got = static_cast<uint32_t>(n);
        return S_OK;
    }

private:
    uint64_t length_;
};

// Host files through the C runtime's descriptors. Windows has no pread: a read there seeks
// first (every read runs under the world lock), and the file is opened in binary mode.
#if defined(_WIN32)
Fd OpenHostFile(const std::string& path) {
    // errno is set by hand when the path cannot be converted, because openRead turns errno into
    // its result and would otherwise report a stale value.
    std::u16string wide;
    if (!Utf16FromWtf8(path.c_str(), &wide)) {
        errno = EILSEQ;
        return Fd();
    }
    // In text mode the runtime would translate line ends, and offsets would no longer match the
    // bytes of the file.
    return Fd(::_wopen(reinterpret_cast<const wchar_t*>(wide.c_str()), _O_RDONLY | _O_BINARY));
}
uint64_t HostFileLength(int fd) {
    struct _stati64 st;
    return ::_fstati64(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
long long ReadHostFile(int fd, void* buffer, size_t count, uint64_t offset) {
    if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    // The narrowing loses nothing: the count comes from the uint32_t that FileSource::read was
    // given.
    return ::_read(fd, buffer, static_cast<unsigned>(count));
}
#else
// Only a regular file, and without waiting for the other end of a FIFO put in its place.
Fd OpenHostFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd) return fd;
    // Clearing the status flags takes O_NONBLOCK off again once the file is known to be regular;
    // close-on-exec is a descriptor flag and stays set.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd.get(), F_SETFL, 0) == 0) return fd;
    fd.reset();
    // Set after the reset, since closing the descriptor may change errno. A directory or a FIFO is
    // thus reported to openRead as a missing file.
    errno = ENOENT;
    return fd;
}
uint64_t HostFileLength(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
long long ReadHostFile(int fd, void* buffer, size_t count, uint64_t offset) {
    return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}
#endif

}  // namespace

#if defined(_WIN32)
// The content is appended to what out already holds, and after a read error the part read so far
// stays there, so the text counts only when the answer is true.
bool ReadWholeHostFile(const std::string& path, std::string* out) {
    std::u16string wide;
    if (!Utf16FromWtf8(path.c_str(), &wide)) return false;
    Fd fd(::_wopen(reinterpret_cast<const wchar_t*>(wide.c_str()), _O_RDONLY | _O_BINARY));
    if (!fd) return false;
    char buffer[65536];
    int n;
    while ((n = ::_read(fd.get(), buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
    return n == 0;
}
#else
// Opened without waiting for the other end of a FIFO: one without a writer reads as empty.
bool ReadWholeHostFile(const std::string& path, std::string* out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    // Back to blocking mode, so that reading a FIFO whose writer has sent nothing yet waits for
    // data instead of failing with EAGAIN.
    bool ok = ::fcntl(fd.get(), F_SETFL, 0) == 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal may interrupt the read before data arrives; that is no error, and the same read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
    return ok;
}
#endif

namespace {

// Owns the descriptor and closes it with the reader. The length is asked of the host on each call,
// so it follows a file that grows or shrinks while open.
class FileSource final : public ReadSource {
public:
    explicit FileSource(Fd fd) : fd_(std::move(fd)) {}
    uint64_t length() const override { return HostFileLength(fd_.get()); }
    HRESULT read(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override {
        *got = 0;
        size_t done = 0;
        // One host read may return less than was asked, so the loop goes on until the buffer is
        // full or the file ends. In a 250-byte file, 100 bytes asked at offset 200 give 50, then 0
        // at offset 250, and got becomes 50.
        while (done < count) {
            long long n = ReadHostFile(fd_.get(), static_cast<char*>(buffer) + done, count - done, offset + done);
            if (n < 0 && errno == EINTR) continue;
            // An error after some bytes were copied still fails the whole read, with got left at
            // 0.
            if (n < 0) return HresultFromErrno(errno);
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        *got = static_cast<uint32_t>(done);
        return S_OK;
    }

private:
    Fd fd_;
};

// Collects an upload in memory, outside the tree, until commitUpload takes the bytes over.
class MemorySink final : public UploadSink {
public:
    HRESULT write(const void* buffer, uint32_t count) override {
        auto* p = static_cast<const uint8_t*>(buffer);
        bytes_.insert(bytes_.end(), p, p + count);
        return S_OK;
    }
    uint64_t written() const override { return bytes_.size(); }
    // Leaves the sink empty, so written() has to be read before this is called.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

#if defined(_WIN32)
std::string HostWorkingDirectory() {
    // With a null buffer the runtime allocates one large enough for the path, which the caller
    // must free. A failure is answered as an empty string.
    wchar_t* dir = ::_wgetcwd(nullptr, 0);
    if (!dir) return std::string();
    std::u16string wide(reinterpret_cast<const char16_t*>(dir));
    std::free(dir);
    return Wtf8FromUtf16(wide);
}
#else
std::string HostWorkingDirectory() {
    char* dir = ::getcwd(nullptr, 0);
    if (!dir) return std::string();
    std::string text(dir);
    std::free(dir);
    return text;
}
#endif

std::unique_ptr<ReadSource> NewBytesSource(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    return std::make_unique<BytesSource>(std::move(bytes));
}
std::unique_ptr<ReadSource> NewPatternSource(uint64_t length) { return std::make_unique<PatternSource>(length); }
std::unique_ptr<ReadSource> NewFileSource(Fd fd) { return std::make_unique<FileSource>(std::move(fd)); }

// ---------------------------------------------------------------------------------------------
TreeStore::TreeStore() {
    // The device is the root of the tree and is there before anything is added. Its kind is what
    // later makes setValues, deleteProperties and remove refuse it.
    Node device;
    device.id = kDeviceObjectId;
    device.kind = NodeKind::Device;
    device.props.parentId = u"";
    device.props.name = kDeviceObjectId;
    device.props.persistentUniqueId = kDeviceObjectId;
    device.props.contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
    device.props.format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    nodes_.emplace(device.id, std::move(device));
}

// Parents have to be added before their children, because insert links a node only to a parent
// that is already in the tree.
void TreeStore::addNode(Node node) { insert(std::move(node)); }

Node* TreeStore::find(const std::u16string& id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// The id is copied first because the node is moved away in the same step. The parent pointer is
// used after the emplace, so the container must not move its elements when it grows. Emplace does
// not overwrite, so the id must be a new one.
Node& TreeStore::insert(Node node) {
    Node* parent = find(node.parent);
    std::u16string id = node.id;
    Node& placed = nodes_.emplace(id, std::move(node)).first->second;
    if (parent) parent->children.push_back(id);
    return placed;
}

// Without recursion: a scenario may nest objects as deep as it likes.
void TreeStore::erase(const std::u16string& id) {
    // Works through a list of ids still to be erased. The starting node is not taken out of its
    // parent's child list here; remove does that beforehand.
    std::vector<std::u16string> pending{id};
    while (!pending.empty()) {
        std::u16string next = std::move(pending.back());
        pending.pop_back();
        auto it = nodes_.find(next);
        if (it == nodes_.end()) continue;
        // The child ids are copied out before the node that owns the list is destroyed.
        pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        nodes_.erase(it);
    }
}

// Counts on until an id is free, since a node added with its own id may already use one of this
// form. With the counter at 5 the first try is "o10005".
std::u16string TreeStore::newId() {
    for (;;) {
        char text[32];
        std::snprintf(text, sizeof text, "o%llX", static_cast<unsigned long long>(0x10000 + nextId_++));
        std::u16string id(text, text + std::strlen(text));
        if (!find(id)) return id;
    }
}

// Draws on the same counter as newId, so a created object uses up at least two numbers: after
// "o10005" its persistent id ends in 000000000006, and the next object starts at "o10007".
std::u16string TreeStore::newPersistentId() {
    char text[64];
    std::snprintf(text, sizeof text, "{5114D0C0-0000-4000-8000-%012llX}", static_cast<unsigned long long>(nextId_++));
    return std::u16string(text, text + std::strlen(text));
}

bool TreeStore::exists(const std::u16string& id) { return find(id) != nullptr; }

// Hands out a copy of the child list, so later creations and removals do not disturb a caller that
// is still walking it. The last parameter is left untouched, as the copy needs nothing kept alive.
HRESULT TreeStore::children(const std::u16string& parentId, std::vector<std::u16string>* out,
                            std::shared_ptr<void>*) {
    Node* node = find(parentId);
    if (!node) return kNotFound;
    *out = node->children;
    return S_OK;
}

HRESULT TreeStore::properties(const std::u16string& id, ObjectProps* out) {
    Node* node = find(id);
    if (!node) return kNotFound;
    *out = node->props;
    return S_OK;
}

HRESULT TreeStore::openRead(const std::u16string& id, std::unique_ptr<ReadSource>* out) {
    Node* node = find(id);
    if (!node) return kNotFound;
    if (node->kind != NodeKind::File) return kNotSupported;
    switch (node->data.kind) {
    // A file without data opens as an empty stream rather than failing.
    case DataSpec::Kind::None:
        *out = NewBytesSource(nullptr);
        return S_OK;
    case DataSpec::Kind::Bytes:
        *out = NewBytesSource(node->data.bytes);
        return S_OK;
    case DataSpec::Kind::Pattern:
        *out = NewPatternSource(node->data.patternLength);
        return S_OK;
    // The host file is opened anew for each reader, so a path that does not exist shows up here as
    // an error.
    case DataSpec::Kind::HostFile: {
        Fd fd = OpenHostFile(node->data.path);
        if (!fd) return HresultFromErrno(errno);
        *out = NewFileSource(std::move(fd));
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

// Shared by folder creation and both ends of an upload. The upload checks twice because the parent
// may be removed between beginUpload and commitUpload.
HRESULT TreeStore::checkParent(const CreateRequest& request) {
    Node* parent = find(request.parentId);
    if (!parent) return kNotFound;
    if (parent->kind == NodeKind::File) return E_INVALIDARG;  // a file holds no objects
    // One of the two names is required, because the creators fall back on the file name when the
    // object name is absent.
    if (!request.props.name && !request.props.originalFileName) return E_INVALIDARG;
    return S_OK;
}

HRESULT TreeStore::createFolder(const CreateRequest& request, std::u16string* newId) {
    HRESULT hr = checkParent(request);
    if (FAILED(hr)) return hr;
    Node node;
    // The this-> is needed: the output parameter has the same name and hides the method.
    node.id = this->newId();
    node.parent = request.parentId;
    node.kind = NodeKind::Folder;
    node.props = request.props;
    node.props.parentId = request.parentId;
    if (!node.props.name) node.props.name = node.props.originalFileName;
    node.props.persistentUniqueId = newPersistentId();
    if (!node.props.contentType) node.props.contentType = WPD_CONTENT_TYPE_FOLDER;
    if (!node.props.format) node.props.format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    // A folder carries no size, even if the request named one.
    node.props.size.reset();
    *newId = node.id;
    insert(std::move(node));
    return S_OK;
}

// Nothing enters the tree yet, so an upload dropped before its commit leaves no object behind.
HRESULT TreeStore::beginUpload(const CreateRequest& request, std::unique_ptr<UploadSink>* out) {
    HRESULT hr = checkParent(request);
    if (FAILED(hr)) return hr;
    *out = std::make_unique<MemorySink>();
    return S_OK;
}

HRESULT TreeStore::commitUpload(const CreateRequest& request, UploadSink& sink, std::u16string* newId) {
    HRESULT hr = checkParent(request);
    if (FAILED(hr)) return hr;
    // Only the sink made by beginUpload holds bytes this store can take; another kind is refused
    // before the tree changes.
    auto* memory = dynamic_cast<MemorySink*>(&sink);
    if (!memory) return E_UNEXPECTED;
    Node node;
    node.id = this->newId();
    node.parent = request.parentId;
    node.kind = NodeKind::File;
    node.props = request.props;
    node.props.parentId = request.parentId;
    if (!node.props.name) node.props.name = node.props.originalFileName;
    node.props.persistentUniqueId = newPersistentId();
    if (!node.props.contentType) node.props.contentType = WPD_CONTENT_TYPE_DOCUMENT;
    if (!node.props.format) node.props.format = WPD_OBJECT_FORMAT_TEXT;
    // The object holds what was written, whatever size was announced.
    node.props.size = memory->written();
    node.data.kind = DataSpec::Kind::Bytes;
    node.data.bytes = std::make_shared<const std::vector<uint8_t>>(memory->take());
    *newId = node.id;
    insert(std::move(node));
    return S_OK;
}

// The return value speaks for the object, results for the entries, in the same order. A name,
// another object property and an unknown key can give S_OK, E_ACCESSDENIED and kNotSupported while
// the call itself answers S_OK.
HRESULT TreeStore::setValues(const std::u16string& id, const std::vector<ValueEntry>& entries,
                             std::vector<HRESULT>* results) {
    Node* node = find(id);
    if (!node) return kNotFound;
    results->clear();
    for (const ValueEntry& entry : entries) {
        HRESULT hr = S_OK;
        // The value is converted into a local string, so one that cannot be read as text leaves
        // the old name in place.
        std::u16string text;
        if (!IsNameKey(entry.key))
            hr = IsObjectKey(entry.key) ? E_ACCESSDENIED : kNotSupported;
        else if (node->kind == NodeKind::Device)
            hr = E_ACCESSDENIED;
        else if (SUCCEEDED(hr = VariantString(entry.value.get(), &text)))
            (IsKey(entry.key, WPD_OBJECT_NAME) ? node->props.name : node->props.originalFileName) = std::move(text);
        results->push_back(hr);
    }
    return S_OK;
}

HRESULT TreeStore::deleteProperties(const std::u16string& id, const std::vector<PROPERTYKEY>& keys) {
    Node* node = find(id);
    if (!node) return kNotFound;
    if (node->kind == NodeKind::Device) return E_ACCESSDENIED;
    // The keys are checked before the first one is cleared, so a refused key leaves the object
    // unchanged.
    for (const PROPERTYKEY& key : keys)
        if (!IsNameKey(key)) return E_ACCESSDENIED;
    for (const PROPERTYKEY& key : keys) (IsKey(key, WPD_OBJECT_NAME) ? node->props.name : node->props.originalFileName).reset();
    return S_OK;
}

HRESULT TreeStore::remove(const std::u16string& id, bool recursive) {
    Node* node = find(id);
    if (!node) return kNotFound;
    // The device and its storages form the fixed frame of the tree and cannot be removed, even
    // recursively.
    if (node->kind == NodeKind::Device || node->kind == NodeKind::Storage) return kInvalidOperation;
    if (!node->children.empty() && !recursive) return kDirNotEmpty;
    // Unlinking comes before erase, which destroys the node whose parent id is read here. Without
    // it the parent would go on listing an id that no longer exists.
    if (Node* parent = find(node->parent)) {
        auto& siblings = parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it)
            if (*it == id) {
                siblings.erase(it);
                break;
            }
    }
    erase(id);
    return S_OK;
}

// Answers -1 for an unknown id, to tell it apart from an object without data, which has size 0.
int64_t TreeStore::dataSize(const std::u16string& id) {
    Node* node = find(id);
    if (!node) return -1;
    switch (node->data.kind) {
    case DataSpec::Kind::None:
        return 0;
    case DataSpec::Kind::Bytes:
        return static_cast<int64_t>(node->data.bytes->size());
    case DataSpec::Kind::Pattern:
        return static_cast<int64_t>(node->data.patternLength);
    case DataSpec::Kind::HostFile: {
        // Looks the size up by path without opening the file. A file that cannot be examined
        // counts as 0 here, without an error.
        struct stat st;
        return ::stat(node->data.path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    }
    }
    return 0;
}

}  // namespace sim::service
