// The text codecs of the simulated platform: the one UTF-16 to UTF-8 encoder and the one UTF-8
// decoder with their named lone-surrogate policies, and the helpers the log, the control API
// and the service write JSON, GUIDs, keys and type names with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/qel_platform.h"

namespace sim {

// ---------------------------------------------------------------------------------------------
// The one UTF-16 to UTF-8 encoder of the simulated platform. A surrogate pair is one code
// point; what becomes of a surrogate that is half of no pair is each use's own policy, named
// below once.
enum class LoneSurrogate {
    Replace,  // written as U+FFFD
    Keep,     // written as its three-byte form (WTF-8), so the text comes back unchanged
    Escape,   // written as \uXXXX (upper-case hex)
    Refuse,   // the whole text is refused
};
// The list files: what the C runtime's UTF-8 text mode writes for a lone surrogate.
constexpr LoneSurrogate kListFileSurrogates = LoneSurrogate::Replace;
// The control API: its UTF-8 texts carry every UTF-16 text there and back.
constexpr LoneSurrogate kControlApiSurrogates = LoneSurrogate::Keep;
// The call log: JSON that stays valid and still names the unit that was passed.
constexpr LoneSurrogate kCallLogSurrogates = LoneSurrogate::Escape;
// Paths: such a name has no file-system form, and opening another name instead would be worse.
constexpr LoneSurrogate kPathSurrogates = LoneSurrogate::Refuse;

// The one UTF-8 decoder: the sequence at text[i] in its shortest form, into *codePoint; its
// length, or 0 when the bytes there are not UTF-8 (cut short, overlong, past U+10FFFF). An
// encoded surrogate is taken as itself under Keep and Escape, as U+FFFD under Replace, and is
// not UTF-8 under Refuse.
size_t DecodeUtf8(const char* text, size_t length, size_t i, LoneSurrogate lone, uint32_t* codePoint);
// A code point as UTF-16.
void AppendUtf16(std::u16string& out, uint32_t codePoint);

// Writes a code point of its own way (a JSON escape, a line end) and answers true, or leaves
// it to the encoder (false).
using Utf8Special = bool (*)(std::string& out, uint32_t codePoint);
// Appends `length` code units of UTF-16 as UTF-8; false only when the policy refuses (`out`
// then holds what came before).
bool AppendUtf8(std::string& out, const char16_t* text, size_t length, LoneSurrogate lone,
                Utf8Special special = nullptr);

// ---------------------------------------------------------------------------------------------
// Text helpers shared by the log, the control API and the service.
void AppendJsonString(std::string& out, const WCHAR* text);      // quoted; lone surrogates as \uXXXX
void AppendJsonString(std::string& out, const std::u16string& text);
void AppendJsonUtf8(std::string& out, const char* text);          // quoted, from UTF-8
std::string GuidText(REFGUID guid);                               // {XXXXXXXX-XXXX-...}
const char* KeyName(REFPROPERTYKEY key);                          // SDK name, or null when unknown
std::string KeyText(REFPROPERTYKEY key);                          // SDK name, else "{fmtid}:pid"
const char* VarTypeName(VARTYPE vt);                              // "VT_LPWSTR", ...
std::string Wtf8FromUtf16(const std::u16string& text);            // lone surrogates kept
bool Utf16FromWtf8(const char* text, std::u16string* out);        // false for malformed input
std::u16string U16(const WCHAR* text);                            // null -> empty

}  // namespace sim
