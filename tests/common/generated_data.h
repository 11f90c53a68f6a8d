// The data the simulated device generates for a "pattern" object, as the tests expect it: the
// rule restated here, apart from the platform's own, so that the tests check the platform
// against it rather than against itself.
#pragma once

#include <cstdint>
#include <string>

namespace qeltest {

// Byte i of generated data.
inline uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 0x9E3779B1ull) >> 24); }

// `size` bytes of generated data from byte `from` on.
inline std::string Pattern(uint64_t size, uint64_t from = 0) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>(PatternByte(from + i));
    return out;
}

}  // namespace qeltest
