// The list files as the library writes them: UTF-8 with a byte-order mark, one entry per
// CR LF line, TAB between the fields, no quoting. A TAB, CR or LF inside a name changes the
// layout of its line, so every line is checked before it is believed.
//
// The files are read line by line: a command that prints as it reads holds one line at a
// time, and one that keeps the entries keeps them compact (the two GUID columns are shared
// texts, not copies).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelmtp {

struct DeviceEntry {
    std::string pnpId, friendlyName, manufacturer, description;
};

// A date as the device gave it (its local time), in seconds from 0000-03-01T00:00:00 of the
// proleptic Gregorian calendar; kNoDate where the device reports none.
constexpr std::int64_t kNoDate = INT64_MIN;

struct ObjectEntry {
    std::string id, name, parentId, persistentId;
    std::uint64_t size = 0;
    std::int64_t modified = kNoDate, created = kNoDate;  // from the detail list only
    std::uint16_t contentType = 0, format = 0;  // indexes into the shared GUID texts
    bool folder = false;
    bool IsFolder() const { return folder; }
    const std::string& ContentType() const;
    const std::string& Format() const;
};

struct MalformedLine {
    std::size_t number;  // 1-based
    std::size_t fields;
    std::string raw;
};

// Reads a list file one line at a time: `entry` for every well-formed line (with the line as
// written), `malformed` for the others. False only when the file cannot be read.
bool ForEachDeviceLine(const std::filesystem::path& path,
                       const std::function<void(const DeviceEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed);
bool ForEachObjectLine(const std::filesystem::path& path,
                       const std::function<void(ObjectEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed);

// The detail list (ten fields: the object list's eight, then the dates modified and created as
// YYYY-MM-DDTHH:MM:SS or empty), its text fields unescaped (\\ \t \r \n, \uDXXX a lone
// surrogate, kept as its WTF-8 form). `raw` is the line as written.
bool ForEachDetailLine(const std::filesystem::path& path,
                       const std::function<void(ObjectEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed);

// A date of the detail list, as text and back; false (and kNoDate) for text that is not one.
std::string DateText(std::int64_t date);
bool ParseDate(std::string_view text, std::int64_t& date);
// A date's fields (the month 1 to 12, the day 1 to 31).
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime Civil(std::int64_t date);

// The well-formed entries of a device list, in order.
bool ReadDeviceList(const std::filesystem::path& path, std::vector<DeviceEntry>& out,
                    const std::function<void(const MalformedLine&)>& malformed);

// Lines of a list file's content without the byte-order mark, split at CR LF only (a lone CR
// stays inside its field); a last line without its CR LF is kept too.
std::vector<std::string> SplitListLines(const std::string& content);

}  // namespace qelmtp
