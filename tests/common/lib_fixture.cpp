#include "lib_fixture.h"

#include <vector>

namespace qeltest {

Record ReadStatus() {
    Record r{};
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
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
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
