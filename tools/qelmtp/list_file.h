// The two list files as the library writes them: UTF-8 with a byte-order mark, one entry per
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

struct ObjectEntry {
    std::string id, name, parentId, persistentId;
    std::uint64_t size = 0;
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

// The well-formed entries of a device list, in order.
bool ReadDeviceList(const std::filesystem::path& path, std::vector<DeviceEntry>& out,
                    const std::function<void(const MalformedLine&)>& malformed);

// Lines of a list file's content without the byte-order mark, split at CR LF only (a lone CR
// stays inside its field); a last line without its CR LF is kept too.
std::vector<std::string> SplitListLines(const std::string& content);

}  // namespace qelmtp
