// Shared ground of the fuzz targets: the library driven through its exports against the
// simulated platform, one fresh world per input, and every live counter back at zero after it
// (a leak the platform can see is a crash here, so that the fuzzer keeps the input).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "QelMtpLib.h"
#include "QelMtpSim.h"

namespace qelfuzz {

using nlohmann::json;

// A fatal finding: report it and abort, so that libFuzzer saves the input.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "qelfuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}
inline void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// Once per process: COM on the fuzzing thread, the call log off (it only costs time here).
inline void Start() {
    if (QelMtp_Initialize() < 0) Fail("QelMtp_Initialize failed");
    QelMtpSim_SetCallLog(0);
}

// A fresh world: no device open, no fault, nothing held.
inline void Fresh() {
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    QelMtp_ClearStatus();
}

// After an input: the device let go, and nothing of the platform alive.
inline void End() {
    QelMtp_CloseDevice();
    QelMtpSim_ClearFaults();
    for (const char* counter : {"objects", "taskmem", "streams", "files", "allocations", "allocationBytes"}) {
        int64_t live = QelMtpSim_GetCounter(counter);
        if (live != 0) Fail(std::string("live counter ") + counter + " = " + std::to_string(live));
    }
    QelMtpSim_Reset();
}

struct Status {
    uint32_t code;
    int32_t hresult;
    uint64_t bytes;
    uint64_t size;
    std::u16string message;
};
inline Status ReadStatus() {
    Status s{};
    std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY, 0);
    s.code = QelMtp_GetStatus(&s.hresult, &s.bytes, &s.size, message.data());
    s.message = message.data();
    return s;
}

// A folder of this process for the files the operations write.
inline const std::string& WorkDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelfuzz-" + std::to_string(getpid());
        std::string cmd = "mkdir -p " + d;
        if (std::system(cmd.c_str()) != 0) Fail("cannot make " + d);
        return d;
    }();
    return dir;
}

inline std::u16string Utf16FromAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A scenario text: {"utf16": [...]} keeps lone surrogates, which JSON strings cannot hold.
inline json Text(const std::u16string& units) {
    json array = json::array();
    for (char16_t u : units) array.push_back(static_cast<unsigned>(u));
    return {{"utf16", array}};
}

// UTF-16 code units from the input, never 0 (no text of a scenario holds NUL). Short texts
// from a small alphabet of the characters that matter most (separators, dots, TAB, CR, LF,
// surrogate halves, non-ASCII), and sometimes any unit.
inline std::u16string FuzzText(FuzzedDataProvider& in, size_t maxUnits) {
    static const char16_t kAlphabet[] = {u'a', u'b', u'.', u'\\', u'/', u':', u'\t', u'\r', u'\n', u' ',
                                         0xD83D,  0xDE00,  0xD800, 0xDFFF, 0x00E9, 0x65E5, u'C', u'%'};
    size_t n = in.ConsumeIntegralInRange<size_t>(0, maxUnits);
    std::u16string out;
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        uint8_t pick = in.ConsumeIntegral<uint8_t>();
        char16_t unit;
        if (pick < 200)
            unit = kAlphabet[pick % (sizeof kAlphabet / sizeof kAlphabet[0])];
        else
            unit = static_cast<char16_t>(in.ConsumeIntegral<uint16_t>());
        if (unit == 0) unit = u'z';
        out.push_back(unit);
    }
    // Now and then a text longer than every fixed buffer.
    if (in.remaining_bytes() > 0 && in.ConsumeIntegral<uint8_t>() == 0xFF) out.append(1030, u'L');
    return out;
}

// Strict UTF-8 to UTF-16, read by the table of well-formed byte sequences (lead byte, then
// the range each following byte may take), so that it shares nothing with the encoders it
// checks: false for a stray continuation byte, a cut or overlong sequence, a surrogate, or a
// code point past U+10FFFF. With `wtf8` (the control API's form) a lone surrogate reads as
// itself, but not a high one followed by a low one: WTF-8 writes a pair as one code point.
inline bool DecodeUtf8(const std::string& bytes, std::u16string* out, bool wtf8 = false) {
    struct Form {
        unsigned char leadLow, leadHigh, secondLow, secondHigh;
        int length;
    };
    static const Form kForms[] = {
        {0x00, 0x7F, 0, 0, 1},          {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3},    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4},    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    static const Form kSurrogates = {0xED, 0xED, 0xA0, 0xBF, 3};
    static const uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    out->clear();
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = bytes[i];
        const Form* form = nullptr;
        for (const Form& f : kForms)
            if (lead >= f.leadLow && lead <= f.leadHigh) form = &f;
        if (wtf8 && lead == 0xED && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0)
            form = &kSurrogates;
        if (!form || i + form->length > bytes.size()) return false;
        uint32_t cp = lead & kLeadBits[form->length];
        for (int k = 1; k < form->length; ++k) {
            const unsigned char next = bytes[i + k];
            const unsigned char low = k == 1 ? form->secondLow : 0x80, high = k == 1 ? form->secondHigh : 0xBF;
            if (next < low || next > high) return false;
            cp = cp * 64 + (next - 0x80);
        }
        // A high surrogate last in `out` came alone (a pair ends with its low one): with a low
        // one after it, the bytes wrote a pair as two surrogates.
        const bool lowSurrogate = cp >= 0xDC00 && cp <= 0xDFFF;
        if (lowSurrogate && !out->empty() && out->back() >= 0xD800 && out->back() <= 0xDBFF) return false;
        if (cp < 0x10000) {
            *out += static_cast<char16_t>(cp);
        } else {
            *out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        i += form->length;
    }
    return true;
}

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
inline bool ValidUtf8(const std::string& bytes) {
    std::u16string ignored;
    return DecodeUtf8(bytes, &ignored);
}

// The text a list file's bytes (after the byte-order mark) hold: strict UTF-8 whose every
// line feed comes as CR LF, read back as UTF-16 with each CR LF one LF; false when the bytes
// are not that.
inline bool ReadListFileText(const std::string& bytes, std::u16string* out) {
    std::u16string units;
    if (!DecodeUtf8(bytes, &units)) return false;
    out->clear();
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\n') return false;  // a line feed without its CR
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        *out += units[i];
    }
    return true;
}

// The text as a list file must hold it: each surrogate that is half of no pair is U+FFFD.
inline std::u16string WithLoneSurrogatesReplaced(const std::u16string& text) {
    std::u16string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        const bool high = out[i] >= 0xD800 && out[i] <= 0xDBFF;
        const bool low = out[i] >= 0xDC00 && out[i] <= 0xDFFF;
        if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) ++i;  // a pair
        else if (high || low) out[i] = 0xFFFD;
    }
    return out;
}

inline std::string ReadWhole(const std::string& path, bool* exists = nullptr) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (exists) *exists = f != nullptr;
    if (!f) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

}  // namespace qelfuzz
