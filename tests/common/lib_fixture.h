// The fixture of the library's tests: the simulated world fresh, COM on the test thread, a
// cleared record and an empty call log before the test; after it, the device closed, COM
// balanced and every live counter checked.
#pragma once

#include <cstdint>
#include <string>

#include "QelMtpLib.h"
#include "sim_fixture.h"

namespace qeltest {

struct Record {
    uint32_t code;
    int32_t hresult;
    uint64_t bytes;
    uint64_t size;
    std::u16string message;
};
Record ReadStatus();

class LibFixture : public SimFixture {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Converts UTF-16 to UTF-8 (for messages in assertion output).
std::string Utf8(const std::u16string& text);
inline const char16_t* U(const std::u16string& s) { return s.c_str(); }

}  // namespace qeltest
