// The table form that runtime_diff.cmake compares, shared by the programs that print one
// (runtime_diff, host_diff): "case<TAB>answer" lines whose answers are printable ASCII.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace difftable {

inline void Row(const std::string& name, const std::string& answer) {
    std::printf("%s\t%s\n", name.c_str(), answer.c_str());
}

// Text of 16-bit code units in quotes, each unit in hex where it is not printable ASCII.
template <typename Unit>
std::string Shown(const Unit* text, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned c = static_cast<unsigned>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char unit[8];
            std::snprintf(unit, sizeof unit, "\\u%04X", c);
            out += unit;
        }
    }
    return out + "\"";
}

// The same, up to the terminator and never past `capacity` units.
template <typename Unit>
std::string ShownTerminated(const Unit* text, std::size_t capacity = static_cast<std::size_t>(-1)) {
    std::size_t n = 0;
    while (n < capacity && text[n]) ++n;
    return Shown(text, n);
}

// Bytes as upper-case hex pairs separated by spaces; "(empty)" for none.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "(empty)" : out;
}

}  // namespace difftable
