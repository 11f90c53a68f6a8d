// Text for the host: UTF-8 <-> the library's UTF-16, and names made safe for a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QelMtpLib.h"

namespace qelmtp {

using WString = std::basic_string<QelMtpChar>;

// Strict UTF-8 to UTF-16 (zero-terminated through c_str()); false for invalid UTF-8, which no
// path or name the library receives should carry.
bool Utf8ToUtf16(std::string_view in, WString& out);

// UTF-16 to WTF-8: a lone surrogate is kept as its three-byte form, so that Visible() can
// show it as an escape instead of losing it.
std::string Utf16ToWtf8(const QelMtpChar* text);

// The code point that starts at s[i] and its length in bytes; a byte that starts no valid
// sequence stands for itself (length 1). `surrogate`: it is the three-byte form of a lone
// surrogate, as Utf16ToWtf8 keeps one.
std::size_t CodePointAt(std::string_view s, std::size_t i, std::uint32_t& codePoint, bool* surrogate = nullptr);

// The text as a terminal can show it without being driven by it: TAB, CR and LF as \t \r \n,
// the rest of C0 and DEL as \xHH, C1 controls, bidirectional and invisible
// format characters and surrogates as \uHHHH, bytes that are not UTF-8 as \xHH.
std::string Visible(std::string_view wtf8);

// The text as a quoted JSON string: a lone surrogate as \uXXXX, a byte that is not UTF-8 as
// U+FFFD, the rest of Unicode as it is.
std::string JsonString(std::string_view wtf8);

// The text with every letter in upper case, for comparing names as a case-insensitive file
// system does.
std::string FoldCase(std::string_view utf8);

// Terminal columns that a Visible() text takes.
std::size_t DisplayWidth(std::string_view utf8);

// Text padded with spaces to a display width (left-aligned) or right-aligned.
std::string PadRight(const std::string& text, std::size_t width);
std::string PadLeft(const std::string& text, std::size_t width);

// 1023 -> "1023 B", 1536 -> "1.5 KiB", up to EiB.
std::string HumanSize(std::uint64_t bytes);

// "0x80070005"
std::string HexResult(std::int32_t hr);

}  // namespace qelmtp
