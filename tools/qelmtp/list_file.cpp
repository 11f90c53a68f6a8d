/*
 * Reads the tab-separated, CR LF list files of devices and objects and hands each line to a
 * callback, either as an entry or as malformed. ForEachLine cuts the file into lines, SplitFields
 * cuts a line into columns, and the object reader also checks the fixed columns. GUID texts go
 * into one table shared by the process, and entries hold 16-bit indexes into it.
 */
#include "list_file.h"

#include <cstdio>
#include <memory>

namespace qelmtp {
namespace {

// The GUID texts met so far; entries keep their index. A listing names a handful of them.
std::vector<std::string>& GuidTexts() {
    // Index 0 is the empty text, so an empty GUID column and a text refused by a full table both
    // read back as "".
    static std::vector<std::string> texts{""};
    return texts;
}

std::uint16_t InternGuid(std::string_view text) {
    std::vector<std::string>& texts = GuidTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<std::uint16_t>(i);
    if (texts.size() >= 0xFFFF) return 0;  // a hostile device naming 65535 formats loses the rest
    texts.emplace_back(text);
    return static_cast<std::uint16_t>(texts.size() - 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const std::filesystem::path& path) {
#if defined(_WIN32)
    return File(_wfopen(path.wstring().c_str(), L"rb"));
#else
    return File(std::fopen(path.c_str(), "rb"));
#endif
}

// Calls `line` for every CR LF line of the file; the byte-order mark is dropped.
bool ForEachLine(const std::filesystem::path& path, const std::function<void(std::string_view)>& line) {
    File f = OpenForReading(path);
    if (!f) return false;
    std::string pending;
    char buffer[65536];
    bool first = true;
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        pending.append(buffer, n);
        // A read may bring fewer than three bytes, so the mark is looked for only once three are
        // there.
        if (first && pending.size() >= 3) {
            if (pending.compare(0, 3, "\xEF\xBB\xBF") == 0) pending.erase(0, 3);
            first = false;
        }
        std::size_t start = 0, end;
        // A CR LF split between two reads is still found: "ab\r" stays pending, and "\ncd\r\n"
        // then completes "ab" and "cd".
        while ((end = pending.find("\r\n", start)) != std::string::npos) {
            line(std::string_view(pending).substr(start, end - start));
            start = end + 2;
        }
        // Erased only after the callbacks, whose views point into this buffer; a callback must
        // copy what it keeps.
        pending.erase(0, start);
    }
    // Lines read before the error have already been handed out, so false means a partial listing.
    if (std::ferror(f.get())) return false;
    if (first && pending.compare(0, 3, "\xEF\xBB\xBF") == 0) pending.erase(0, 3);
    // A last line without CR LF still counts, while a file ending in CR LF yields no extra empty
    // line.
    if (!pending.empty()) line(pending);
    return true;
}

// Splits at TAB into at most `max` + 1 views (one more than expected shows the line is bad).
std::size_t SplitFields(std::string_view line, std::string_view* fields, std::size_t max) {
    // Counting goes on past `max`, though only the first `max` fields are stored: "a\tb\tc" with
    // max 2 stores a and b and returns 3. An empty line is one empty field.
    std::size_t count = 0, start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (count < max) fields[count] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
        ++count;
        if (tab == std::string_view::npos) return count;
        start = tab + 1;
    }
}

bool ParseSize(std::string_view text, std::uint64_t& value) {
    // "0" passes, but "007" does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. At 1844674407370955161 a final 5 gives
        // exactly UINT64_MAX and passes; a final 6 lowers the limit to ...160 and fails.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A GUID column is empty or exactly the 38-character braces form.
bool IsGuidColumn(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        // Index 0 is the brace, so groups of 8, 4, 4, 4 and 12 digits put hyphens at 9, 14, 19 and
        // 24. Lower-case digits are refused.
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

// The reference points into the growing table; copy the text if more lines will be read while it
// is in use.
const std::string& ObjectEntry::ContentType() const { return GuidTexts()[contentType]; }
const std::string& ObjectEntry::Format() const { return GuidTexts()[format]; }

// Applies ForEachLine's rules to text already in memory and returns copies: "a\r\n\r\nb" gives
// "a", "" and "b".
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

bool ForEachDeviceLine(const std::filesystem::path& path,
                       const std::function<void(const DeviceEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed) {
    // Counts malformed lines too, so a reported number, starting at 1, is the line's place in the
    // file.
    std::size_t number = 0;
    return ForEachLine(path, [&](std::string_view line) {
        ++number;
        std::string_view f[4];
        const std::size_t count = SplitFields(line, f, 4);
        if (count != 4) {
            malformed({number, count, std::string(line)});
            return;
        }
        entry(DeviceEntry{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])}, line);
    });
}

bool ReadDeviceList(const std::filesystem::path& path, std::vector<DeviceEntry>& out,
                    const std::function<void(const MalformedLine&)>& malformed) {
    // When reading fails midway, `out` keeps the entries added so far.
    return ForEachDeviceLine(path, [&](const DeviceEntry& d, std::string_view) { out.push_back(d); }, malformed);
}

bool ForEachObjectLine(const std::filesystem::path& path,
                       const std::function<void(ObjectEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed) {
    std::size_t number = 0;
    return ForEachLine(path, [&](std::string_view line) {
        ++number;
        std::string_view f[8];
        const std::size_t count = SplitFields(line, f, 8);
        ObjectEntry e;
        // Eight fields, and the fixed columns as the library writes them: a line that a TAB in
        // a name has shifted rarely passes all three checks by chance.
        const bool ok = count == 8 && (f[1] == "FOLDER" || f[1] == "FILE") && IsGuidColumn(f[5]) &&
                        IsGuidColumn(f[6]) && ParseSize(f[7], e.size);
        // The count passed on can be 8 here, when the type, GUID or size column was what failed.
        if (!ok) {
            malformed({number, count, std::string(line)});
            return;
        }
        e.id = f[0];
        e.folder = f[1] == "FOLDER";
        e.name = f[2];
        e.parentId = f[3];
        e.persistentId = f[4];
        // Interned only after the checks, so malformed lines add nothing to the shared table.
        e.contentType = InternGuid(f[5]);
        e.format = InternGuid(f[6]);
        entry(e, line);
    });
}

}  // namespace qelmtp
