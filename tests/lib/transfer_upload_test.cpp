// QelMtp_UploadFile through the export: the property set the device receives, the order of
// calls, the failures step by step, and what the device keeps after each.
#include <gtest/gtest.h>

#include "step_table.h"
#include "texts.h"
#include "transfer_support.h"

namespace {

using namespace transfertest;
using namespace qeltest;

// Three whole chunks and a 5-byte tail take one copy through full reads, a short read and the
// empty read at the end. The size also tells a partial transfer from a whole one: an upload
// stopped after one chunk reports kChunk, never kLocalSize.
constexpr uint64_t kLocalSize = 3 * kChunk + 5;

class Upload : public TransferFixture {
protected:
    // Writes the local file anew for each test, after the base set-up. The expected bytes are not
    // kept: the read-back test rebuilds them with Pattern(kLocalSize, 11), so the 11 here and the
    // one there must stay the same.
    void SetUp() override {
        TransferFixture::SetUp();
        local_ = TestPath("local.bin");
        qeltest::WriteFile(local_, Pattern(kLocalSize, 11));
    }
    // Uploads local_ and returns the status record as it stands right after the call. It clears
    // neither the record nor the call log, so a test that uploads twice has to do that in between,
    // and the stale-message test can leave a failure in the record beforehand.
    Record Run(const char16_t* namePath, const char16_t* parent = u"s1") {
        QelMtp_UploadFile(parent, namePath, U(Utf16(local_)));
        return ReadStatus();
    }
    // How many children s1 has, through a listing as a host makes it.
    size_t Children() { return ListChildren(u"s1").size(); }
    std::string local_;
};

// The property set as the device received it.
json CreatedWith(const json& log) {
    // EXPECT_EQ does not leave the function, and ASSERT_EQ cannot be used in one that returns a
    // value. The check for an empty vector therefore keeps create[0] from reading past the end;
    // the caller then compares a null json and fails as well.
    std::vector<json> create = Entries(log, "IPortableDeviceContent::CreateObjectWithPropertiesAndData");
    EXPECT_EQ(create.size(), 1u);
    return create.empty() ? json() : create[0]["args"]["values"];
}

TEST_F(Upload, CreatesTheObjectInItsOrderOfCallsAndReleasesInOrder) {
    // s1 may already hold objects, so the tests compare with this count and not with a fixed
    // number.
    const size_t before = Children();
    Record r = Run(u"C:\\Data\\report.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, kLocalSize);
    EXPECT_EQ(r.size, kLocalSize);
    EXPECT_EQ(r.message, u"");

    json log = Log();
    // The whole list is compared, so one call added, dropped or moved fails the test. The first
    // HeapAlloc and HeapFree pair belongs to the joined file name, the second to the copy buffer,
    // which is freed before the Commit. Of the three SetStringValue calls the first sets the
    // parent, the second the original file name and the third the object name.
    std::vector<std::string> expected = {
        "IPortableDevice::Content",
        "SHCreateStreamOnFileW",
        "CoCreateInstance:CLSID_PortableDeviceValues",
        "IPortableDeviceValues::SetStringValue",
        "IStream::Stat",
        "IPortableDeviceValues::SetUnsignedLargeIntegerValue",
        "_wsplitpath_s",
        "GetProcessHeap",
        "HeapAlloc",
        "IPortableDeviceValues::SetStringValue",
        "GetProcessHeap",
        "HeapFree",
        "IPortableDeviceValues::SetStringValue",
        "IPortableDeviceValues::SetGuidValue",
        "IPortableDeviceValues::SetGuidValue",
        "IPortableDeviceValues::QueryInterface",
        "IPortableDeviceContent::CreateObjectWithPropertiesAndData",
        "IPortableDeviceDataStream::QueryInterface",
        "GetProcessHeap",
        "HeapAlloc"};
    // Each Read is followed by its Write, even the empty one. The copy ends on the read that gives
    // 0 bytes and not on the short one before it, so the tail costs one more pair: 3 + 1 + 1 = 5.
    for (int i = 0; i < 5; ++i) {  // three whole chunks, 5 bytes, 0 bytes
        expected.push_back("IStream::Read");
        expected.push_back("IPortableDeviceDataStream::Write");
    }
    expected.push_back("GetProcessHeap");
    expected.push_back("HeapFree");
    expected.push_back("IPortableDeviceDataStream::Commit");
    EXPECT_EQ(CallNames(log), expected);

    std::vector<json> open = Entries(log, "SHCreateStreamOnFileW");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["args"]["path"], local_);
    EXPECT_EQ(open[0]["args"]["mode"], 0);
    EXPECT_EQ(Entries(log, "IStream::Stat").at(0)["args"]["flags"], 1);  // STATFLAG_NONAME
    std::vector<json> create = Entries(log, "IPortableDeviceContent::CreateObjectWithPropertiesAndData");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0]["args"]["cookie"], "null");  // no cookie asked for
    EXPECT_EQ(Entries(log, "IPortableDeviceDataStream::Commit").at(0)["args"]["flags"], 0);
    // The copy asks for a whole chunk each time, also for the tail: the 5 bytes come back as a
    // short read, not as the answer to a smaller request.
    for (const json& read : Entries(log, "IStream::Read")) EXPECT_EQ(read["args"]["wanted"], kChunk);

    // Released last, in this order: the created stream, content, property set, the data
    // stream (the same object as the created stream), the local file stream.
    const std::string stream = Serial(Entries(log, "IPortableDeviceDataStream::Commit").at(0));
    // Each serial comes from the log entry of a call made on that object: the creation for the
    // content interface, SetGuidValue for the property set, Stat for the local file stream.
    const std::string content = Serial(create[0]);
    const std::string values = Serial(Entries(log, "IPortableDeviceValues::SetGuidValue").at(0));
    const std::string file = Serial(Entries(log, "IStream::Stat").at(0));
    std::vector<std::string> releases = Releases(log);
    // With fewer than five releases, end() - 5 below would point before the start of the vector.
    // Only the last five are compared, so others may come before them.
    ASSERT_GE(releases.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(releases.end() - 5, releases.end()),
              (std::vector<std::string>{stream, content, values, stream, file}));

    // The device holds the file under its name, byte for byte.
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(children.size(), before + 1);
    const Child* made = FindByName(children, "report.txt");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), int64_t(kLocalSize));
    // Reads the object back through the library and compares its content, since the size alone
    // would not show chunks that were swapped or sent twice.
    QelMtp_DownloadFile(Utf16(made->id).c_str(), U(TestPath16("back.bin")));
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    // The comparison sits inside EXPECT_TRUE, so a mismatch does not print both files in full as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(TestPath("back.bin")) == Pattern(kLocalSize, 11));
}

// The six properties, whatever the name path: the names come from its file-name and extension
// parts alone, the size from the local file, the kind is always a text document.
struct NameCase {
    // Becomes the last part of the generated test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    const char16_t* namePath;
    const char* originalFileName;
    const char* objectName;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Upload already derives from the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class UploadNames : public Upload, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UploadNames, GiveTheSixPropertiesInOrder) {
    const NameCase& c = GetParam();
    Run(c.namePath);
    json values = CreatedWith(Log());
    // A json array compares element by element, so the order in which the properties were set is
    // tested along with their types and values.
    json expected = json::array({
        {{"key", "WPD_OBJECT_PARENT_ID"}, {"vt", "VT_LPWSTR"}, {"value", "s1"}},
        {{"key", "WPD_OBJECT_SIZE"}, {"vt", "VT_UI8"}, {"value", kLocalSize}},
        {{"key", "WPD_OBJECT_ORIGINAL_FILE_NAME"}, {"vt", "VT_LPWSTR"}, {"value", c.originalFileName}},
        {{"key", "WPD_OBJECT_NAME"}, {"vt", "VT_LPWSTR"}, {"value", c.objectName}},
        {{"key", "WPD_OBJECT_CONTENT_TYPE"}, {"vt", "VT_CLSID"}, {"value", kDocumentGuid}},
        {{"key", "WPD_OBJECT_FORMAT"}, {"vt", "VT_CLSID"}, {"value", kTextFormatGuid}},
    });
    EXPECT_EQ(values, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadNames,
    ::testing::Values(NameCase{"DriveAndDirectories", u"C:\\Data\\report.txt", "report.txt", "report"},
                      NameCase{"BareName", u"report.txt", "report.txt", "report"},
                      NameCase{"NoDot", u"README", "README", "README"},
                      NameCase{"SeveralDots", u"archive.tar.gz", "archive.tar.gz", "archive.tar"},
                      NameCase{"OnlyExtension", u".profile", ".profile", ""},
                      NameCase{"EndsInSeparator", u"C:\\Data\\", "", ""},
                      NameCase{"ForwardSlashes", u"/home/user/photo.JPG", "photo.JPG", "photo"},
                      NameCase{"DriveWithoutSeparator", u"C:song.mp3", "song.mp3", "song"},
                      NameCase{"DotInDirectoryOnly", u"dir.d\\program", "program", "program"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file-name or extension part of 260 characters or more is refused before the split.
struct LongNameCase {
    const char* name;
    // Owns its text, because the long paths are put together at run time. The parameter outlives
    // the test body, so the c_str() passed to Run stays valid during the upload.
    std::u16string namePath;
    bool refused;
};
void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

class UploadLongName : public Upload, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(UploadLongName, IsRefusedOnlyForAPartOf260OrMore) {
    const LongNameCase& c = GetParam();
    Record r = Run(c.namePath.c_str());
    json log = Log();
    // An accepted name must also reach the split: success alone would not show that the length
    // check let it through to _wsplitpath_s.
    if (!c.refused) {
        EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
        EXPECT_TRUE(Called(log, "_wsplitpath_s"));
        return;
    }
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_INVALIDARG);
    EXPECT_EQ(r.message, texts::content_properties::kSplitPath);
    EXPECT_EQ(r.size, kLocalSize);  // set before the split
    EXPECT_FALSE(Called(log, "_wsplitpath_s"));
    EXPECT_FALSE(Called(log, "IPortableDeviceContent::CreateObjectWithPropertiesAndData"));
}

// The extension is counted with its dot: 258 letters and the dot make 259 and pass, 259 letters
// and the dot make 260 and are refused. For the name part 259 passes and 260 does not. The
// directory does not count, however long: 400 characters pass as long as the name after it is
// short.
INSTANTIATE_TEST_SUITE_P(
    Lengths, UploadLongName,
    ::testing::Values(LongNameCase{"Name259", std::u16string(259, u'n') + u".txt", false},
                      LongNameCase{"Name260", std::u16string(260, u'n') + u".txt", true},
                      LongNameCase{"Extension259", u"x." + std::u16string(258, u'e'), false},
                      LongNameCase{"Extension260", u"x." + std::u16string(259, u'e'), true},
                      LongNameCase{"LongDirectoryOnly", u"C:\\" + std::u16string(400, u'd') + u"\\a.txt", false},
                      LongNameCase{"LongNameAfterDirectory", u"d\\" + std::u16string(300, u'n'), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A null name path ends like a part that is too long, with the same result and message. By then
// the local file is open and its size is in the property set, which is why the record already
// shows kLocalSize.
TEST_F(Upload, NullNamePathIsRefusedBeforeTheSplit) {
    const size_t before = Children();
    Record r = Run(nullptr);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_INVALIDARG);
    EXPECT_EQ(r.message, texts::content_properties::kSplitPath);
    EXPECT_EQ(r.size, kLocalSize);
    EXPECT_FALSE(Called(Log(), "_wsplitpath_s"));
    EXPECT_EQ(Children(), before);
}

TEST_F(Upload, WithoutDeviceMakesNoCallAndOpensNoFile) {
    QelMtp_CloseDevice();
    // Cleared after the device is closed, so that calls made by the closing cannot stand in the
    // log, which must be empty at the end.
    QelMtpSim_ClearCallLog();
    Record r = Run(u"a.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    // No system call was made that could have failed, so the record has a message but no HRESULT.
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::upload_file::kNoDevice);
    EXPECT_EQ(qeltest::CallLog(), "[]");
}

// The local file: missing, a directory, or no path at all.
TEST_F(Upload, LocalFileThatCannotBeOpenedCreatesNothing) {
    const size_t before = Children();
    struct {
        std::u16string path;
        int32_t hresult;
    } cases[] = {{TestPath16("missing.bin"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                 {Utf16(qeltest::TestDir()), E_ACCESSDENIED}};
    for (const auto& c : cases) {
        // The record and the log carry over from one case to the next, so each round clears both.
        // Otherwise the second case could pass or fail on what the first one left.
        QelMtp_ClearStatus();
        QelMtpSim_ClearCallLog();
        QelMtp_UploadFile(u"s1", u"a.txt", c.path.c_str());
        Record r = ReadStatus();
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        EXPECT_EQ(r.hresult, c.hresult) << std::hex << uint32_t(r.hresult);
        EXPECT_EQ(r.message, texts::upload_file::kFile);
        EXPECT_EQ(r.size, 0u);
        EXPECT_FALSE(Called(Log(), "CoCreateInstance:CLSID_PortableDeviceValues"));
    }
    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
    // Called directly, since Run always passes local_. The null path is refused with E_POINTER
    // before SHCreateStreamOnFileW is reached, so this result comes from the library's own check.
    QelMtp_UploadFile(u"s1", u"a.txt", nullptr);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_POINTER);
    EXPECT_EQ(r.message, texts::upload_file::kFile);
    EXPECT_FALSE(Called(Log(), "SHCreateStreamOnFileW"));
    EXPECT_EQ(Children(), before);
}

// A failure at each step after the local file is open: its message and result, whether the
// object size was already written, and nothing left on the device.
struct StepCase : StepFault {
    // The record gets the object size between the call that sets it in the property set and the
    // joining of the file name: SizeNotSet still expects 0, while JoinedNameRefused, the next row,
    // expects kLocalSize.
    bool sizeWritten;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class UploadStep : public Upload, public ::testing::WithParamInterface<StepCase> {};

TEST_P(UploadStep, FailsWithItsMessageAndLeavesNothingOnTheDevice) {
    const StepCase& c = GetParam();
    const size_t before = Children();
    // A fatal failure inside the helper only returns from the helper. The macro ends this test
    // too, so the checks below do not run on an upload that never failed as planned.
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(c, [this] { Run(u"new.txt"); }));
    Record r = ReadStatus();
    EXPECT_EQ(r.size, c.sizeWritten ? kLocalSize : 0u);
    EXPECT_FALSE(Called(Log(), "IPortableDeviceDataStream::Commit"));
    EXPECT_EQ(Children(), before);
}

// The rows follow the order of the calls in a successful upload. The number after the call picks
// one of several with the same name: HeapAlloc 1 is the joined file name and HeapAlloc 2 the copy
// buffer, SetStringValue 2 the file name and 3 the object name. A step that gives "null" in place
// of an object is recorded as E_UNEXPECTED. A new step needs its row here, and later rows for the
// same call may need a higher number.
INSTANTIATE_TEST_SUITE_P(
    Steps, UploadStep,
    ::testing::Values(
        StepCase{{"ContentRefused", "IPortableDevice::Content", 1, "0x80070005", E_ACCESSDENIED,
                  texts::upload_file::kContent},
                 false},
        StepCase{{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, texts::upload_file::kContent},
                 false},
        StepCase{{"LocalFileNull", "SHCreateStreamOnFileW", 1, "null", E_UNEXPECTED, texts::upload_file::kFile}, false},
        StepCase{{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x8007000E", E_OUTOFMEMORY,
                  texts::upload_file::kProperties},
                 false},
        StepCase{{"ValuesNull", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "null", E_UNEXPECTED,
                  texts::content_properties::kValuesNull},
                 false},
        StepCase{{"ParentNotSet", "IPortableDeviceValues::SetStringValue", 1, "0x80004005", E_FAIL,
                  texts::content_properties::kParentId},
                 false},
        StepCase{{"StatRefused", "IStream::Stat", 1, "0x80030070", STG_E_MEDIUMFULL, texts::content_properties::kStat},
                 false},
        StepCase{{"SizeNotSet", "IPortableDeviceValues::SetUnsignedLargeIntegerValue", 1, "0x80004005", E_FAIL,
                  texts::content_properties::kSize},
                 false},
        StepCase{{"JoinedNameRefused", "HeapAlloc", 1, "fail", E_OUTOFMEMORY, texts::content_properties::kFileNameNull},
                 true},
        StepCase{{"FileNameNotSet", "IPortableDeviceValues::SetStringValue", 2, "0x80004005", E_FAIL,
                  texts::content_properties::kFileName},
                 true},
        StepCase{{"NameNotSet", "IPortableDeviceValues::SetStringValue", 3, "0x80004005", E_FAIL,
                  texts::content_properties::kName},
                 true},
        StepCase{{"ContentTypeNotSet", "IPortableDeviceValues::SetGuidValue", 1, "0x80004005", E_FAIL,
                  texts::content_properties::kContentType},
                 true},
        StepCase{{"FormatNotSet", "IPortableDeviceValues::SetGuidValue", 2, "0x80004005", E_FAIL,
                  texts::content_properties::kFormat},
                 true},
        StepCase{{"ValuesInterfaceRefused", "IPortableDeviceValues::QueryInterface", 1, "0x80004002", E_NOINTERFACE,
                  texts::content_properties::kQuery},
                 true},
        StepCase{{"ValuesInterfaceNull", "IPortableDeviceValues::QueryInterface", 1, "null", E_UNEXPECTED,
                  texts::content_properties::kQuery},
                 true},
        StepCase{{"CreateRefused", "IPortableDeviceContent::CreateObjectWithPropertiesAndData", 1, "0x80070005",
                  E_ACCESSDENIED, texts::upload_file::kCreate},
                 true},
        StepCase{{"CreateNull", "IPortableDeviceContent::CreateObjectWithPropertiesAndData", 1, "null", E_UNEXPECTED,
                  texts::upload_file::kCreate},
                 true},
        StepCase{{"DataStreamRefused", "IPortableDeviceDataStream::QueryInterface", 1, "0x80004002", E_NOINTERFACE,
                  texts::upload_file::kQuery},
                 true},
        StepCase{{"DataStreamNull", "IPortableDeviceDataStream::QueryInterface", 1, "null", E_UNEXPECTED,
                  texts::upload_file::kQuery},
                 true},
        StepCase{{"BufferRefused", "HeapAlloc", 2, "fail", E_OUTOFMEMORY, texts::stream_copy::kData}, true},
        StepCase{{"LocalReadFails", "IStream::Read", 2, "0x80030070", STG_E_MEDIUMFULL, texts::stream_copy::kRead},
                 true},
        StepCase{{"DeviceWriteFails", "IPortableDeviceDataStream::Write", 1, "0x80070070",
                  HRESULT_FROM_WIN32(ERROR_DISK_FULL), texts::stream_copy::kWrite},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// All bytes were sent, so the record counts kLocalSize, and still the upload is an error and no
// object appears. Whether it succeeded depends on the Commit, not on the byte count. The fault
// 0x80070070 is the HRESULT form of ERROR_DISK_FULL.
TEST_F(Upload, RefusedCommitLeavesNoObject) {
    const size_t before = Children();
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Commit", 1, "0x80070070"));
    Record r = Run(u"new.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(r.message, texts::upload_file::kCommit);
    EXPECT_EQ(r.bytes, kLocalSize);
    EXPECT_EQ(Children(), before);
}

// An upload that fails or is aborted once the object was begun abandons it with Revert on the
// data stream before the stream is released. The phone here keeps the bytes of a stream released
// without Commit or Revert, as some devices do, and checks the size at Commit: without the
// Revert each case would leave a partial object.
struct AbandonCase {
    const char* name;
    const char* call;  // the fault, null for an abort requested before the call
    // Counts the calls of that name from 1, so 2 lets the first one through. The abort case does
    // not use it.
    uint32_t occurrence;
    const char* result;
    const char16_t* message;
    int32_t hresult;
};
void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class UploadAbandoned : public Upload, public ::testing::WithParamInterface<AbandonCase> {
protected:
    void SetUp() override {
        // Runs first because it writes the local file. The scenario loaded afterwards brings
        // another phone, so the device is opened again, and the record and the log are cleared
        // last to keep the opening out of what the tests read.
        Upload::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(kChunk, "", kKeepPartialChecksSize)));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtp_ClearStatus();
        QelMtpSim_ClearCallLog();
    }
    // Fails the upload as the case says.
    Record Fail(const AbandonCase& c) {
        // The EXPECT_EQ macro is built to stand in an if without braces, so the else below belongs
        // to this if. In the abort case the request is made before the upload starts and has to
        // survive until the copy looks for it.
        if (c.call)
            EXPECT_EQ(QelMtpSim_AddFault(c.call, c.occurrence, c.result), 0) << QelMtpSim_LastError();
        else
            QelMtp_Abort();
        return Run(u"abandoned.bin");
    }
};

TEST_P(UploadAbandoned, RevertsTheDataStreamBeforeReleasingItAndLeavesNothing) {
    const AbandonCase& c = GetParam();
    const size_t before = Children();
    Record r = Fail(c);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, c.hresult) << std::hex << uint32_t(r.hresult);
    EXPECT_EQ(r.message, c.message) << Utf8(r.message);

    // One Revert, on the stream the creation handed out, and that stream's releases after it.
    json log = Log();
    std::vector<json> reverts = Entries(log, "IPortableDeviceDataStream::Revert");
    // Fatal, because reverts[0] is read next. Exactly one is required: a second Revert on the same
    // stream would fail here too.
    ASSERT_EQ(reverts.size(), 1u);
    EXPECT_EQ(LoggedResult(reverts[0]), 0);
    const std::string stream = Serial(reverts[0]);
    // firstRelease starts past the end of the log and lastRelease at 0, so a stream that is never
    // released is noticed. The first comparison below would then pass, but 0 can never be greater
    // than revertAt, so the second one fails.
    size_t revertAt = 0, lastRelease = 0, firstRelease = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string call = log[i].value("call", "");
        if (call == "IPortableDeviceDataStream::Revert") revertAt = i;
        if (call == "IPortableDeviceDataStream::Release" && Serial(log[i]) == stream) {
            firstRelease = std::min(firstRelease, i);
            lastRelease = i;
        }
    }
    // The stream is released (the created reference last of all but the local file) only
    // after the Revert.
    EXPECT_LT(revertAt, firstRelease);
    EXPECT_GT(lastRelease, revertAt);
    EXPECT_EQ(Children(), before);
}

// In both DataStream rows the query for the data stream gives nothing, yet one Revert is expected,
// so it cannot depend on that query. In DeviceWriteShort the second Write takes 1 byte instead of
// a chunk, which counts as a full medium. In LocalFileEndsEarly the third Read gives 0 bytes, so
// the copy ends as if at the end of the file after 2 * kChunk bytes, while the property set
// promised 3 * kChunk + 5.
INSTANTIATE_TEST_SUITE_P(
    Failures, UploadAbandoned,
    ::testing::Values(AbandonCase{"Aborted", nullptr, 0, nullptr, texts::stream_copy::kAbort, kAborted},
                      AbandonCase{"DataStreamRefused", "IPortableDeviceDataStream::QueryInterface", 1, "0x80004002",
                                  texts::upload_file::kQuery, E_NOINTERFACE},
                      AbandonCase{"DataStreamNull", "IPortableDeviceDataStream::QueryInterface", 1, "null",
                                  texts::upload_file::kQuery, E_UNEXPECTED},
                      AbandonCase{"BufferRefused", "HeapAlloc", 2, "fail", texts::stream_copy::kData, E_OUTOFMEMORY},
                      AbandonCase{"LocalReadFails", "IStream::Read", 2, "0x80030070", texts::stream_copy::kRead,
                                  STG_E_MEDIUMFULL},
                      AbandonCase{"DeviceWriteFails", "IPortableDeviceDataStream::Write", 2, "0x80070070",
                                  texts::stream_copy::kWrite, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
                      AbandonCase{"DeviceWriteShort", "IPortableDeviceDataStream::Write", 2, "count:1",
                                  texts::stream_copy::kWrite, STG_E_MEDIUMFULL},
                      AbandonCase{"CommitRefused", "IPortableDeviceDataStream::Commit", 1, "0x80070070",
                                  texts::upload_file::kCommit, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
                      // The local file yields fewer bytes than its size said: the device refuses the Commit.
                      AbandonCase{"LocalFileEndsEarly", "IStream::Read", 3, "count:0", texts::upload_file::kCommit,
                                  qeltest::kInvalidData}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadAbandoned, RevertsNothingBeforeTheObjectIsBegunOrAfterItIsCommitted) {
    // The creation gives no stream, so there is nothing on which Revert could be called.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceContent::CreateObjectWithPropertiesAndData", 1, "null"));
    Record r = Run(u"never.bin");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_UNEXPECTED);
    EXPECT_FALSE(Called(Log(), "IPortableDeviceDataStream::Revert"));

    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
    // The fault was set for the first creation only and is used up, so this upload runs through.
    // Once the Commit has succeeded, no Revert may follow.
    r = Run(u"whole.bin");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    json log = Log();
    EXPECT_TRUE(Called(log, "IPortableDeviceDataStream::Commit"));
    EXPECT_FALSE(Called(log, "IPortableDeviceDataStream::Revert"));
    const std::vector<Child> children = ListChildren(u"s1");
    const Child* made = FindByName(children, "whole.bin");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), int64_t(kLocalSize));
}

TEST_F(UploadAbandoned, RevertThatFailsIsNotRecordedAndTheDeviceKeepsWhatItReceived) {
    // Without a working Revert this device keeps the bytes it received: the record still shows
    // the failure that ended the upload, not the Revert's.
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Write", 2, "0x80070070"));
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceDataStream::Revert", 1, "0x80004005"));
    const size_t before = Children();
    Record r = Run(u"kept.bin");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(r.message, texts::stream_copy::kWrite);
    // The first Write went through and the second failed, so one chunk is counted. The object left
    // on the phone has the same size.
    EXPECT_EQ(r.bytes, kChunk);
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(children.size(), before + 1);
    const Child* kept = FindByName(children, "kept.bin");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", kept->id.c_str()), int64_t(kChunk));
}

// The parent id is only a string in the property set, so nothing checks it before the device is
// asked to create the object. By then the size is recorded. The test asks for any failing HRESULT,
// not for a certain one.
TEST_F(Upload, ParentThatTheServiceRefusesFailsAtTheCreation) {
    Record r = Run(u"new.txt", u"no-such-parent");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_LT(r.hresult, 0);
    EXPECT_EQ(r.message, texts::upload_file::kCreate);
    EXPECT_EQ(r.size, kLocalSize);
}

TEST_F(Upload, EmptyLocalFileMakesAnEmptyObject) {
    // Replaces the file that SetUp wrote. The first Read gives 0 bytes and is still followed by
    // its Write, so one Write with a count of 0 is expected, and the Commit is needed here as
    // well.
    qeltest::WriteFile(local_, "");
    Record r = Run(u"empty-upload.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);
    json log = Log();
    std::vector<json> writes = Entries(log, "IPortableDeviceDataStream::Write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["args"]["count"], 0);
    EXPECT_TRUE(Called(log, "IPortableDeviceDataStream::Commit"));
    const std::vector<Child> children = ListChildren(u"s1");
    const Child* made = FindByName(children, "empty-upload.txt");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(QelMtpSim_GetObjectSize("phone", made->id.c_str()), 0);
}

TEST_F(Upload, AbortBeforeTheCallSendsOneChunkAndCommitsNothing) {
    const size_t before = Children();
    // The request is made before the upload begins, and the upload does not drop it. It takes
    // effect only after a chunk has been written, so exactly kChunk bytes reach the device.
    QelMtp_Abort();
    Record r = Run(u"aborted.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, kAborted);
    EXPECT_EQ(r.message, texts::stream_copy::kAbort);
    EXPECT_EQ(r.bytes, kChunk);
    EXPECT_EQ(QelMtpSim_GetCounter("bytesWritten"), int64_t(kChunk));
    EXPECT_FALSE(Called(Log(), "IPortableDeviceDataStream::Commit"));
    EXPECT_EQ(Children(), before);

    // After a clear the same device takes the next upload.
    QelMtp_ClearStatus();
    // The full size shows that no abort request is left over, which would have ended this upload
    // after kChunk bytes as well. The count of before + 1 again shows that the aborted one left
    // nothing.
    r = Run(u"after.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, kLocalSize);
    EXPECT_EQ(Children(), before + 1);
}

TEST_F(Upload, StaleMessageSuppressesOnlyTheOuterTexts) {
    // The value set not created: the routine writes nothing, so the stale text stays, and the
    // routine's result replaces the stale one.
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x8007000E"));
    Record r = Run(u"new.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_OUTOFMEMORY);
    EXPECT_EQ(r.message, kStaleMessage);

    // Messages written whatever the buffer held; the stale result stays in the field.
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    // The opposite of the case above: the message for the local file replaces the stale text, but
    // its result is not stored over the stale one. With a cleared record the same failure does
    // store its HRESULT.
    QelMtp_UploadFile(u"s1", u"new.txt", U(TestPath16("missing.bin")));
    r = ReadStatus();
    EXPECT_EQ(r.hresult, kStale);
    EXPECT_EQ(r.message, texts::upload_file::kFile);

    // A success stores the routine's and the copy's 0 over the stale result.
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    r = Run(u"new.txt");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, 0);
    // A success leaves the old text in place, so a message in the record does not by itself mean
    // that the last call failed; the code decides.
    EXPECT_EQ(r.message, kStaleMessage);
}

}  // namespace
