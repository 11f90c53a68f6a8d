/*
 * Converts text between UTF-8 and UTF-16 and turns it into forms fit for a terminal, JSON,
 * comparison or columns. The readers of byte strings step through their input with one shared
 * decoder, which yields a length of at least 1 even for a bad byte, so their loops always advance.
 * Strict conversion to UTF-16 stops at the first bad sequence or encoded surrogate, while the
 * other readers accept surrogates and handle bad bytes one at a time. Case folding and column
 * widths also depend on a character-type locale, which is set once for the whole process.
 */
#include "text.h"

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace qelmtp {
namespace {

// One decoded unit of WTF-8: a code point, or a byte that does not start a valid sequence.
struct Decoded {
    // When valid is false this is the raw byte, not a code point, and length is 1.
    std::uint32_t value;
    std::size_t length;
    bool valid;
};

// The caller must keep i below s.size(), since the first byte is read unchecked. E2 82 AC starts
// with 2, becomes 0x82 and then 0x20AC, with length 3. On failure only the first byte is consumed,
// so decoding resumes at the very next one and a valid character after a truncated sequence is not
// swallowed.
Decoded DecodeAt(std::string_view s, std::size_t i, bool allowSurrogates) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    std::uint32_t cp = 0, min = 0;
    // C0 and C1 could only start overlong forms and F5 and above only values past U+10FFFF, so
    // they fall through to the invalid case, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; cp = b0 & 0x07; min = 0x10000; }
    else return {b0, 1, false};
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {b0, 1, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {b0, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms that the lead byte alone does not reveal: E0 80 80 decodes to 0,
    // below the three-byte minimum of 0x800.
    if (cp < min || cp > 0x10FFFF) return {b0, 1, false};
    if (cp >= 0xD800 && cp <= 0xDFFF && !allowSurrogates) return {b0, 1, false};
    return {cp, need + 1, true};
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Characters that move the cursor, change the text direction or show nothing at all: a
// hostile name could hide or reorder what the user reads.
bool IsFormatCharacter(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xD800 && cp <= 0xDFFF);
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, WString& out) {
    // After a false return, out still holds the units converted before the bad sequence.
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        const Decoded d = DecodeAt(in, i, false);
        if (!d.valid) return false;
        if (d.value >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            const std::uint32_t v = d.value - 0x10000;
            out += static_cast<QelMtpChar>(0xD800 + (v >> 10));
            out += static_cast<QelMtpChar>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<QelMtpChar>(d.value);
        }
        i += d.length;
    }
    return true;
}

std::string Utf16ToWtf8(const QelMtpChar* text) {
    std::string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t u = static_cast<std::uint16_t>(text[i]);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // Reading one unit ahead stays inside the string: text[i] is not zero, so the next
            // unit is at worst the terminator, which fails the range test.
            const std::uint32_t next = static_cast<std::uint16_t>(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::size_t CodePointAt(std::string_view s, std::size_t i, std::uint32_t& codePoint, bool* surrogate) {
    const Decoded d = DecodeAt(s, i, true);
    codePoint = d.value;
    // The valid test matters because an invalid result carries a byte rather than a code point.
    if (surrogate != nullptr) *surrogate = d.valid && d.value >= 0xD800 && d.value <= 0xDFFF;
    return d.length;
}

std::string Visible(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char escape[16];
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = DecodeAt(s, i, true);
        // Advances before the branches below, because several of them continue the loop early.
        i += d.length;
        if (!d.valid) {
            std::snprintf(escape, sizeof escape, "\\x%02X", d.value);
            out += escape;
            continue;
        }
        const std::uint32_t cp = d.value;
        switch (cp) {
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", cp);
            out += escape;
        } else if (IsFormatCharacter(cp)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", cp);
            out += escape;
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    char escape[16];
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = DecodeAt(s, i, true);
        i += d.length;
        // Replaces each undecodable byte separately, so two bad bytes in a row give two U+FFFD.
        const std::uint32_t cp = d.valid ? d.value : 0xFFFD;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", cp);
            out += escape;
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out + "\"";
}

#if defined(_WIN32)
// The C runtime of Windows has no wcwidth(): the East Asian wide and fullwidth blocks and the
// emoji take two columns in a console.
static bool IsWideCharacter(std::uint32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
           (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}
#endif

// wcwidth() and towupper() know the characters beyond ASCII once a UTF-8 character type is set.
static bool HaveUtf8Locale() {
    // The static initialiser runs once, and the second locale is tried only if the first is
    // refused. A success changes LC_CTYPE for the whole process, not just for this code.
    static const bool haveLocale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr ||
                                   std::setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr;
    return haveLocale;
}

std::string FoldCase(std::string_view s) {
    const bool locale = HaveUtf8Locale();
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = DecodeAt(s, i, true);
        i += d.length;
        std::uint32_t cp = d.value;
        if (!d.valid) {
            // The byte is copied raw, because AppendUtf8 would encode 0xFF as the two bytes C3 BF
            // and alter the name.
            out += static_cast<char>(cp);
            continue;
        }
        // ASCII is folded by hand, so it gives the same result with or without the locale. Other
        // characters stay unchanged if no UTF-8 locale was found or if they exceed WCHAR_MAX.
        if (cp < 0x80) cp = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
        else if (locale && cp <= WCHAR_MAX) cp = static_cast<std::uint32_t>(std::towupper(static_cast<wint_t>(cp)));
        AppendUtf8(out, cp);
    }
    return out;
}

std::size_t DisplayWidth(std::string_view s) {
    const bool haveLocale = HaveUtf8Locale();
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = DecodeAt(s, i, true);
        i += d.length;
        int w = 1;
#if !defined(_WIN32)
        if (haveLocale && d.valid) w = ::wcwidth(static_cast<wchar_t>(d.value));
#else
        (void)haveLocale;
        if (d.valid && IsWideCharacter(d.value)) w = 2;
#endif
        // wcwidth() returns -1 for a character it deems unprintable, which is counted as one
        // column; a width of 0, as for combining marks, is kept.
        width += w < 0 ? 1 : static_cast<std::size_t>(w);
    }
    return width;
}

std::string PadRight(const std::string& text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    // The comparison comes first because width - w is unsigned and would wrap to a huge count.
    // Text that is already too wide is returned whole, not cut.
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    return w >= width ? text : std::string(width - w, ' ') + text;
}

std::string HumanSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Division stops at the last unit, keeping the index inside the array. 5242880 bytes enter as
    // 5120.0 KiB and leave after one step as "5.0 MiB".
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string HexResult(std::int32_t hr) {
    char text[16];
    // The cast keeps the bit pattern of a negative code: -2147024891 prints as 0x80070005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(hr));
    return text;
}

}  // namespace qelmtp
