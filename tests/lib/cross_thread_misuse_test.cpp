// Two host threads that break the calling order: a close, an open or a second transfer while a
// transfer runs on another thread. The library runs the operations one at a time (the second
// call waits until the first has returned), so none of them frees the device under the other;
// the three status exports never wait. These run under ThreadSanitizer in CI (suite name
// CrossThread*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "texts.h"
#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

constexpr uint64_t kSlowChunks = 200;
constexpr uint64_t kSlowSize = kSlowChunks * kChunk;
// Seconds at the stream delay: it only ends early by the abort.
constexpr uint64_t kLongSize = 2000 * kChunk;
constexpr uint32_t kDelayMicroseconds = 1000;

// An operation on a host thread of its own, with COM set up for it as a host does.
class HostThread {
public:
    explicit HostThread(std::function<void()> call)
        : thread_([call = std::move(call)] {
              const int32_t init = QelMtp_Initialize();
              call();
              if (init >= 0) QelMtp_Finalize();
          }) {}
    ~HostThread() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Waits until the running transfer has moved bytes, so that it holds its turn. The bound only
// keeps a broken build from hanging the suite.
bool TransferRunning() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadStatus().bytes == 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

class CrossThreadMisuse : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(
            kChunk, R"(,{"id": "slow", "parent": "s1", "kind": "file", "name": "slow", "originalFileName": "slow.bin",
                "persistentUniqueId": "uid-slow", "data": {"pattern": )" + std::to_string(kSlowSize) + R"(}},
               {"id": "long", "parent": "s1", "kind": "file", "name": "long", "originalFileName": "long.bin",
                "persistentUniqueId": "uid-long", "data": {"pattern": )" + std::to_string(kLongSize) + "}}")));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtp_ClearStatus();
        ASSERT_EQ(QelMtpSim_SetStreamDelay(kDelayMicroseconds), 0);
        slowPath_ = TestPath("slow.bin");
    }

    // The slow download on a thread of its own.
    HostThread StartSlowDownload() {
        const std::u16string path = qeltest::Utf16(slowPath_);
        return HostThread([path] { QelMtp_DownloadFile(u"slow", path.c_str()); });
    }

    // The slow download has returned whole: its file is closed and holds every byte.
    void ExpectSlowDownloadDone() {
        EXPECT_TRUE(qeltest::ReadFile(slowPath_) == Pattern(kSlowSize)) << "the download had not ended";
    }

    std::string slowPath_;
};

TEST_F(CrossThreadMisuse, CloseDuringADownloadWaitsForIt) {
    HostThread download = StartSlowDownload();
    ASSERT_TRUE(TransferRunning());
    QelMtp_CloseDevice();
    // The close ran after the download had returned, and let the device go.
    ExpectSlowDownloadDone();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, kSlowSize);
    download.Join();

    QelMtp_ClearStatus();
    QelMtp_DownloadFile(u"p3", U(TestPath16("after.bin")));
    r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.message, texts::download_file::kNoDevice);
}

TEST_F(CrossThreadMisuse, OpenDuringADownloadWaitsForIt) {
    HostThread download = StartSlowDownload();
    ASSERT_TRUE(TransferRunning());
    QelMtp_OpenDevice(u"phone");
    ExpectSlowDownloadDone();
    // The record is the process's: it now holds the open's outcome over the download's.
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    download.Join();

    // The device opened again serves the next transfer.
    ASSERT_EQ(QelMtpSim_SetStreamDelay(0), 0);
    QelMtp_ClearStatus();
    QelMtp_DownloadFile(u"p3", U(TestPath16("after.bin")));
    r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_TRUE(qeltest::ReadFile(TestPath("after.bin")) == Pattern(3 * kChunk));
}

TEST_F(CrossThreadMisuse, SecondTransferWaitsForTheFirst) {
    QelMtpSim_SetCallLog(1);
    QelMtpSim_ClearCallLog();
    const std::string local = TestPath("second.bin");
    qeltest::WriteFile(local, Pattern(3 * kChunk, 7));
    const std::u16string local16 = qeltest::Utf16(local);

    HostThread download = StartSlowDownload();
    ASSERT_TRUE(TransferRunning());
    HostThread upload([&local16] { QelMtp_UploadFile(u"s1", u"second.bin", local16.c_str()); });
    upload.Join();
    ExpectSlowDownloadDone();
    download.Join();

    // The upload ran last, so the record is its own.
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    EXPECT_EQ(r.size, 3u * kChunk);

    // Every call of the download comes before the first call of the upload.
    const json log = Log();
    size_t lastOfDownload = 0, firstOfUpload = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string call = log[i].value("call", "");
        const std::string path = log[i].contains("args") ? log[i]["args"].value("path", "") : "";
        if (call == "IPortableDeviceDataStream::Read" || call == "IStream::Write" ||
            (call == "SHCreateStreamOnFileW" && path == slowPath_))
            lastOfDownload = i;
        if ((call == "IStream::Read" || call == "IPortableDeviceDataStream::Write" ||
             (call == "SHCreateStreamOnFileW" && path == local)) &&
            firstOfUpload == log.size())
            firstOfUpload = i;
    }
    ASSERT_LT(firstOfUpload, log.size()) << "no upload in the log";
    EXPECT_LT(lastOfDownload, firstOfUpload) << "the two transfers ran at once";

    const std::vector<Child> children = ListChildren(u"s1");
    const Child* made = FindByName(children, "second.bin");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), int64_t(3 * kChunk));
}

TEST_F(CrossThreadMisuse, StatusExportsNeverWait) {
    const std::string path = TestPath("long.bin");
    const std::u16string path16 = qeltest::Utf16(path);
    HostThread download([&path16] { QelMtp_DownloadFile(u"long", path16.c_str()); });
    ASSERT_TRUE(TransferRunning());
    // The clear returns while the transfer still runs: the count grows again after it.
    QelMtp_ClearStatus();
    ASSERT_TRUE(TransferRunning());
    // An abort that waited for the transfer's end would find nothing to stop.
    QelMtp_Abort();
    download.Join();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_LT(std::filesystem::file_size(path), kLongSize);
}

}  // namespace
