// The service's part of the simulated world: the device list, plug state, the stream delay,
// and the small shared helpers of the device model.
#include <cerrno>
#include <cstdio>

#include "../core/world.h"
#include "model.h"
#include "registered.h"

namespace sim::service {

DeviceList& Devices() {
    // Never destroyed: objects a host still holds at exit may reach their devices late.
    static auto* devices = new DeviceList;
    return *devices;
}

std::shared_ptr<Device> FindDevice(const std::u16string& pnpId) { return Devices().find(pnpId); }

// Plugged state is a flag on the device and not membership of the list, so FindDevice still
// returns a device after Unplug. Here an unknown id and an unplugged device both give null.
std::shared_ptr<Device> FindPluggedDevice(const std::u16string& pnpId) {
    auto device = FindDevice(pnpId);
    return device && device->plugged ? device : nullptr;
}

// The epoch moves on at each call, even for a device already unplugged, so a value saved before
// the call no longer matches.
void Unplug(Device& device) {
    device.plugged = false;
    device.unplugAfter = 0;
    ++device.epoch;
}

namespace {
// Atomic, so the delay can be read without the world lock; relaxed order is enough because the
// number publishes no other data.
std::atomic<uint32_t> g_streamDelay{0};
}

uint32_t StreamDelayMicroseconds() { return g_streamDelay.load(std::memory_order_relaxed); }
void SetStreamDelayMicroseconds(uint32_t microseconds) { g_streamDelay.store(microseconds, std::memory_order_relaxed); }

// Meant for a call that has already failed: 0, like any errno not listed, comes out as
// kGenFailure.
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
    default:
        return kGenFailure;
    }
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 first to round down: -1
    // gives era -1, not 0, and yoe stays within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + doe - 719468;
}

constexpr int64_t kDaysFrom1899To1970 = 25569;  // 1899-12-30 is VT_DATE's day 0

bool LeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

DATE DateFromCivil(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    const int64_t days = DaysFromCivil(year, month, day) + kDaysFrom1899To1970;
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // In a VT_DATE the fraction is the time of day whatever the sign, so before day 0 it is
    // subtracted: 1899-12-29 06:00 is -1.25, not -0.75.
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// Takes exactly 19 characters, with no fraction or zone; *out is written only on success.
bool ParseDateText(const std::string& text, DATE* out) {
    static const char kShape[] = "0000-00-00T00:00:00";
    if (text.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in the shape stands for any digit, other characters for themselves; number()
        // relies on this check.
        if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
    }
    auto number = [&](size_t at, size_t digits) {
        unsigned n = 0;
        for (size_t i = at; i < at + digits; ++i) n = n * 10 + static_cast<unsigned>(text[i] - '0');
        return n;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // The month was checked above, so the index is in range. 2000-02-29 passes, 1900-02-29 does
    // not.
    if (day > kMonthDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    *out = DateFromCivil(year, month, day, hour, minute, second);
    return true;
}

void FillPattern(uint64_t offset, uint8_t* out, size_t count) {
    // Each byte depends on its absolute offset alone, so a stream read in pieces of any size
    // yields the same bytes.
    for (size_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
}

const std::vector<PROPERTYKEY>& ObjectPropertyKeys() {
    static const std::vector<PROPERTYKEY> keys{
        WPD_OBJECT_PARENT_ID,   WPD_OBJECT_NAME,         WPD_OBJECT_PERSISTENT_UNIQUE_ID,
        WPD_OBJECT_FORMAT,      WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_SIZE,
        WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_DATE_MODIFIED, WPD_OBJECT_DATE_CREATED,
    };
    return keys;
}

bool IsObjectKey(REFPROPERTYKEY key) {
    for (const PROPERTYKEY& k : ObjectPropertyKeys())
        if (IsKey(k, key)) return true;
    return false;
}

std::optional<std::u16string> EffectiveName(const ObjectProps& props) {
    // The test is for presence: an original file name that is set but empty still wins over name.
    // With neither set, the result is empty.
    return props.originalFileName ? props.originalFileName : props.name;
}

}  // namespace sim::service

namespace sim {

void ServiceReset() {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    service::Devices().clear();
    service::SetStreamDelayMicroseconds(0);
}

void ServiceSetDeviceCosts(const DeviceCost& cost) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    WorldCost().copyFrom(cost);
    // Each listed device has a cost of its own, so changing WorldCost alone would not reach it.
    for (const auto& device : service::Devices()) device->cost.copyFrom(cost);
}

}  // namespace sim
