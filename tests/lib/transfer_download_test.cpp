// QelMtp_DownloadFile through the export: its order of calls, its failures step by step, and
// what each leaves of the local file and the record.
#include <gtest/gtest.h>

#include "step_table.h"
#include "texts.h"
#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

// Each test drives one export call, then reads back the status record, the call log and the local
// file, so a step is judged by the result it leaves and by the calls that did or did not follow
// it. Faults added before the call make a chosen occurrence of a chosen call fail or hand back
// null. The record keeps two separate numbers: the size, stored by the property read, and the
// bytes, counted by the copy. Where a failure falls between those two steps decides which of them
// is still zero.
class Download : public TransferFixture {};

// The calls that make the download's steps, leaving out the property reader's own.
std::vector<std::string> DownloadSteps(const json& log) {
    // A call outside this list is dropped from the result, so a test comparing the steps does not
    // notice it. Order and repeats are kept, which lets the result show how often the copy loop
    // ran.
    static const std::vector<std::string> steps = {
        "IPortableDevice::Content",      "IPortableDeviceProperties::GetValues",
        "IPortableDeviceContent::Transfer", "IPortableDeviceResources::GetStream",
        "SHCreateStreamOnFileW",         "HeapAlloc",
        "IPortableDeviceDataStream::Read", "IStream::Write",
        "HeapFree"};
    std::vector<std::string> out;
    for (const std::string& name : CallNames(log))
        if (std::find(steps.begin(), steps.end(), name) != steps.end()) out.push_back(name);
    return out;
}

TEST_F(Download, CopiesTheObjectInItsOrderOfCallsAndReleasesInOrder) {
    const std::string path = TestPath("out.bin");
    QelMtp_DownloadFile(u"pp", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    // The object is one byte longer than a chunk, so the copy cannot finish in one round and the
    // last round with data is a short one.
    EXPECT_EQ(r.bytes, kChunk + 1u);
    EXPECT_EQ(r.size, kChunk + 1u);
    EXPECT_EQ(r.message, u"");
    EXPECT_TRUE(ReadFile(path) == Pattern(kChunk + 1));

    json log = Log();
    // For 4097 bytes in chunks of 4096 the loop makes three rounds: 4096 bytes, 1 byte, then a
    // Read that finds the end. The Write is still made in that last round, hence three pairs and
    // not two and a half. The buffer is allocated only once both streams exist.
    EXPECT_EQ(DownloadSteps(log),
              (std::vector<std::string>{"IPortableDevice::Content", "IPortableDeviceProperties::GetValues",
                                        "IPortableDeviceContent::Transfer", "IPortableDeviceResources::GetStream",
                                        "SHCreateStreamOnFileW", "HeapAlloc", "IPortableDeviceDataStream::Read",
                                        "IStream::Write", "IPortableDeviceDataStream::Read", "IStream::Write",
                                        "IPortableDeviceDataStream::Read", "IStream::Write", "HeapFree"}));

    std::vector<json> getStream = Entries(log, "IPortableDeviceResources::GetStream");
    ASSERT_EQ(getStream.size(), 1u);
    EXPECT_EQ(getStream[0]["args"]["objectId"], "pp");
    EXPECT_EQ(getStream[0]["args"]["resource"], "WPD_RESOURCE_DEFAULT");
    EXPECT_EQ(getStream[0]["args"]["mode"], 0);
    std::vector<json> create = Entries(log, "SHCreateStreamOnFileW");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0]["args"]["path"], path);
    EXPECT_EQ(create[0]["args"]["mode"], 0x1001);
    std::vector<json> getValues = Entries(log, "IPortableDeviceProperties::GetValues");
    ASSERT_EQ(getValues.size(), 1u);
    EXPECT_EQ(getValues[0]["args"]["objectId"], "pp");

    // Released last, in this order: file stream, device stream, resources, content.
    const std::string file = Serial(Entries(log, "IStream::Write").at(0));
    // Each serial is taken from a call made on the object itself: Read on the device stream,
    // GetStream on the resources, Transfer on the content. A call that returns the object would be
    // logged under its parent.
    const std::string device = Serial(Entries(log, "IPortableDeviceDataStream::Read").at(0));
    const std::string resources = Serial(getStream[0]);
    const std::string content = Serial(Entries(log, "IPortableDeviceContent::Transfer").at(0));
    std::vector<std::string> releases = Releases(log);
    // Stops the test before end() - 4 could step back past the start of a shorter list.
    ASSERT_GE(releases.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(releases.end() - 4, releases.end()),
              (std::vector<std::string>{file, device, resources, content}));
}

TEST_F(Download, WithoutDeviceMakesNoCallAndCreatesNoFile) {
    QelMtp_CloseDevice();
    // Closing the device makes calls of its own; they are cleared so that the empty log below
    // speaks for the download alone.
    QelMtpSim_ClearCallLog();
    const std::string path = TestPath("out.bin");
    QelMtp_DownloadFile(u"pp", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    // The download gives up before making any call, so there is an error code and a text but no
    // failing HRESULT to store.
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::download_file::kNoDevice);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(qeltest::CallLog(), "[]");
    EXPECT_FALSE(FileExists(path));
}

// A failure at each step before the copy: its message and result, whether the object size
// was already written, and an existing local file left as it was.
struct StepCase : StepFault {
    // True for the steps that come after the property read, which is what stores the size: from
    // Transfer onward the record holds 3 * 4096 = 12288, before it 0.
    bool sizeWritten;
};
// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class DownloadStep : public Download, public ::testing::WithParamInterface<StepCase> {};

// The old contents must survive even when creating the local stream is the step that fails,
// because the fault answers in place of the real call and the file is never emptied. No HeapAlloc
// in the log shows that the copy was not reached.
TEST_P(DownloadStep, FailsWithItsMessageAndLeavesTheLocalFileAlone) {
    const StepCase& c = GetParam();
    const std::string path = TestPath("keep.bin");
    qeltest::WriteFile(path, "previous contents");
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(c, [&] { QelMtp_DownloadFile(u"p3", U(qeltest::Utf16(path))); }));
    Record r = ReadStatus();
    EXPECT_EQ(r.size, c.sizeWritten ? 3u * kChunk : 0u);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(ReadFile(path), "previous contents");
    EXPECT_FALSE(Called(Log(), "HeapAlloc"));
}

// The cases follow the order of the calls, so sizeWritten turns from false to true once, at
// Transfer. A "null" fault is a call that reports success but yields no object; the download must
// turn that into E_UNEXPECTED with the same text as a refusal of that step. The names become part
// of the test names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Steps, DownloadStep,
    ::testing::Values(
        StepCase{{"ContentRefused", "IPortableDevice::Content", 1, "0x80070005", E_ACCESSDENIED,
                  texts::download_file::kContent},
                 false},
        StepCase{{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, texts::download_file::kContent},
                 false},
        StepCase{{"PropertiesRefused", "IPortableDeviceProperties::GetValues", 1, "0x80070490",
                  HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::read_object_properties::kGetValues},
                 false},
        // The reader writes no message of its own here, so the download's stands.
        StepCase{{"KeyCollectionNotCreated", "CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1, "0x8007000E",
                  E_OUTOFMEMORY, texts::download_file::kProperties},
                 false},
        StepCase{{"TransferRefused", "IPortableDeviceContent::Transfer", 1, "0x80004005", E_FAIL,
                  texts::download_file::kResources},
                 true},
        StepCase{{"TransferNull", "IPortableDeviceContent::Transfer", 1, "null", E_UNEXPECTED,
                  texts::download_file::kResources},
                 true},
        StepCase{{"DefaultResourceRefused", "IPortableDeviceResources::GetStream", 1, "0x80070032",
                  HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), texts::download_file::kGetStream},
                 true},
        StepCase{{"DefaultResourceNull", "IPortableDeviceResources::GetStream", 1, "null", E_UNEXPECTED,
                  texts::download_file::kGetStream},
                 true},
        StepCase{
            {"LocalFileRefused", "SHCreateStreamOnFileW", 1, "0x80070005", E_ACCESSDENIED, texts::download_file::kFile},
            true},
        StepCase{{"LocalFileNull", "SHCreateStreamOnFileW", 1, "null", E_UNEXPECTED, texts::download_file::kFile},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, UnknownObjectFailsInThePropertyReadWithoutLocalFile) {
    const std::string path = TestPath("out.bin");
    QelMtp_DownloadFile(u"no-such-object", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // The property reader's own, more precise text stays in the record; the download does not put
    // its general properties text over it.
    EXPECT_EQ(r.message, texts::read_object_properties::kGetValues);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(Called(Log(), "IPortableDeviceContent::Transfer"));
}

TEST_F(Download, FolderHasNoDefaultResource) {
    const std::string path = TestPath("out.bin");
    QelMtp_DownloadFile(u"d1", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    // A folder has no size: the property read answered S_FALSE and stored it; the refused
    // stream's failure replaces that success code.
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(r.message, texts::download_file::kGetStream);
    EXPECT_EQ(r.size, 0u);
    EXPECT_FALSE(FileExists(path));
    std::vector<json> getStream = Entries(Log(), "IPortableDeviceResources::GetStream");
    ASSERT_EQ(getStream.size(), 1u);
    // The result logged for the call itself matches the one in the record, so the failure comes
    // from the device's answer and not from a check made earlier.
    EXPECT_EQ(LoggedResult(getStream[0]), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
}

TEST_F(Download, MissingLocalDirectoryFailsAtTheLocalFile) {
    QelMtp_DownloadFile(u"pp", U(TestPath16("missing/out.bin")));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(r.message, texts::download_file::kFile);
    // The size is already there because the properties are read before the local file is opened.
    EXPECT_EQ(r.size, kChunk + 1u);
}

// A null path is not rejected on entry: the size in the record shows that the property read had
// already run. The check sits just before the file is created, which is why that call is missing
// from the log.
TEST_F(Download, NullLocalPathFailsAtTheLocalFileWithoutTheCall) {
    QelMtp_DownloadFile(u"pp", nullptr);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_POINTER);
    EXPECT_EQ(r.message, texts::download_file::kFile);
    EXPECT_EQ(r.size, kChunk + 1u);
    EXPECT_FALSE(Called(Log(), "SHCreateStreamOnFileW"));
}

TEST_F(Download, NullObjectIdGoesToTheService) {
    QelMtp_DownloadFile(nullptr, U(TestPath16("out.bin")));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    // Only the sign is checked: some failing HRESULT must come back, and which one is left to the
    // service that received the null id.
    EXPECT_LT(r.hresult, 0);
    EXPECT_TRUE(Called(Log(), "IPortableDeviceProperties::GetValues"));
    EXPECT_FALSE(FileExists(TestPath("out.bin")));
}

TEST_F(Download, ExistingLongerFileIsEmptiedAndRefilled) {
    const std::string path = TestPath("out.bin");
    // The old file is 12288 bytes and the new content 5, so without truncation 12283 old bytes
    // would still follow "hello".
    qeltest::WriteFile(path, std::string(3 * kChunk, 'x'));
    QelMtp_DownloadFile(u"text", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, 5u);
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(ReadFile(path), "hello");
}

TEST_F(Download, EmptyObjectGivesAnEmptyFile) {
    const std::string path = TestPath("out.bin");
    qeltest::WriteFile(path, "old");
    // With nothing to copy, the local file is still opened and emptied, so "old" must be gone.
    QelMtp_DownloadFile(u"empty", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(Download, FailedCopyKeepsTheBytesCopiedSoFar) {
    const std::string path = TestPath("out.bin");
    qeltest::WriteFile(path, std::string(5 * kChunk, 'x'));
    // The fault hits the second Read, so one full chunk has been written when the copy stops. The
    // file then holds exactly those 4096 bytes: the 5 * 4096 old ones went when it was opened, and
    // the partial file is not deleted.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Read", 2, "0x8007001F"));
    QelMtp_DownloadFile(u"p3", U(qeltest::Utf16(path)));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.message, texts::stream_copy::kRead);
    EXPECT_EQ(r.bytes, kChunk);
    EXPECT_TRUE(ReadFile(path) == Pattern(kChunk));
}

TEST_F(Download, SizeReportedByTheDeviceIsNotComparedWithTheBytes) {
    ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(
        kChunk, R"(,{"id": "liar", "parent": "s1", "kind": "file", "name": "liar", "size": 99, "persistentUniqueId": "l",
                    "data": {"text": "abc"}})")));
    // The device is opened again after the scenario is loaded, so that the download runs against
    // the object added above.
    ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
    QelMtp_DownloadFile(u"liar", U(TestPath16("out.bin")));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    // The size is the 99 the device claims, while the bytes are the 3 that its stream delivered;
    // the difference alone does not make the download fail.
    EXPECT_EQ(r.size, 99u);
    EXPECT_EQ(r.bytes, 3u);
    EXPECT_EQ(ReadFile(TestPath("out.bin")), "abc");
}

// The record is deliberately not cleared between the stale failure and the download. Three faults,
// placed inside the property read, after it and before it, show which fields each step overwrites
// and which it leaves.
TEST_F(Download, StaleMessageSuppressesOnlyTheOuterTexts) {
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    // The reader leaves the buffer as it was and stores its own result.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1, "0x8007000E"));
    QelMtp_DownloadFile(u"pp", U(TestPath16("out.bin")));
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_OUTOFMEMORY);
    // The download adds its general properties text only when the message is empty. On a clean
    // record this same fault gives that text, as the KeyCollectionNotCreated case shows; here the
    // stale one blocks it.
    EXPECT_EQ(r.message, kStaleMessage);

    // Every other message replaces the stale one; the stale result stays in the field.
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceResources::GetStream", 1, "0x80070032"));
    QelMtp_DownloadFile(u"pp", U(TestPath16("out.bin")));
    r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))
        << "the property read replaced the stale result with its success";
    EXPECT_EQ(r.message, texts::download_file::kGetStream);

    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDevice::Content", 1, "0x80070005"));
    QelMtp_DownloadFile(u"pp", U(TestPath16("out.bin")));
    r = ReadStatus();
    // Content fails before the property read, so nothing has replaced the stale result with a
    // success. A failure already in the field is kept, and the 0x80070005 of this step is not
    // stored, although its message is.
    EXPECT_EQ(r.hresult, kStale);
    EXPECT_EQ(r.message, texts::download_file::kContent);
}

}  // namespace
