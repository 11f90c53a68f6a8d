// The device model behind the simulated service: devices with their access policy and plug
// state, the object store of each device (an in-memory tree, or a host folder), the sources of
// object data and the sinks of uploads. Everything here runs under the world lock, inside a
// call that is already logged; nothing is logged or failed by fault injection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../core/world.h"
#include "collections.h"

namespace sim::service {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
constexpr HRESULT kInvalidName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
constexpr HRESULT kFileExists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
constexpr HRESULT kDirNotEmpty = HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
constexpr HRESULT kInvalidOperation = HRESULT_FROM_WIN32(ERROR_INVALID_OPERATION);
constexpr HRESULT kGenFailure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(122);  // ERROR_INSUFFICIENT_BUFFER
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(1223);          // ERROR_CANCELLED
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(13);          // ERROR_INVALID_DATA
constexpr HRESULT kStgAccessDenied = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT kStgInvalidFunction = static_cast<HRESULT>(0x800300FEu);

// The object ID of the device object on every device.
inline const std::u16string kDeviceObjectId = u"DEVICE";

// Byte i of generated data.
inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 0x9E3779B1ull) >> 24); }
void FillPattern(uint64_t offset, uint8_t* out, size_t count);

// A date property as the device reports it: VT_DATE (days since 1899-12-30, any double, the
// non-finite ones included), or, as a driver may, a text (VT_LPWSTR) instead.
struct DateValue {
    DATE days = 0;
    std::optional<std::u16string> text;
};

// VT_DATE of a calendar date and time of day (no time zone); for a day before 1899-12-30 the
// integer part is the day and the fraction, added as its absolute value, the time.
DATE DateFromCivil(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);
// "YYYY-MM-DDTHH:MM:SS" (a real calendar date, years 0001 to 9999); false for anything else.
bool ParseDateText(const std::string& text, DATE* out);

// The properties the library reads (the seven of an object, and its two dates); each may be
// absent.
struct ObjectProps {
    std::optional<std::u16string> parentId;
    std::optional<std::u16string> name;
    std::optional<std::u16string> originalFileName;
    std::optional<std::u16string> persistentUniqueId;
    std::optional<GUID> contentType;
    std::optional<GUID> format;
    std::optional<uint64_t> size;
    std::optional<DateValue> dateModified;
    std::optional<DateValue> dateCreated;
};

// The keys of the seven and the two dates, in the order GetValues answers "all properties".
const std::vector<PROPERTYKEY>& ObjectPropertyKeys();
inline bool IsKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
// The two keys a rename writes.
inline bool IsNameKey(REFPROPERTYKEY key) {
    return IsKey(key, WPD_OBJECT_NAME) || IsKey(key, WPD_OBJECT_ORIGINAL_FILE_NAME);
}
// One of the seven or a date.
bool IsObjectKey(REFPROPERTYKEY key);
// The name-or-file-name a rename or an upload goes by: the file name, else the name.
std::optional<std::u16string> EffectiveName(const ObjectProps& props);

// The bytes of an object being read.
class ReadSource {
public:
    virtual ~ReadSource() = default;
    virtual uint64_t length() const = 0;
    // Up to `count` bytes at `offset`; fewer (0 at the end) is not an error.
    virtual HRESULT read(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) = 0;
};

// The bytes of an upload, until Commit makes the object or the stream is dropped.
class UploadSink {
public:
    virtual ~UploadSink() = default;  // drops what was not committed
    virtual HRESULT write(const void* buffer, uint32_t count) = 0;
    virtual uint64_t written() const = 0;
};

// What a creation asks for: the properties a caller set, already read from its value set.
struct CreateRequest {
    std::u16string parentId;
    ObjectProps props;  // parentId inside is ignored
};

// The objects of one device.
class Store {
public:
    virtual ~Store() = default;

    virtual bool exists(const std::u16string& id) = 0;
    // `hold` (optional) gets what the store keeps for the enumeration of these children, to be
    // held as long as it lives.
    virtual HRESULT children(const std::u16string& parentId, std::vector<std::u16string>* out,
                             std::shared_ptr<void>* hold = nullptr) = 0;
    virtual HRESULT properties(const std::u16string& id, ObjectProps* out) = 0;
    // kNotSupported for the device object, storages and folders.
    virtual HRESULT openRead(const std::u16string& id, std::unique_ptr<ReadSource>* out) = 0;

    virtual HRESULT createFolder(const CreateRequest& request, std::u16string* newId) = 0;
    // Checks the request and opens the sink; the object appears only on commitUpload.
    virtual HRESULT beginUpload(const CreateRequest& request, std::unique_ptr<UploadSink>* out) = 0;
    virtual HRESULT commitUpload(const CreateRequest& request, UploadSink& sink, std::u16string* newId) = 0;

    // SetValues: a failure for the whole call (an unknown object), else S_OK with one result
    // per entry (S_OK or that key's refusal).
    virtual HRESULT setValues(const std::u16string& id, const std::vector<ValueEntry>& entries,
                              std::vector<HRESULT>* results) = 0;
    // Properties::Delete: removes the keys, or refuses them all.
    virtual HRESULT deleteProperties(const std::u16string& id, const std::vector<PROPERTYKEY>& keys) = 0;
    virtual HRESULT remove(const std::u16string& id, bool recursive) = 0;

    // Inspection for the control API: the data bytes (-1 when there is no such object).
    virtual int64_t dataSize(const std::u16string& id) = 0;
};

// A host directory shown as one storage (folder_store.cpp); null with a reason when the
// directory cannot be opened.
std::unique_ptr<Store> NewFolderStore(const std::string& directory, std::string* reason);

enum class Access { ReadWrite, ReadOnly, Denied, Broken };

// What a device makes of an upload whose write stream is released without Commit or Revert:
// nothing, or (as some devices do) an object of the bytes it received.
enum class Abandoned { Discard, KeepPartial };

// How a device answers bulk property requests: drivers differ in what the documentation leaves
// open (the order, how many objects per report, whether a set comes again or an object's keys
// come in parts, on which thread, whether a missing key is reported).
struct BulkBehaviour {
    enum class Order { Listing, Reversed, Shuffled };
    bool offered = true;        // "bulk": false answers E_NOINTERFACE
    uint32_t batch = 100;       // objects per OnProgress
    Order order = Order::Listing;
    bool repeats = false;       // every report is delivered once more after the last
    bool split = false;         // each object's keys in two sets, in different reports
    bool sync = false;          // the callback's calls inside Start, on the caller's thread
    bool omitsMissing = false;  // a key the object lacks is left out rather than a VT_ERROR entry
};

struct Device {
    Device() { cost.copyFrom(WorldCost()); }
    std::u16string pnpId;
    std::optional<std::u16string> friendlyName;
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> description;
    Access access = Access::ReadWrite;
    uint32_t transferSize = 262144;
    uint32_t batch = 0;  // 0: as many as asked
    Abandoned abandoned = Abandoned::Discard;
    // Commit refuses an upload whose bytes differ from its announced WPD_OBJECT_SIZE, as an
    // MTP device refuses an incomplete object.
    bool commitChecksSize = false;
    BulkBehaviour bulk;
    // What its requests cost (the scenario's "latencyUs" and "bandwidth", else the world's).
    DeviceCost cost;
    bool plugged = true;
    // Raised by every unplug: objects made under an older epoch are dead.
    uint64_t epoch = 0;
    // Method calls left before a pending unplug (0: none pending).
    uint32_t unplugAfter = 0;
    std::unique_ptr<Store> store;
};

// One open of one device: shared by the device object and everything obtained from it.
struct Session {
    std::shared_ptr<Device> device;
    uint64_t epoch = 0;
    bool readOnly = false;
    bool closed = false;
    bool alive() const { return !closed && device->epoch == epoch; }
};

void Unplug(Device& device);

// The devices of the world in the order they are listed, with an index by PnP ID (a PnP ID
// never changes once its device is in the list).
class DeviceList {
public:
    using Entry = std::shared_ptr<Device>;
    std::vector<Entry>::const_iterator begin() const { return list_.begin(); }
    std::vector<Entry>::const_iterator end() const { return list_.end(); }
    size_t size() const { return list_.size(); }
    // The caller has checked that the PnP ID is not taken.
    void push_back(Entry device) {
        index_.emplace(device->pnpId, list_.size());
        list_.push_back(std::move(device));
    }
    void clear() {
        index_.clear();
        list_.clear();
    }
    // The PnP IDs are distinct (the scenario reader checks).
    DeviceList& operator=(std::vector<Entry>&& devices) {
        clear();
        list_ = std::move(devices);
        index_.reserve(list_.size());
        for (size_t i = 0; i < list_.size(); ++i) index_.emplace(list_[i]->pnpId, i);
        return *this;
    }
    Entry find(const std::u16string& pnpId) const {
        auto it = index_.find(pnpId);
        return it == index_.end() ? nullptr : list_[it->second];
    }

private:
    std::vector<Entry> list_;
    std::unordered_map<std::u16string, size_t> index_;
};
DeviceList& Devices();
// A device by PnP ID, plugged or not; null when there is none.
std::shared_ptr<Device> FindDevice(const std::u16string& pnpId);
// A device that the manager lists and that can be opened; null otherwise.
std::shared_ptr<Device> FindPluggedDevice(const std::u16string& pnpId);

uint32_t StreamDelayMicroseconds();
void SetStreamDelayMicroseconds(uint32_t microseconds);

// A POSIX error as the HRESULT a Windows host would see from the device.
HRESULT HresultFromErrno(int error);

}  // namespace sim::service
