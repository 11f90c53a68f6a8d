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

// UTF-16 to UTF-8 as the list file stores it: a lone surrogate becomes U+FFFD, LF becomes CR LF.
inline std::string ListFileUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\n') {
            out += "\r\n";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
inline bool ValidUtf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = bytes[i];
        size_t n;
        uint32_t c;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { n = 1; c = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 2; c = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { n = 3; c = b & 0x07; }
        else return false;
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= bytes.size()) return false;
            unsigned char t = bytes[i + k];
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        if ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF))) return false;
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        i += n + 1;
    }
    return true;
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
