// QelMtp_UploadFile to the folder-backed device while another thread changes the directory: the
// change is made once the host's progress poll shows the copy under way (the streams paused by
// QelMtpSim_SetStreamDelay keep it under way), so the interleaving does not hang on timing. The
// upload must never commit into a folder that has left the tree. The folder-backed device is
// POSIX's: the Windows build has none.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "transfer_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qeltest;

constexpr uint64_t kFolderChunk = 262144;  // the folder-backed device's transfer size

class FolderRace : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        base_ = qeltest::TestDir();
        root_ = fs::path(base_) / "phone";
        outside_ = fs::path(base_) / "outside";
        fs::create_directories(root_ / "sub");
        fs::create_directories(outside_);
        local_ = qeltest::TestPath("local.bin");
        qeltest::WriteFile(local_, transfertest::Pattern(6 * kFolderChunk));
        ASSERT_EQ(QelMtpSim_AttachFolder("folder", nullptr, root_.c_str()), 0) << QelMtpSim_LastError();
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"folder"));
        const transfertest::Child* sub = transfertest::FindByName(children_ = transfertest::ListChildren(u"s1"), "sub");
        ASSERT_NE(sub, nullptr);
        sub_ = Utf16(sub->id);
    }
    void TearDown() override {
        QelMtpSim_SetStreamDelay(0);
        qeltest::LibFixture::TearDown();
    }

    // Uploads into sub and runs `change` from another thread once bytes have moved.
    Record UploadWhile(const std::function<void()>& change) {
        QelMtpSim_SetStreamDelay(20000);  // 20 ms per Write: six of them
        std::thread other([&] {
            for (;;) {
                int32_t hr = 0;
                uint64_t bytes = 0, size = 0;
                char16_t message[QELMTP_MESSAGE_CAPACITY];
                QelMtp_GetStatus(&hr, &bytes, &size, message);
                if (bytes > 0) break;
                std::this_thread::yield();
            }
            change();
        });
        QelMtp_UploadFile(sub_.c_str(), u"up.bin", qeltest::U(Utf16(local_)));
        Record r = ReadStatus();
        other.join();
        QelMtpSim_SetStreamDelay(0);
        return r;
    }

    std::string base_, local_;
    fs::path root_, outside_;
    std::vector<transfertest::Child> children_;
    std::u16string sub_;
};

TEST_F(FolderRace, AFolderMovedOutAndReplacedDuringTheUploadGetsNothing) {
    Record r = UploadWhile([&] {
        fs::rename(root_ / "sub", outside_ / "sub");
        fs::create_directory(root_ / "sub");
    });
    EXPECT_EQ(r.code, QelMtpStatus_Error) << Utf8(r.message);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_NOT_FOUND))) << Utf8(r.message);
    EXPECT_TRUE(fs::is_empty(outside_ / "sub"));  // nothing committed, nothing left
    EXPECT_TRUE(fs::is_empty(root_ / "sub"));
}

TEST_F(FolderRace, AFolderRenamedBackAndForthDuringTheUploadGetsTheFile) {
    Record r = UploadWhile([&] {
        fs::rename(root_ / "sub", outside_ / "sub");
        fs::rename(outside_ / "sub", root_ / "sub");
    });
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_TRUE(qeltest::ReadFile((root_ / "sub" / "up.bin").string()) == transfertest::Pattern(6 * kFolderChunk));
    EXPECT_TRUE(fs::is_empty(outside_));
}

}  // namespace
#endif
