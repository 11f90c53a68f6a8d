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

// A fresh directory for the running test's files, removed after the test.
std::string TestDir();
// A path in TestDir(), in UTF-8 and in UTF-16.
std::string TestPath(const std::string& name);
std::u16string TestPath16(const std::string& name);
// Whole-file helpers; ReadFile fails the test when the file cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Opens a device through the library and expects the given status code.
void OpenDevice(const std::u16string& pnpId, uint32_t expected = QelMtpStatus_Success);

// Converts UTF-16 to UTF-8 and back (for paths and assertion output).
std::u16string Utf16(const std::string& text);
// Converts UTF-16 to UTF-8 (for messages in assertion output).
std::string Utf8(const std::u16string& text);
inline const char16_t* U(const std::u16string& s) { return s.c_str(); }

}  // namespace qeltest
