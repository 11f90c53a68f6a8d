// Bytes survive the trip: uploads and downloads of sizes around the chunk size, on the
// in-memory device and on the folder-backed one; generated data as the device makes it; and a
// download past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>

#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

// Local bytes that differ from the device's own pattern, so that a mix-up shows.
std::string LocalBytes(uint64_t size) { return Pattern(size, 0x5A5A); }

// Uploads `bytes` under `parent` as `name`, finds the new object by listing, downloads it back
// and expects the same bytes; returns the new object's ID.
std::string RoundTrip(const std::u16string& parent, const std::string& name, const std::string& bytes) {
    const std::string local = TestPath("up-" + name);
    qeltest::WriteFile(local, bytes);
    QelMtp_ClearStatus();
    QelMtp_UploadFile(parent.c_str(), Utf16(name).c_str(), U(Utf16(local)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << name << ": " << Utf8(r.message);
    EXPECT_EQ(r.bytes, bytes.size());
    EXPECT_EQ(r.size, bytes.size());

    const Child* made = nullptr;
    std::vector<Child> children = ListChildren(parent);
    made = FindByName(children, name);
    if (!made) {
        ADD_FAILURE() << name << " not listed after the upload";
        return "";
    }
    EXPECT_EQ(made->size, bytes.size());

    const std::string back = TestPath("down-" + name);
    QelMtp_ClearStatus();
    QelMtp_DownloadFile(Utf16(made->id).c_str(), U(Utf16(back)));
    r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << name << ": " << Utf8(r.message);
    EXPECT_EQ(r.bytes, bytes.size());
    EXPECT_EQ(r.size, bytes.size());
    EXPECT_TRUE(ReadFile(back) == bytes) << name << ": the bytes differ after the round trip";
    return made->id;
}

class RoundTripInMemory : public TransferFixture, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(RoundTripInMemory, KeepsEveryByte) {
    const uint64_t size = GetParam();
    std::string id = RoundTrip(u"s1", "rt-" + std::to_string(size) + ".bin", LocalBytes(size));
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", id.c_str()), int64_t(size));
}

// Named by the size, so that a listed name says which one it is.
INSTANTIATE_TEST_SUITE_P(AroundTheChunk, RoundTripInMemory,
                         ::testing::Values(0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk),
                         ::testing::PrintToStringParamName());

// The folder-backed device: its files are host files in a folder of the test's own.
class TransferFolderDevice : public qeltest::LibFixture {
protected:
    static constexpr uint64_t kFolderChunk = 262144;  // the folder device's transfer size

    void SetUp() override {
        qeltest::LibFixture::SetUp();
        if (IsSkipped()) return;  // ruled out in this build (tests/windows/windows_conditions.cpp)
        folder_ = TestPath("folder");
        std::filesystem::create_directories(folder_);
        ASSERT_EQ(QelMtpSim_AttachFolder("folder", "Folder", folder_.c_str()), 0) << QelMtpSim_LastError();
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"folder"));
        std::vector<Child> storages = ListChildren(u"DEVICE");
        ASSERT_EQ(storages.size(), 1u);
        storage_ = Utf16(storages[0].id);
    }
    std::string folder_;
    std::u16string storage_;
};

class RoundTripFolder : public TransferFolderDevice, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(RoundTripFolder, KeepsEveryByteInTheHostFile) {
    const uint64_t size = GetParam();
    const std::string name = "rt-" + std::to_string(size) + ".bin";
    const std::string bytes = LocalBytes(size);
    RoundTrip(storage_, name, bytes);
    EXPECT_TRUE(ReadFile(folder_ + "/" + name) == bytes) << "the host file differs";
}

INSTANTIATE_TEST_SUITE_P(AroundTheChunk, RoundTripFolder,
                         ::testing::Values(0, 1, 262143, 262144, 262145, 3 * 262144),
                         ::testing::PrintToStringParamName());

TEST_F(TransferFolderDevice, DownloadsAFileThatTheHostPutThere) {
    const std::string bytes = LocalBytes(kFolderChunk + 7);
    qeltest::WriteFile(folder_ + "/host.bin", bytes);
    const Child* file = nullptr;
    std::vector<Child> children = ListChildren(storage_);
    file = FindByName(children, "host.bin");
    ASSERT_NE(file, nullptr);
    QelMtp_DownloadFile(Utf16(file->id).c_str(), U(TestPath16("host-copy.bin")));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.size, bytes.size());
    EXPECT_TRUE(ReadFile(TestPath("host-copy.bin")) == bytes);
}

TEST_F(TransferFolderDevice, AbortedUploadLeavesNoHostFile) {
    const std::string local = TestPath("big-local.bin");
    qeltest::WriteFile(local, LocalBytes(3 * kFolderChunk));
    QelMtp_Abort();
    QelMtp_UploadFile(storage_.c_str(), u"partial.bin", U(Utf16(local)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.bytes, kFolderChunk);
    QelMtp_ClearStatus();
    EXPECT_FALSE(qeltest::FileExists(folder_ + "/partial.bin"));
    EXPECT_FALSE(HasName(ListChildren(storage_), "partial.bin"));
}

// Generated data arrives as the device generates it, at every offset.
class GeneratedData : public TransferFixture {};

TEST_F(GeneratedData, DownloadsThePatternItself) {
    for (const char16_t* id : {u"pm", u"pp", u"p3"}) {
        QelMtp_ClearStatus();
        QelMtp_DownloadFile(id, U(TestPath16("pattern.bin")));
        Record r = ReadStatus();
        ASSERT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
        EXPECT_TRUE(ReadFile(TestPath("pattern.bin")) == Pattern(r.size)) << Utf8(id);
    }
}

TEST_F(GeneratedData, DownloadPast4GiBToTheNullDeviceCountsEveryByte) {
#ifdef QEL_SANITIZE_BUILD
    GTEST_SKIP() << "a measure of scale, not of correctness: run in the plain build only";
#endif
    constexpr uint64_t kSize = 4294967297ull;  // 4 GiB and one byte
    ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(
        R"({"devices": [{"pnpId": "phone", "transferSize": 4194304, "objects": [
            {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal"},
            {"id": "huge", "parent": "s1", "kind": "file", "name": "huge", "originalFileName": "huge.bin",
             "persistentUniqueId": "uid-huge", "data": {"pattern": 4294967297}}]}]})"));
    ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
    QelMtpSim_SetCallLog(0);
    QelMtp_DownloadFile(u"huge", u"/dev/null");
    QelMtpSim_SetCallLog(1);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, kSize);
    EXPECT_EQ(r.size, kSize);
    EXPECT_EQ(QelMtpSim_GetCounter("bytesRead"), int64_t(kSize));
}

}  // namespace
