// The service's part of the simulated world: the device list, plug state, the stream delay,
// and the small shared helpers of the device model.
#include <cerrno>

#include "model.h"

namespace sim::service {

// Holds the process-wide device list and stream delay, with stateless helpers for error codes,
// pattern bytes and object properties. Both device lookups go through the one list, and
// ServiceReset empties it and zeroes the delay under the world lock. The lookups and Unplug take
// no lock here.
DeviceList& Devices() {
    // Never destroyed: objects a host still holds at exit may reach their devices late.
    static auto* devices = new DeviceList;
    return *devices;
}

std::shared_ptr<Device> FindDevice(const std::u16string& pnpId) { return Devices().find(pnpId); }

// Null means either an unknown ID or a device that is present but unplugged; the caller cannot
// tell which.
std::shared_ptr<Device> FindPluggedDevice(const std::u16string& pnpId) {
    auto device = FindDevice(pnpId);
    return device && device->plugged ? device : nullptr;
}

// The device stays in the list. The epoch rises on every call, even when already unplugged, so a
// value saved earlier no longer matches.
void Unplug(Device& device) {
    device.plugged = false;
    device.unplugAfter = 0;
    ++device.epoch;
}

namespace {
// Relaxed access is enough while the delay stands alone and publishes no other data.
std::atomic<uint32_t> g_streamDelay{0};
}

uint32_t StreamDelayMicroseconds() { return g_streamDelay.load(std::memory_order_relaxed); }
void SetStreamDelayMicroseconds(uint32_t microseconds) { g_streamDelay.store(microseconds, std::memory_order_relaxed); }

HRESULT HresultFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case EEXIST:
        return kFileExists;
    case ENOTEMPTY:
        return kDirNotEmpty;
    case ENAMETOOLONG:
    case EILSEQ:
        return kInvalidName;
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENOMEM:
        return E_OUTOFMEMORY;
    case EBUSY:
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    // Any unlisted value ends here, 0 included, so the result is never S_OK.
    default:
        return kGenFailure;
    }
}

// Positions are absolute: offset 100 with count 4 uses 100 to 103, so adjoining pieces continue
// one pattern.
void FillPattern(uint64_t offset, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
}

const std::vector<PROPERTYKEY>& ObjectPropertyKeys() {
    static const std::vector<PROPERTYKEY> keys{
        WPD_OBJECT_PARENT_ID,   WPD_OBJECT_NAME,         WPD_OBJECT_PERSISTENT_UNIQUE_ID,
        WPD_OBJECT_FORMAT,      WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_SIZE,
        WPD_OBJECT_ORIGINAL_FILE_NAME,
    };
    return keys;
}

bool IsObjectKey(REFPROPERTYKEY key) {
    for (const PROPERTYKEY& k : ObjectPropertyKeys())
        if (IsKey(k, key)) return true;
    return false;
}

// Presence decides, not content: an empty original file name still wins over the name.
std::optional<std::u16string> EffectiveName(const ObjectProps& props) {
    return props.originalFileName ? props.originalFileName : props.name;
}

}  // namespace sim::service

namespace sim {

void ServiceReset() {
    // The mutex is recursive, so a thread already holding it can reset.
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    service::Devices().clear();
    service::SetStreamDelayMicroseconds(0);
}

}  // namespace sim
