// A transfer on one thread, progress and abort from another, as a host with a user interface
// runs them. These run under ThreadSanitizer in CI (suite name CrossThread*).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "texts.h"
#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

constexpr uint64_t kBig = 1ull << 30;         // the scenario's "big" object
constexpr uint64_t kUploadSize = 8ull << 20;  // 2048 chunks: seconds at the stream delay
constexpr uint32_t kDelayMicroseconds = 1000;
constexpr uint64_t kAbortAfter = 4 * kChunk;

// Polls the record until the transfer ends: checks that the counter never goes back and never
// passes `limit`, and asks for the abort once `kAbortAfter` bytes have gone through.
class Poller {
public:
    explicit Poller(uint64_t limit)
        : thread_([this, limit] {
              uint64_t last = 0;
              while (!done_.load(std::memory_order_acquire)) {
                  int32_t hr;
                  uint64_t bytes, size;
                  QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
                  QelMtp_GetStatus(&hr, &bytes, &size, message);
                  ++polls_;
                  if (bytes < last) decreased_ = true;
                  if (bytes > limit) exceeded_ = true;
                  last = bytes;
                  if (!aborted_ && bytes >= kAbortAfter) {
                      QelMtp_Abort();
                      aborted_ = true;
                  }
                  std::this_thread::yield();
              }
          }) {}
    // The transfer has returned: stop and join.
    void Finish() {
        done_.store(true, std::memory_order_release);
        thread_.join();
    }
    bool aborted() const { return aborted_; }
    bool decreased() const { return decreased_; }
    bool exceeded() const { return exceeded_; }
    uint64_t polls() const { return polls_; }

private:
    std::atomic<bool> done_{false};
    // Written by the poller only, read after the join.
    bool aborted_ = false;
    bool decreased_ = false;
    bool exceeded_ = false;
    uint64_t polls_ = 0;
    std::thread thread_;
};

// The poller's abort ended the transfer of `size` bytes midway, and the counter it read never
// went back nor past the size. Returns the record for the checks of each direction.
Record ExpectAbortedMidway(const Poller& poller, uint64_t size) {
    EXPECT_TRUE(poller.aborted());
    EXPECT_FALSE(poller.decreased());
    EXPECT_FALSE(poller.exceeded());
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_EQ(r.size, size);
    EXPECT_GE(r.bytes, kAbortAfter);
    EXPECT_LT(r.bytes, size);
    return r;
}

class CrossThreadTransfer : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        // A phone that would keep the bytes of an upload abandoned without Revert, and that
        // checks the size at Commit.
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(kChunk, "", kKeepPartialChecksSize)));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtp_ClearStatus();
        QelMtpSim_SetCallLog(0);
        ASSERT_EQ(QelMtpSim_SetStreamDelay(kDelayMicroseconds), 0);
    }

    // After the abort and a clear, the same open device serves a download and an upload.
    void ExpectDeviceServesNextTransfers() {
        QelMtp_ClearStatus();
        ASSERT_EQ(QelMtpSim_SetStreamDelay(0), 0);
        QelMtp_DownloadFile(u"p3", U(TestPath16("next.bin")));
        Record r = ReadStatus();
        EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
        EXPECT_TRUE(qeltest::ReadFile(TestPath("next.bin")) == Pattern(3 * kChunk));

        QelMtp_ClearStatus();
        QelMtp_UploadFile(u"s1", u"next.bin", U(TestPath16("next.bin")));
        r = ReadStatus();
        EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
        EXPECT_EQ(r.bytes, 3u * kChunk);
        const std::vector<Child> children = ListChildren(u"s1");
        const Child* made = FindByName(children, "next.bin");
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), int64_t(3 * kChunk));
    }
};

TEST_F(CrossThreadTransfer, DownloadAbortedFromAnotherThreadKeepsThePartialFile) {
    const std::string path = TestPath("partial.bin");
    Poller poller(kBig);
    QelMtp_DownloadFile(u"big", U(Utf16(path)));
    poller.Finish();

    const Record r = ExpectAbortedMidway(poller, kBig);
    EXPECT_EQ(r.bytes, std::filesystem::file_size(path));
    EXPECT_TRUE(qeltest::ReadFile(path) == Pattern(r.bytes));

    ExpectDeviceServesNextTransfers();
}

TEST_F(CrossThreadTransfer, UploadAbortedFromAnotherThreadLeavesNoObject) {
    const std::string local = TestPath("local.bin");
    qeltest::WriteFile(local, Pattern(kUploadSize, 3));
    const size_t before = ListChildren(u"s1").size();
    Poller poller(kUploadSize);
    QelMtp_UploadFile(u"s1", u"aborted.bin", U(Utf16(local)));
    poller.Finish();

    const Record r = ExpectAbortedMidway(poller, kUploadSize);
    EXPECT_EQ(int64_t(r.bytes), QelMtpSim_GetCounter("bytesWritten"));

    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(children.size(), before);
    EXPECT_EQ(FindByName(children, "aborted.bin"), nullptr);

    ExpectDeviceServesNextTransfers();
}

// The local file shrinks while it is being sent: the device holds the Commit to the size that
// was announced, refuses it, and the reverted upload leaves nothing.
TEST_F(CrossThreadTransfer, UploadOfALocalFileThatShrinksMeanwhileEndsInError) {
    const std::string local = TestPath("shrinking.bin");
    qeltest::WriteFile(local, Pattern(kUploadSize, 5));
    const size_t before = ListChildren(u"s1").size();
    std::atomic<bool> done{false};
    bool tried = false, shrunk = false;  // written by the thread, read after the join
    std::thread shrinker([&] {
        while (!done.load(std::memory_order_acquire)) {
            int32_t hr;
            uint64_t bytes, size;
            QelMtpChar message[QELMTP_MESSAGE_CAPACITY];
            QelMtp_GetStatus(&hr, &bytes, &size, message);
            if (!tried && bytes >= kAbortAfter) {
                // Below what was already sent: the next Read finds the end.
                std::error_code error;
                std::filesystem::resize_file(local, 2 * kChunk, error);
                shrunk = !error;
                tried = true;
            }
            std::this_thread::yield();
        }
    });
    QelMtp_UploadFile(u"s1", u"shrinking.bin", U(Utf16(local)));
    done.store(true, std::memory_order_release);
    shrinker.join();

    ASSERT_TRUE(shrunk);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, qeltest::kInvalidData);
    EXPECT_EQ(r.message, texts::upload_file::kCommit);
    EXPECT_EQ(r.size, kUploadSize);
    EXPECT_LT(r.bytes, kUploadSize);
    EXPECT_EQ(int64_t(r.bytes), QelMtpSim_GetCounter("bytesWritten"));
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(children.size(), before);
    EXPECT_EQ(FindByName(children, "shrinking.bin"), nullptr);

    ExpectDeviceServesNextTransfers();
}

}  // namespace
