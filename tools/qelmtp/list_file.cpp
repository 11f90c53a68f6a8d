/*
 * Turns the lines of the library's list files into entries, and converts their dates to seconds
 * and back. ForEachLine cuts the file into lines and SplitFields cuts a line at its tabs; a line
 * that fails the checks goes to the malformed callback, and reading goes on. GUID texts are kept
 * once in a table of the process, shared without a lock, and entries carry an index into it. Dates
 * count from 0000-03-01, not 1970, so they compare with each other but need Civil to become a
 * calendar date.
 */
#include "list_file.h"

#include <cstdio>

#include "host_platform.h"

namespace qelmtp {
namespace {

// The GUID texts met so far; entries keep their index. A listing names a handful of them.
std::vector<std::string>& GuidTexts() {
    static std::vector<std::string> texts{""};
    return texts;
}

// A linear search does for a handful of texts. Nothing is removed, so an index stays good for the
// life of the process, and the highest is 65534, which fits 16 bits.
std::uint16_t InternGuid(std::string_view text) {
    std::vector<std::string>& texts = GuidTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<std::uint16_t>(i);
    if (texts.size() >= 0xFFFF) return 0;  // a hostile device naming 65535 formats loses the rest
    texts.emplace_back(text);
    return static_cast<std::uint16_t>(texts.size() - 1);
}

// Calls `line` for every CR LF line of the file; the byte-order mark is dropped.
bool ForEachLine(const std::filesystem::path& path, const std::function<void(std::string_view)>& line) {
    const File f = OpenFile(path, "rb");
    if (!f) return false;
    std::string pending;
    char buffer[65536];
    bool first = true;
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        pending.append(buffer, n);
        if (first && pending.size() >= 3) {
            if (pending.compare(0, 3, "\xEF\xBB\xBF") == 0) pending.erase(0, 3);
            first = false;
        }
        std::size_t start = 0, end;
        // A CR LF split between two blocks is not found in the first: the CR stays in pending with
        // its line and meets the LF on the next round.
        while ((end = pending.find("\r\n", start)) != std::string::npos) {
            line(std::string_view(pending).substr(start, end - start));
            start = end + 2;
        }
        pending.erase(0, start);
    }
    // fread returns 0 at the end and on an error alike. On an error the lines already handed out
    // stand, and the unfinished one is withheld.
    if (std::ferror(f.get())) return false;
    if (first && pending.compare(0, 3, "\xEF\xBB\xBF") == 0) pending.erase(0, 3);
    if (!pending.empty()) line(pending);
    return true;
}

// Splits at TAB into at most `max` + 1 views (one more than expected shows the line is bad).
std::size_t SplitFields(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t count = 0, start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Views are stored up to max, yet counting goes on: ten fields against a max of 8 return
        // 10 and stay inside the array. Adjacent tabs give an empty field, and an empty line
        // counts as one field.
        if (count < max) fields[count] = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
        ++count;
        if (tab == std::string_view::npos) return count;
        start = tab + 1;
    }
}

bool ParseSize(std::string_view text, std::uint64_t& value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v cannot wrap: at v = 1844674407370955161 a digit of 5
        // reaches the largest 64-bit value and passes, and a 6 is refused.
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
        // Counted with the brace at 0, the hyphens part groups of 8, 4, 4, 4 and 12 digits.
        // Lower-case digits are refused.
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Undoes the detail list's escapes; false for a backslash that starts none of them.
bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'u': {
                if (in.size() - i < 5) return false;
                unsigned unit = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const char c = in[i + k];
                    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                    if (digit < 0) return false;
                    unit = unit * 16 + static_cast<unsigned>(digit);
                }
                // Only a surrogate is taken, a UTF-16 unit that proper UTF-8 cannot hold; it is
                // written in the three-byte form WTF-8 uses, so D83D becomes ED A0 BD.
                if (unit < 0xD800 || unit > 0xDFFF) return false;
                out += static_cast<char>(0xE0 | (unit >> 12));
                out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (unit & 0x3F));
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// Days from 0000-03-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is made to begin in March, so a leap day is its last day and shifts no month.
    // 2024-02-29 becomes year 2023 with doy 365, and day 739250 in all.
    y -= m <= 2;
    // Division rounds toward zero; subtracting 399 makes it round down, so year -1 falls in era -1
    // with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe);
}

}  // namespace

bool ParseDate(std::string_view t, std::int64_t& date) {
    date = kNoDate;
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    int v[6];
    const std::size_t at[6] = {0, 5, 8, 11, 14, 17}, len[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        v[k] = 0;
        for (std::size_t i = at[k]; i < at[k] + len[k]; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v[k] = v[k] * 10 + (t[i] - '0');
        }
    }
    // February is given 29 here, and the leap test below takes the day back in common years: 2000
    // keeps it, 1900 does not.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > monthDays[v[1] - 1] || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return false;
    const bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
    if (v[1] == 2 && v[2] == 29 && !leap) return false;
    date = DaysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 86400 + v[3] * 3600 +
           v[4] * 60 + v[5];
    return true;
}

CivilTime Civil(std::int64_t date) {
    std::int64_t days = date / 86400, secs = date % 86400;
    // A date before 0000-03-01 leaves a negative remainder: -1 becomes day -1 and second 86399,
    // which is 0000-02-29T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out of doe before dividing by 365; the last term keeps the final day of
    // the 400 years, 146096, in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula of DaysFromCivil: doy 31 gives 157 / 153 = 1, which is April.
    // Months 10 and 11 are January and February, which belong to the next calendar year, hence the
    // 1 added to y.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

std::string DateText(std::int64_t date) {
    if (date == kNoDate) return "";
    const CivilTime c = Civil(date);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

// The reference points into the table, and interning a new text may move the strings, so it must
// be used before more lines are read.
const std::string& ObjectEntry::ContentType() const { return GuidTexts()[contentType]; }
const std::string& ObjectEntry::Format() const { return GuidTexts()[format]; }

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
    // Malformed lines are counted too, so the number is the line's place in the file, from 1.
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
    // Appends to out without clearing it; after a failed read it holds the lines that came before.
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
        if (!ok) {
            malformed({number, count, std::string(line)});
            return;
        }
        e.id = f[0];
        e.folder = f[1] == "FOLDER";
        e.name = f[2];
        e.parentId = f[3];
        e.persistentId = f[4];
        e.contentType = InternGuid(f[5]);
        e.format = InternGuid(f[6]);
        entry(e, line);
    });
}

bool ForEachDetailLine(const std::filesystem::path& path,
                       const std::function<void(ObjectEntry&, std::string_view raw)>& entry,
                       const std::function<void(const MalformedLine&)>& malformed) {
    std::size_t number = 0;
    return ForEachLine(path, [&](std::string_view line) {
        ++number;
        std::string_view f[10];
        const std::size_t count = SplitFields(line, f, 10);
        ObjectEntry e;
        // Text columns are unescaped as part of the check, so one bad escape rejects the whole
        // line. An empty date leaves the field as ObjectEntry sets it, while one that does not
        // parse makes the line malformed.
        const bool ok = count == 10 && (f[1] == "FOLDER" || f[1] == "FILE") && IsGuidColumn(f[5]) &&
                        IsGuidColumn(f[6]) && ParseSize(f[7], e.size) && Unescape(f[0], e.id) &&
                        Unescape(f[2], e.name) && Unescape(f[3], e.parentId) && Unescape(f[4], e.persistentId) &&
                        (f[8].empty() || ParseDate(f[8], e.modified)) && (f[9].empty() || ParseDate(f[9], e.created));
        if (!ok) {
            malformed({number, count, std::string(line)});
            return;
        }
        e.folder = f[1] == "FOLDER";
        e.contentType = InternGuid(f[5]);
        e.format = InternGuid(f[6]);
        entry(e, line);
    });
}

}  // namespace qelmtp
