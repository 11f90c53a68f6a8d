// Transfers to and from special files: a FIFO with a peer carries the bytes (a download into a
// pipe, as to /dev/stdout when it is one), one without a peer fails at once. FIFOs are POSIX's:
// the Windows build has none of this.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

class SpecialFiles : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        fifo_ = TestPath("pipe");
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0666), 0);
    }
    std::string fifo_;
};

TEST_F(SpecialFiles, ADownloadGoesIntoAPipeThatHasAReader) {
    int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QelMtp_DownloadFile(u"pp", U(Utf16(fifo_)));  // fits in the pipe's buffer
    Record r = ReadStatus();
    std::string got(2 * kChunk, '\0');
    ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, kChunk + 1u);
    ASSERT_EQ(n, static_cast<ssize_t>(kChunk + 1));
    got.resize(static_cast<size_t>(n));
    EXPECT_TRUE(got == Pattern(kChunk + 1));
}

TEST_F(SpecialFiles, APipeWithoutPeerFailsAtOnce) {
    QelMtp_DownloadFile(u"pp", U(Utf16(fifo_)));  // no reader
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, qeltest::kPipeNotConnected);
    QelMtp_UploadFile(u"s1", u"up.bin", U(Utf16(fifo_)));  // no writer
    r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, qeltest::kPipeNotConnected);
}

}  // namespace
#endif
