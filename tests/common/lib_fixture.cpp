#include "lib_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace qeltest {

Record ReadStatus() {
    Record r{};
    // QelMtp_GetStatus is given no length, so the buffer must hold the full
    // QELMTP_MESSAGE_CAPACITY; the string is then cut at the first 0.
    std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY, 0);
    r.code = QelMtp_GetStatus(&r.hresult, &r.bytes, &r.size, message.data());
    r.message = std::u16string(message.data());
    return r;
}

void LibFixture::SetUp() {
    SimFixture::SetUp();
    ASSERT_GE(QelMtp_Initialize(), 0);
    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
}

void LibFixture::TearDown() {
    QelMtp_CloseDevice();
    QelMtp_Finalize();
    QelMtp_ClearStatus();
    SimFixture::TearDown();
    std::error_code ec;
    const std::filesystem::path dir = TestDir();
    std::filesystem::remove_all(dir, ec);
    // The process's folder too once it is empty: ctest runs each test in a process of its own,
    // and a folder left for each would pile up in the temporary directory run after run.
    std::filesystem::remove(dir.parent_path(), ec);
}

std::string TestDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    // A parameterised name such as Sweep/Case.Run/0 becomes Sweep_Case.Run_0, one directory rather
    // than several nested ones.
    for (char& c : name)
        if (c == '/') c = '_';
    std::string dir = (std::filesystem::temp_directory_path() / ("qeltest-" + std::to_string(getpid())) / name).string();
    std::filesystem::create_directories(dir);
    return dir;
}

std::string TestPath(const std::string& name) { return TestDir() + "/" + name; }
std::u16string TestPath16(const std::string& name) { return Utf16(TestPath(name)); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void OpenDevice(const std::u16string& pnpId, uint32_t expected) {
    QelMtp_ClearStatus();
    QelMtp_OpenDevice(pnpId.c_str());
    Record r = ReadStatus();
    ASSERT_EQ(r.code, expected) << Utf8(r.message) << " hr=0x" << std::hex << uint32_t(r.hresult);
    QelMtp_ClearStatus();
}

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        // Unsigned, because a signed char would make bytes from 0x80 up negative and send them
        // down the ASCII branch.
        unsigned char b = text[i];
        uint32_t c;
        size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; }
        else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; }
        else { c = b & 0x07; n = 4; }
        for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
        i += n;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which gives 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Joins a pair, 0xD83D 0xDE00 to U+1F600; an unpaired half stays as it is and takes the
        // three-byte branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace qeltest
