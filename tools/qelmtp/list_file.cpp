#include "list_file.h"

#include <fstream>
#include <iterator>

namespace qelmtp {
namespace {

bool ReadWhole(const std::filesystem::path& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

bool ParseSize(const std::string& text, std::uint64_t& value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A GUID column is empty or exactly the 38-character braces form.
bool IsGuidColumn(const std::string& text) {
    if (text.empty()) return true;
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> SplitListLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool ReadDeviceList(const std::filesystem::path& path, ListFile<DeviceEntry>& out) {
    std::string content;
    if (!ReadWhole(path, content)) return false;
    const std::vector<std::string> lines = SplitListLines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = SplitFields(lines[i]);
        if (f.size() != 4) {
            out.malformed.push_back({i + 1, f.size(), lines[i]});
            continue;
        }
        out.entries.push_back({f[0], f[1], f[2], f[3]});
        out.rawLines.push_back(lines[i]);
    }
    return true;
}

bool ReadObjectList(const std::filesystem::path& path, ListFile<ObjectEntry>& out) {
    std::string content;
    if (!ReadWhole(path, content)) return false;
    const std::vector<std::string> lines = SplitListLines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = SplitFields(lines[i]);
        ObjectEntry e;
        // Eight fields, and the fixed columns as the library writes them: a line that a TAB in
        // a name has shifted rarely passes all three checks by chance.
        const bool ok = f.size() == 8 && (f[1] == "FOLDER" || f[1] == "FILE") && IsGuidColumn(f[5]) &&
                        IsGuidColumn(f[6]) && ParseSize(f[7], e.size);
        if (!ok) {
            out.malformed.push_back({i + 1, f.size(), lines[i]});
            continue;
        }
        e.id = f[0];
        e.kind = f[1];
        e.name = f[2];
        e.parentId = f[3];
        e.persistentId = f[4];
        e.contentType = f[5];
        e.format = f[6];
        out.entries.push_back(std::move(e));
        out.rawLines.push_back(lines[i]);
    }
    return true;
}

}  // namespace qelmtp
