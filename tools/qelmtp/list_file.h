// The two list files as the library writes them: UTF-8 with a byte-order mark, one entry per
// CR LF line, TAB between the fields, no quoting. A TAB, CR or LF inside a name changes the
// layout of its line, so every line is checked before it is believed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qelmtp {

struct DeviceEntry {
    std::string pnpId, friendlyName, manufacturer, description;
};

struct ObjectEntry {
    std::string id, kind, name, parentId, persistentId, contentType, format;
    std::uint64_t size = 0;
    bool IsFolder() const { return kind == "FOLDER"; }
};

struct MalformedLine {
    std::size_t number;  // 1-based
    std::size_t fields;
    std::string raw;
};

template <typename Entry>
struct ListFile {
    std::vector<Entry> entries;
    std::vector<std::string> rawLines;  // the well-formed lines, as written
    std::vector<MalformedLine> malformed;
};

// False only when the file cannot be read.
bool ReadDeviceList(const std::filesystem::path& path, ListFile<DeviceEntry>& out);
bool ReadObjectList(const std::filesystem::path& path, ListFile<ObjectEntry>& out);

// Lines of a list file's content without the byte-order mark, split at CR LF only (a lone CR
// stays inside its field); a last line without its CR LF is kept too.
std::vector<std::string> SplitListLines(const std::string& content);

}  // namespace qelmtp
