// The chunked copy as a host sees it through downloads and uploads: its passes, its counter,
// its abort, and its answers to streams that fail or misreport their counts.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#endif

#include "texts.h"
#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

class StreamCopy : public TransferFixture {
protected:
    // Downloads `id` into out.bin and returns the record.
    Record Download(const char16_t* id) {
        QelMtp_DownloadFile(id, U(TestPath16("out.bin")));
        return ReadStatus();
    }
    std::string Out() { return ReadFile(TestPath("out.bin")); }
};

std::vector<uint64_t> Numbers(const std::vector<json>& entries, const char* field) {
    std::vector<uint64_t> out;
    for (const json& e : entries) out.push_back(e.at("args").value(field, uint64_t(~0ull)));
    return out;
}

std::vector<json> DeviceReads(const json& log) { return Entries(log, "IPortableDeviceDataStream::Read"); }
std::vector<json> FileWrites(const json& log) { return Entries(log, "IStream::Write"); }

// Which passes run: every Read asks for a whole chunk, only a read of 0 bytes ends the copy,
// and that last pass still writes its 0 bytes.
struct PassCase {
    const char* name;
    const char16_t* id;
    std::vector<uint64_t> readCounts;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class StreamCopyPasses : public StreamCopy, public ::testing::WithParamInterface<PassCase> {};

TEST_P(StreamCopyPasses, ReadWholeChunksUntilAReadOfZeroAndWriteWhatWasRead) {
    const PassCase& c = GetParam();
    uint64_t total = 0;
    for (uint64_t n : c.readCounts) total += n;

    Record r = Download(c.id);
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, total);
    EXPECT_EQ(r.message, u"");
    EXPECT_TRUE(Out() == Pattern(total));

    json log = Log();
    std::vector<json> reads = DeviceReads(log);
    EXPECT_EQ(Numbers(reads, "read"), c.readCounts);
    EXPECT_EQ(Numbers(reads, "wanted"), std::vector<uint64_t>(c.readCounts.size(), kChunk));
    EXPECT_EQ(Numbers(FileWrites(log), "count"), c.readCounts);
    // One buffer of exactly the chunk size for the whole copy.
    std::vector<json> allocations = Entries(log, "HeapAlloc");
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].at("args").value("bytes", uint64_t(0)), kChunk);
    EXPECT_EQ(Entries(log, "HeapFree").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamCopyPasses,
    ::testing::Values(PassCase{"OneByte", u"p1", {1, 0}}, PassCase{"ChunkLessOne", u"pm", {kChunk - 1, 0}},
                      PassCase{"ExactChunk", u"pc", {kChunk, 0}}, PassCase{"ShortLastRead", u"pp", {kChunk, 1, 0}},
                      PassCase{"ExactMultiple", u"p3", {kChunk, kChunk, kChunk, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamCopy, EmptySourceMakesOneReadAndOneWriteOfZeroBytes) {
    Record r = Download(u"empty");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Out(), "");
    json log = Log();
    EXPECT_EQ(Numbers(DeviceReads(log), "read"), std::vector<uint64_t>{0});
    EXPECT_EQ(Numbers(FileWrites(log), "count"), std::vector<uint64_t>{0});
}

TEST_F(StreamCopy, ShortReadDoesNotEndTheCopy) {
    // The stream yields 100 bytes for its first chunk: those 100 are written, and every later
    // pass asks for a whole chunk again.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Read", 1, "count:100"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    EXPECT_TRUE(Out() == Pattern(3 * kChunk));
    json log = Log();
    EXPECT_EQ(Numbers(DeviceReads(log), "wanted"), std::vector<uint64_t>(5, kChunk));
    EXPECT_EQ(Numbers(FileWrites(log), "count"), (std::vector<uint64_t>{100, kChunk, kChunk, kChunk - 100, 0}));
}

TEST_F(StreamCopy, SuccessCodeOtherThanOkWithBytesDoesNotEndTheCopy) {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Read", 1, "S_FALSE"));
    Record r = Download(u"pp");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, kChunk + 1u);
    EXPECT_TRUE(Out() == Pattern(kChunk + 1));
}

TEST_F(StreamCopy, ReadReportingMoreThanAskedIsAFailedRead) {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Read", 2, "count:4097"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_UNEXPECTED);
    EXPECT_EQ(r.message, texts::stream_copy::kRead);
    EXPECT_EQ(r.bytes, kChunk);
    EXPECT_TRUE(Out() == Pattern(kChunk));
    EXPECT_EQ(FileWrites(Log()).size(), 1u);  // nothing of the misreported pass is written
}

TEST_F(StreamCopy, WriteReportingFewerBytesIsAFailedWriteThatCountsWhatWasWritten) {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IStream::Write", 2, "count:10"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, STG_E_MEDIUMFULL);
    EXPECT_EQ(r.message, texts::stream_copy::kWrite);
    EXPECT_EQ(r.bytes, kChunk + 10u);
    EXPECT_EQ(DeviceReads(Log()).size(), 2u);  // the copy stops at that pass
}

TEST_F(StreamCopy, WriteReportingMoreBytesCountsOnlyWhatItWasGiven) {
    // Every Write claims 9999 bytes, the final 0-byte Write included.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IStream::Write", 0, "count:9999"));
    Record r = Download(u"pp");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, kChunk + 1u);
    EXPECT_TRUE(Out() == Pattern(kChunk + 1));
}

TEST_F(StreamCopy, FailingWriteWithoutACountAddsNothingButEarlierPassesStay) {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IStream::Write", 3, "0x80030070"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, STG_E_MEDIUMFULL);
    EXPECT_EQ(r.message, texts::stream_copy::kWrite);
    EXPECT_EQ(r.bytes, 2u * kChunk);
    EXPECT_TRUE(Out() == Pattern(2 * kChunk));
}

#if !defined(_WIN32)
// A real full disk: the local file's Write fails with STG_E_MEDIUMFULL, and whatever part of the
// chunk it still wrote is counted, so that the partial file always holds exactly the
// bytes-transferred field. A limit on the size of the files this process writes stands in for
// a disk that fills up in the middle of a chunk; /dev/full for one that is full from the start.
struct FullDiskCase {
    const char* name;
    const char* path;     // null: out.bin under a file-size limit
    uint64_t room;        // bytes the disk takes
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class StreamCopyFullDisk : public StreamCopy, public ::testing::WithParamInterface<FullDiskCase> {};

// The process's file-size limit for the length of a test; the signal that its crossing raises
// is ignored, so that write() answers EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool set() const { return set_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool set_ = false;
};

TEST_P(StreamCopyFullDisk, PartialFileHoldsExactlyTheBytesTransferred) {
    const FullDiskCase& c = GetParam();
    const std::string path = c.path ? std::string(c.path) : TestPath("out.bin");
    Record r;
    {
        FileSizeLimit limit(c.path ? RLIM_INFINITY : c.room);
        ASSERT_TRUE(limit.set());
        QelMtp_DownloadFile(u"p3", U(qeltest::Utf16(path)));
        r = ReadStatus();
    }
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, STG_E_MEDIUMFULL);
    EXPECT_EQ(r.message, texts::stream_copy::kWrite);
    EXPECT_EQ(r.bytes, c.room);
    if (!c.path) {
        EXPECT_EQ(std::filesystem::file_size(path), r.bytes);
        EXPECT_TRUE(Out() == Pattern(r.bytes));
    }
    // The copy stops at the pass whose Write failed, having written what it could.
    json log = Log();
    std::vector<json> writes = FileWrites(log);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().at("args").value("written", uint64_t(~0ull)), c.room % kChunk);
    EXPECT_EQ(LoggedResult(writes.back()), STG_E_MEDIUMFULL);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, StreamCopyFullDisk,
    ::testing::Values(FullDiskCase{"FullFromTheStart", "/dev/full", 0},
                      FullDiskCase{"FullInTheFirstChunk", nullptr, 100},
                      FullDiskCase{"FullInTheThirdChunk", nullptr, 2 * kChunk + 100},
                      FullDiskCase{"FullOneByteBeforeTheEnd", nullptr, 3 * kChunk - 1}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(StreamCopy, FailingReadEndsTheCopyWithItsResult) {
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Read", 3, "0x8007001F"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(r.message, texts::stream_copy::kRead);
    EXPECT_EQ(r.bytes, 2u * kChunk);
    EXPECT_TRUE(Out() == Pattern(2 * kChunk));
    EXPECT_EQ(FileWrites(Log()).size(), 2u);
}

TEST_F(StreamCopy, AbortBeforeTheCopyLetsExactlyOneChunkThroughAndStaysUntilCleared) {
    QelMtp_Abort();
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_EQ(r.bytes, kChunk);
    EXPECT_EQ(r.size, 3u * kChunk);
    EXPECT_TRUE(Out() == Pattern(kChunk));
    EXPECT_EQ(DeviceReads(Log()).size(), 1u);

    // Nothing but a clear takes the request back: the next transfer stops too.
    QelMtpSim_ClearCallLog();
    r = Download(u"pp");
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.bytes, kChunk);
    EXPECT_EQ(DeviceReads(Log()).size(), 1u);

    QelMtp_ClearStatus();
    r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    EXPECT_TRUE(Out() == Pattern(3 * kChunk));
}

TEST_F(StreamCopy, AbortNoticedInTheFinalPassStillAborts) {
    QelMtp_Abort();
    Record r = Download(u"empty");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(FileWrites(Log()).size(), 1u);
}

// A failure in the pass that sees the abort request is reported as the abort.
struct AbortedFailureCase {
    const char* name;
    const char* call;
};
void PrintTo(const AbortedFailureCase& c, std::ostream* os) { *os << c.name; }

class StreamCopyAbortWins : public StreamCopy, public ::testing::WithParamInterface<AbortedFailureCase> {};

TEST_P(StreamCopyAbortWins, OverAFailureInTheSamePass) {
    QelMtp_Abort();
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault(GetParam().call, 1, "0x80070005"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_EQ(r.bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, StreamCopyAbortWins,
                         ::testing::Values(AbortedFailureCase{"Read", "IPortableDeviceDataStream::Read"},
                                           AbortedFailureCase{"Write", "IStream::Write"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamCopy, RefusedBufferLeavesTheCounterAsItWas) {
    ASSERT_EQ(Download(u"text").bytes, 5u);
    QelMtpSim_ClearCallLog();
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("HeapAlloc", 1, "fail"));
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_OUTOFMEMORY);
    EXPECT_EQ(r.message, texts::stream_copy::kData);
    EXPECT_EQ(r.bytes, 5u);
    json log = Log();
    EXPECT_FALSE(Called(log, "IPortableDeviceDataStream::Read"));
    EXPECT_FALSE(Called(log, "HeapFree"));
}

TEST_F(StreamCopy, SuccessStoresTheLastWriteResultOverAnEarlierFailure) {
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    Record r = Download(u"pp");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, kStaleMessage);  // a success writes no message
}

TEST_F(StreamCopy, ZeroTransferSizeStillCopiesInChunksOf256KiB) {
    ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(0)));
    ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
    QelMtpSim_ClearCallLog();
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    EXPECT_TRUE(Out() == Pattern(3 * kChunk));
    json log = Log();
    EXPECT_EQ(Numbers(DeviceReads(log), "wanted"), (std::vector<uint64_t>{262144, 262144}));
    EXPECT_EQ(Numbers(DeviceReads(log), "read"), (std::vector<uint64_t>{3 * kChunk, 0}));
}

// A device's optimal transfer size sizes the buffer, but never beyond 8 MiB: a device that
// reports 0xFFFFFFFF would otherwise make every transfer allocate 4 GiB.
struct ChunkLimitCase {
    const char* name;
    uint32_t transferSize;
    uint64_t chunk;
};
void PrintTo(const ChunkLimitCase& c, std::ostream* os) { *os << c.name; }

class StreamCopyChunkLimit : public StreamCopy, public ::testing::WithParamInterface<ChunkLimitCase> {
protected:
    void SetUp() override {
        StreamCopy::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(GetParam().transferSize)));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtpSim_ClearCallLog();
    }
    // One buffer of the expected size, and nothing larger ever held.
    void ExpectOneBufferOfTheChunk(const json& log) {
        const uint64_t chunk = GetParam().chunk;
        std::vector<json> allocations = Entries(log, "HeapAlloc");
        ASSERT_EQ(allocations.size(), 1u);
        EXPECT_EQ(allocations[0].at("args").value("bytes", uint64_t(0)), chunk);
        EXPECT_GE(QelMtpSim_GetCounter("allocationPeak"), int64_t(chunk));
        EXPECT_LE(QelMtpSim_GetCounter("allocationPeak"), int64_t(chunk + 4096));
    }
};

TEST_P(StreamCopyChunkLimit, DownloadAsksForChunksOfTheBoundedSize) {
    Record r = Download(u"p3");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    EXPECT_TRUE(Out() == Pattern(3 * kChunk));
    json log = Log();
    EXPECT_EQ(Numbers(DeviceReads(log), "wanted"), (std::vector<uint64_t>{GetParam().chunk, GetParam().chunk}));
    ExpectOneBufferOfTheChunk(log);
}

TEST_P(StreamCopyChunkLimit, UploadReadsTheLocalFileInChunksOfTheBoundedSize) {
    const std::string local = TestPath("up.bin");
    qeltest::WriteFile(local, Pattern(3 * kChunk));
    QelMtp_UploadFile(u"s1", u"up.bin", U(qeltest::Utf16(local)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 3u * kChunk);
    json log = Log();
    EXPECT_EQ(Numbers(Entries(log, "IStream::Read"), "wanted"),
              (std::vector<uint64_t>{GetParam().chunk, GetParam().chunk}));
    // The name temporary comes first; the buffer is the second block.
    std::vector<json> allocations = Entries(log, "HeapAlloc");
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[1].at("args").value("bytes", uint64_t(0)), GetParam().chunk);
    EXPECT_LE(QelMtpSim_GetCounter("allocationPeak"), int64_t(GetParam().chunk + 4096));
    const std::vector<Child> children = ListChildren(u"s1");
    const Child* made = FindByName(children, "up.bin");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), int64_t(3 * kChunk));
}

INSTANTIATE_TEST_SUITE_P(TransferSizes, StreamCopyChunkLimit,
                         ::testing::Values(ChunkLimitCase{"Largest", 0xFFFFFFFFu, 8u << 20},
                                           ChunkLimitCase{"JustAboveTheLimit", (8u << 20) + 1, 8u << 20},
                                           ChunkLimitCase{"AtTheLimit", 8u << 20, 8u << 20},
                                           ChunkLimitCase{"Zero", 0, 262144}),
                         [](const auto& info) { return std::string(info.param.name); });

// The upload's copy runs the same passes into the device's data stream.
TEST_F(StreamCopy, UploadDataStreamWriteReportingFewerBytesFailsWithoutCommit) {
    const std::string local = TestPath("up.bin");
    qeltest::WriteFile(local, Pattern(3 * kChunk));
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Write", 2, "count:1"));
    QelMtp_UploadFile(u"s1", u"up.bin", U(qeltest::Utf16(local)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, STG_E_MEDIUMFULL);
    EXPECT_EQ(r.message, texts::stream_copy::kWrite);
    EXPECT_EQ(r.bytes, kChunk + 1u);
    EXPECT_FALSE(Called(Log(), "IPortableDeviceDataStream::Commit"));
    EXPECT_FALSE(HasName(ListChildren(u"s1"), "up.bin"));
}

}  // namespace
