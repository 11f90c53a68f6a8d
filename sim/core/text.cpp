// Text helpers of the log, the control API and the service: JSON strings from UTF-16 and from
// UTF-8, GUIDs and property keys by name, and WTF-8 (UTF-8 that also carries lone surrogates).
#include <cstdio>
#include <cstring>

#include "text.h"

namespace sim {

namespace {

// First half of a surrogate pair; IsLow tests the second. The ranges do not overlap, so a unit is
// never both.
bool IsHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One code point (or a lone surrogate, in its three-byte form) as UTF-8.
void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC. A lone surrogate also lands here: D800 becomes ED A0 80.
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

void AppendEscape(std::string& out, uint32_t unit) {
    // Six characters and the terminator need 7 bytes; the callers pass only controls and
    // surrogates, so four hex digits suffice.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
    out += buf;
}

// The characters a JSON string body escapes by name or as \u00XX.
bool JsonSpecial(std::string& out, uint32_t cp) {
    switch (cp) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    default: break;
    }
    if (cp >= 0x20) return false;
    AppendEscape(out, cp);
    return true;
}

// One decoded code point (or lone surrogate) of a JSON string body.
void AppendJsonCodePoint(std::string& out, uint32_t cp) {
    if (JsonSpecial(out, cp)) return;
    // DecodeUtf8 hands a surrogate over as itself under the log's Escape policy, so the escaping
    // is done here; AppendUtf8 does its own for UTF-16 text.
    if (IsHigh(cp) || IsLow(cp)) AppendEscape(out, cp);
    else AppendCodePoint(out, cp);
}

void AppendJsonUnits(std::string& out, const WCHAR* text, size_t length) {
    // WCHAR is char16_t here and the 16-bit wchar_t on Windows: the same code units.
    out += '"';
    // The Escape policy never refuses, so the result needs no check.
    AppendUtf8(out, reinterpret_cast<const char16_t*>(text), length, kCallLogSurrogates, &JsonSpecial);
    out += '"';
}

}  // namespace

size_t DecodeUtf8(const char* text, size_t length, size_t i, LoneSurrogate lone, uint32_t* codePoint) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte (80 to BF) or F8
    // and above, which start nothing.
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > length) return 0;
    // The shift leaves just the lead byte's payload bits: masks 1F, 0F and 07 for lengths 2, 3 and
    // 4.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by length: the least code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF) return 0;
    if (IsHigh(cp) || IsLow(cp)) {
        if (lone == LoneSurrogate::Refuse) return 0;
        // Only the value changes; the length returned is still 3, so the caller steps over the
        // whole sequence.
        if (lone == LoneSurrogate::Replace) cp = 0xFFFD;
    }
    *codePoint = cp;
    return n;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        // U+1F600 less 0x10000 is F600: its top ten bits, 3D, give D83D and its low ten, 200, give
        // DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Pairs are joined first, then the policy settles lone surrogates, and only then does `special`
// see the code point, so it never meets half of a pair.
bool AppendUtf8(std::string& out, const char16_t* text, size_t length, LoneSurrogate lone, Utf8Special special) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (IsHigh(c) && i + 1 < length && IsLow(text[i + 1])) {
            // The reverse of AppendUtf16: D83D DE00 gives 10000 + F400 + 200 = 1F600. The extra
            // ++i then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            // `break` leaves only the switch, so Replace and Keep go on to the encoder; `continue`
            // moves to the next unit because the escape is already written.
            switch (lone) {
            case LoneSurrogate::Replace: c = 0xFFFD; break;
            case LoneSurrogate::Keep: break;
            case LoneSurrogate::Escape: AppendEscape(out, c); continue;
            case LoneSurrogate::Refuse: return false;
            }
        }
        if (special && special(out, c)) continue;
        AppendCodePoint(out, c);
    }
    return true;
}

void AppendJsonString(std::string& out, const WCHAR* text) {
    if (!text) {
        out += "null";
        return;
    }
    size_t n = 0;
    while (text[n]) ++n;
    AppendJsonUnits(out, text, n);
}

void AppendJsonString(std::string& out, const std::u16string& text) {
    // WCHAR is char16_t here and the 16-bit wchar_t on Windows: the same code units.
    AppendJsonUnits(out, reinterpret_cast<const WCHAR*>(text.data()), text.size());
}

void AppendJsonUtf8(std::string& out, const char* text) {
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        // Set anew for each sequence: DecodeUtf8 writes cp only on success, so a failure leaves
        // U+FFFD.
        uint32_t cp = 0xFFFD;  // keeps the log valid JSON whatever the bytes
        const size_t n = DecodeUtf8(text, length, i, kCallLogSurrogates, &cp);
        AppendJsonCodePoint(out, cp);
        // A bad byte advances by one, which keeps the loop moving and lets decoding resume at the
        // next byte: E2 41 gives U+FFFD and then A.
        i += n ? n : 1;
    }
    out += '"';
}

std::string GuidText(REFGUID g) {
    // The text is 38 characters, 39 bytes with its terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

const char* KeyName(REFPROPERTYKEY key) {
    struct Named {
        const PROPERTYKEY* key;
        const char* name;
    };
    // The include expands to one row per key; the GUID entries expand to nothing. The names are
    // string literals, so the pointers KeyName returns stay valid.
    static const Named kKeys[] = {
#define QEL_IDS_GUID(name)
#define QEL_IDS_KEY(name) {&name, #name},
#include "platform/qel_ids.inc"
#undef QEL_IDS_GUID
#undef QEL_IDS_KEY
    };
    for (const Named& n : kKeys)
        if (n.key->pid == key.pid && IsEqualGUID(n.key->fmtid, key.fmtid)) return n.name;
    return nullptr;
}

std::string KeyText(REFPROPERTYKEY key) {
    if (const char* name = KeyName(key)) return name;
    return GuidText(key.fmtid) + ":" + std::to_string(key.pid);
}

const char* VarTypeName(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_I2: return "VT_I2";
    case VT_I4: return "VT_I4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_DATE: return "VT_DATE";
    case VT_ERROR: return "VT_ERROR";
    case VT_BOOL: return "VT_BOOL";
    case VT_UNKNOWN: return "VT_UNKNOWN";
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_UI2: return "VT_UI2";
    case VT_UI4: return "VT_UI4";
    case VT_I8: return "VT_I8";
    case VT_UI8: return "VT_UI8";
    case VT_INT: return "VT_INT";
    case VT_UINT: return "VT_UINT";
    case VT_LPWSTR: return "VT_LPWSTR";
    case VT_BLOB: return "VT_BLOB";
    case VT_CLSID: return "VT_CLSID";
    // The only vector tag with a name; other combinations get their number.
    case VT_VECTOR | VT_UI1: return "VT_VECTOR|VT_UI1";
    default: break;
    }
    // A tag the service does not know: its number, so the log still says what was passed.
    thread_local char buf[16];
    // The buffer is one per thread, so the text holds until the next unknown tag on the same
    // thread: copy it before asking again.
    std::snprintf(buf, sizeof buf, "VT_%u", static_cast<unsigned>(vt));
    return buf;
}

std::string Wtf8FromUtf16(const std::u16string& text) {
    std::string out;
    // A lower bound: each unit yields at least one byte, and text beyond ASCII grows the string
    // further.
    out.reserve(text.size());
    AppendUtf8(out, text.data(), text.size(), kControlApiSurrogates);
    return out;
}

// Null text counts as an empty string and succeeds; a null `out` fails. On malformed input *out
// keeps what was decoded before the bad bytes, so use it only after true.
bool Utf16FromWtf8(const char* text, std::u16string* out) {
    if (!out) return false;
    out->clear();
    if (!text) return true;
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        uint32_t cp;
        const size_t n = DecodeUtf8(text, length, i, kControlApiSurrogates, &cp);
        if (n == 0) return false;
        AppendUtf16(*out, cp);
        i += n;
    }
    return true;
}

std::u16string U16(const WCHAR* text) {
    // WCHAR is char16_t here and the 16-bit wchar_t on Windows: the same code units.
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

}  // namespace sim
