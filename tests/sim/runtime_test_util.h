// Small helpers of the runtime and machinery tests: a scratch folder, file bytes, and the
// call log as parsed JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/qel_platform.h"
#include "sim_fixture.h"

namespace runtimetest {

// A fresh folder per test, removed with everything in it afterwards.
class ScratchDir {
public:
    // mkdtemp replaces the six X's inside pattern itself, so afterwards pattern holds the real
    // path; a null return leaves path_ empty.
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelsim-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        // Passing an error_code picks the overload of remove_all that reports failure through it,
        // so a failed cleanup does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        // The lead byte tells how many continuation bytes follow, and each adds six bits. E2 82
        // AC: extra is 2, cp goes 0x2, 0x82, 0x20AC.
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        // Beyond the BMP a code point takes two units: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline nlohmann::json LogJson() { return nlohmann::json::parse(qeltest::CallLog()); }

// The entries of the log whose call name is `name`.
inline nlohmann::json LogEntries(const std::string& name) {
    // Starts as an array, so no match yields an empty array and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : LogJson())
        if (entry.at("call") == name) out.push_back(entry);
    return out;
}

}  // namespace runtimetest
