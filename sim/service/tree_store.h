// The in-memory object tree of a scenario device: the device object, storages, folders and
// files with their properties and data, each with an ordered child list.
#pragma once

#include <unordered_map>

#include "../core/host_handles.h"
#include "model.h"

namespace sim::service {

enum class NodeKind { Device, Storage, Folder, File };

// Object data: none, inline bytes, a generated pattern of any length, or a host file.
struct DataSpec {
    enum class Kind { None, Bytes, Pattern, HostFile } kind = Kind::None;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t patternLength = 0;
    std::string path;  // host file, as the file system names it
};

struct Node {
    std::u16string id;
    std::u16string parent;  // empty for the device object
    NodeKind kind = NodeKind::File;
    ObjectProps props;
    DataSpec data;
    std::vector<std::u16string> children;
};

// The process's working directory as the file system names it (WTF-8 on Windows), or empty
// when it cannot be read.
std::string HostWorkingDirectory();

class TreeStore final : public Store {
public:
    TreeStore();

    // Scenario building: the loader checks that the ID is new and the parent exists.
    bool hasNode(const std::u16string& id) const { return nodes_.count(id) != 0; }
    void addNode(Node node);

    bool exists(const std::u16string& id) override;
    HRESULT children(const std::u16string& parentId, std::vector<std::u16string>* out,
                     std::shared_ptr<void>* hold) override;
    HRESULT properties(const std::u16string& id, ObjectProps* out) override;
    HRESULT openRead(const std::u16string& id, std::unique_ptr<ReadSource>* out) override;
    HRESULT createFolder(const CreateRequest& request, std::u16string* newId) override;
    HRESULT beginUpload(const CreateRequest& request, std::unique_ptr<UploadSink>* out) override;
    HRESULT commitUpload(const CreateRequest& request, UploadSink& sink, std::u16string* newId) override;
    HRESULT setValues(const std::u16string& id, const std::vector<ValueEntry>& entries,
                      std::vector<HRESULT>* results) override;
    HRESULT deleteProperties(const std::u16string& id, const std::vector<PROPERTYKEY>& keys) override;
    HRESULT remove(const std::u16string& id, bool recursive) override;
    int64_t dataSize(const std::u16string& id) override;

private:
    Node* find(const std::u16string& id);
    HRESULT checkParent(const CreateRequest& request);
    std::u16string newId();
    std::u16string newPersistentId();
    Node& insert(Node node);
    void erase(const std::u16string& id);

    std::unordered_map<std::u16string, Node> nodes_;
    uint64_t nextId_ = 1;
};

// Reads of each kind of data (tree_store.cpp).
std::unique_ptr<ReadSource> NewBytesSource(std::shared_ptr<const std::vector<uint8_t>> bytes);
std::unique_ptr<ReadSource> NewPatternSource(uint64_t length);
// The bytes of a host file, read to its end; false when it cannot be read.
bool ReadWholeHostFile(const std::string& path, std::string* out);
// Takes the descriptor over; null when it cannot be measured.
std::unique_ptr<ReadSource> NewFileSource(Fd fd);

}  // namespace sim::service
