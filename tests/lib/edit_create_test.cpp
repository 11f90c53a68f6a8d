// QelMtp_CreateFolder as a host drives it: the property set that reaches the device, the
// failure of each step with its message and result, and the record rules around the routine
// that builds the set (its own HRESULT always, the outer message only into an empty buffer).
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "step_table.h"
#include "texts.h"

namespace {

using namespace edittest;
using namespace qeltest;
namespace msg = qeltest::texts::create_folder;
namespace props = qeltest::texts::folder_properties;

// Builds the property set the log should show for the create call. Arrays compare element by
// element, so the order of parent, name and content type is checked as well as the values. Strings
// are UTF-8 here, so UTF-16 input has to be converted before it is passed in.
json FolderSet(const std::string& parent, const std::string& name) {
    return json::array({
        {{"key", "WPD_OBJECT_PARENT_ID"}, {"vt", "VT_LPWSTR"}, {"value", parent}},
        {{"key", "WPD_OBJECT_NAME"}, {"vt", "VT_LPWSTR"}, {"value", name}},
        {{"key", "WPD_OBJECT_CONTENT_TYPE"}, {"vt", "VT_CLSID"}, {"value", kFolderGuid}},
    });
}

class EditCreateFolder : public EditFixture {};

TEST_F(EditCreateFolder, SendsTheThreeEntriesAndTheFolderShowsInTheListing) {
    QelMtp_CreateFolder(u"s1", u"New Folder");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);

    // The log is taken before the listing further down, so the calls compared are those of the
    // create alone.
    json log = Log();
    // The whole sequence is compared, so an extra, missing or reordered call fails. The first
    // SetStringValue carries the parent and the second the name, which the later tests rely on
    // when they pick a call by its number. Releases do not appear among these names; they are
    // checked separately below.
    EXPECT_EQ(CallNames(log), (std::vector<std::string>{
                                  "IPortableDevice::Content",
                                  "CoCreateInstance:CLSID_PortableDeviceValues",
                                  "IPortableDeviceValues::SetStringValue",
                                  "IPortableDeviceValues::SetStringValue",
                                  "IPortableDeviceValues::SetGuidValue",
                                  "IPortableDeviceValues::QueryInterface",
                                  "IPortableDeviceContent::CreateObjectWithPropertiesOnly",
                                  "CoTaskMemFree",
                              }));
    auto creates = Entries(log, "IPortableDeviceContent::CreateObjectWithPropertiesOnly");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["args"]["values"], FolderSet("s1", "New Folder"));

    // Content service first, then the value set, are the last references let go.
    auto sets = Entries(log, "IPortableDeviceValues::SetStringValue");
    // Objects are told apart by serial: the create entry carries that of the content service, the
    // SetStringValue entry that of the value set. Only the last two releases are pinned down. The
    // size check has to stop the test, because size() - 2 would wrap around with fewer than two.
    std::vector<std::string> releases = Releases(log);
    ASSERT_GE(releases.size(), 2u);
    EXPECT_EQ(releases[releases.size() - 2], Serial(creates[0]));
    EXPECT_EQ(releases.back(), Serial(sets[0]));

    // The host is not told the new ID; the listing shows the folder.
    std::vector<Child> children = ListChildren(u"s1");
    // The pointer leads into children, so the vector must stay alive and unchanged while it is
    // used.
    const Child* made = FindByName(children, "New Folder");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, "FOLDER");
    // The new folder plus the three objects already under s1.
    EXPECT_EQ(children.size(), 4u);
}

// Strings go to the device as the host passed them; the device's answer decides.
struct PassedOn {
    const char* name;
    std::u16string parent;
    std::u16string folder;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name rather than the
// bytes of the struct.
void PrintTo(const PassedOn& c, std::ostream* os) { *os << c.name; }

class EditCreateFolderPassesOn : public EditFixture, public ::testing::WithParamInterface<PassedOn> {};

// The expected outcome is not in the table. It is read from the result logged for the create call,
// so a case holds whether the device accepts or refuses the strings, as long as the record agrees
// with that answer.
TEST_P(EditCreateFolderPassesOn, StringsUnchangedAndTheDeviceDecides) {
    const PassedOn& c = GetParam();
    QelMtp_CreateFolder(c.parent.c_str(), c.folder.c_str());
    Record r = ReadStatus();

    auto creates = Entries(Log(), "IPortableDeviceContent::CreateObjectWithPropertiesOnly");
    // One create call even for an empty name or parent shows that the library does not turn them
    // down beforehand.
    ASSERT_EQ(creates.size(), 1u);
    // For the non-ASCII name this also covers a character outside the basic plane: U+1F4F7 is two
    // UTF-16 units and must arrive as one four-byte UTF-8 sequence.
    EXPECT_EQ(creates[0]["args"]["values"], FolderSet(Utf8(c.parent), Utf8(c.folder)));
    int32_t answer = LoggedResult(creates[0]);
    EXPECT_EQ(r.hresult, answer);
    if (answer < 0) {
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        EXPECT_EQ(r.message, msg::kCreate);
    } else {
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(r.message, u"");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EditCreateFolderPassesOn,
    ::testing::Values(PassedOn{"EmptyName", u"s1", u""}, PassedOn{"EmptyParent", u"", u"Folder"},
                      PassedOn{"UnknownParent", u"nowhere", u"Folder"},
                      PassedOn{"NonAsciiName", u"f1", u"Fotos \u00e9t\u00e9 \U0001F4F7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null string is not the library's to read: it goes to the value set, which answers.
TEST_F(EditCreateFolder, NullNameGoesToTheValueSet) {
    QelMtp_CreateFolder(u"s1", nullptr);
    Record r = ReadStatus();
    auto sets = Entries(Log(), "IPortableDeviceValues::SetStringValue");
    // Both calls are made: the parent succeeds first, then the null name is passed on as the
    // second.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(sets[1]["args"]["value"].is_null());
    int32_t answer = LoggedResult(sets[1]);
    // The test needs the value set to refuse the null. Were it accepted, the error expectations
    // below would mean nothing, so the test stops here.
    ASSERT_LT(answer, 0);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, answer);
    EXPECT_EQ(r.message, props::kName);
}

class EditCreateFolderFault : public EditFixture, public ::testing::WithParamInterface<StepFault> {};

TEST_P(EditCreateFolderFault, RecordsTheStepsMessageAndResult) {
    const StepFault& c = GetParam();
    // An ASSERT inside the helper only returns from the helper. The wrapper ends this test too, so
    // the log is not examined after a failed run.
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(c, [] { QelMtp_CreateFolder(u"s1", u"New Folder"); }));

    json log = Log();
    auto creates = Entries(log, "IPortableDeviceContent::CreateObjectWithPropertiesOnly");
    // The message tells the rows apart: the create row alone expects kCreate. In the other rows a
    // step before it failed, and the device must not have been asked to create anything.
    if (c.message == msg::kCreate) {
        // Refused by the device: the new-ID pointer is still freed.
        ASSERT_EQ(creates.size(), 1u);
        std::vector<std::string> names = CallNames(log);
        EXPECT_EQ(names.back(), "CoTaskMemFree");
    } else {
        EXPECT_TRUE(creates.empty());
    }
}

// Each row gives the call to fail, which occurrence of it, the injected outcome, then the expected
// HRESULT and message. "Name" uses occurrence 2 because the first SetStringValue sets the parent.
// The "null" rows inject no error code and expect E_UNEXPECTED. When the value set cannot be
// created the routine leaves no message, so the outer kProperties shows; when it comes back null
// the routine writes its own kValuesNull.
INSTANTIATE_TEST_SUITE_P(
    EachStep, EditCreateFolderFault,
    ::testing::Values(
        StepFault{"Content", "IPortableDevice::Content", 1, "0x802A0002", E_WPD_DEVICE_NOT_OPEN, msg::kContent},
        StepFault{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, msg::kContent},
        StepFault{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x80040154",
                  REGDB_E_CLASSNOTREG, msg::kProperties},
        StepFault{"ValuesNull", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "null", E_UNEXPECTED,
                  props::kValuesNull},
        StepFault{"ParentId", "IPortableDeviceValues::SetStringValue", 1, "0x80070057", E_INVALIDARG, props::kParentId},
        StepFault{"Name", "IPortableDeviceValues::SetStringValue", 2, "0x8007000E", E_OUTOFMEMORY, props::kName},
        StepFault{"ContentType", "IPortableDeviceValues::SetGuidValue", 1, "fail", E_FAIL, props::kContentType},
        StepFault{"QueryInterface", "IPortableDeviceValues::QueryInterface", 1, "0x80004002", E_NOINTERFACE,
                  props::kQuery},
        StepFault{"QueryInterfaceNull", "IPortableDeviceValues::QueryInterface", 1, "null", E_UNEXPECTED,
                  props::kQuery},
        StepFault{"Create", "IPortableDeviceContent::CreateObjectWithPropertiesOnly", 1, "0x80070070",
                  HRESULT_FROM_WIN32(ERROR_DISK_FULL), msg::kCreate}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a clear between, what an earlier failure left: its HRESULT survives only the steps
// before the routine (which stores its own result, S_OK included); its message survives a
// success and the routine's silent failure.
class EditCreateFolderAfterFailure : public EditFixture, public ::testing::WithParamInterface<AfterFailure> {};

TEST_P(EditCreateFolderAfterFailure, KeepsOrReplacesWhatWasLeft) {
    // The stale failure must be in place before the operation runs, and nothing may clear the
    // record in between.
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ExpectAfterFailure(GetParam(), [] { QelMtp_CreateFolder(u"s1", u"New Folder"); });
}

// The same fault gives a different message here than with a clean record: ValuesNotCreated ends
// with kStaleMessage instead of kProperties, because the outer message finds the buffer already
// filled. Its HRESULT is still the new REGDB_E_CLASSNOTREG. NoDevice and Content fail before the
// routine, so they replace the message but keep kStale as the result.
INSTANTIATE_TEST_SUITE_P(
    Steps, EditCreateFolderAfterFailure,
    ::testing::Values(AfterFailure{"NoDevice", nullptr, 0, nullptr, true, QelMtpStatus_Error, kStale, msg::kNoDevice},
                      AfterFailure{"Content", "IPortableDevice::Content", 1, "0x80004005", false, QelMtpStatus_Error,
                                   kStale, msg::kContent},
                      AfterFailure{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x80040154",
                                   false, QelMtpStatus_Error, REGDB_E_CLASSNOTREG, kStaleMessage},
                      AfterFailure{"Name", "IPortableDeviceValues::SetStringValue", 2, "0x80070057", false,
                                   QelMtpStatus_Error, E_INVALIDARG, props::kName},
                      AfterFailure{"Create", "IPortableDeviceContent::CreateObjectWithPropertiesOnly", 1, "0x80070005",
                                   false, QelMtpStatus_Error, E_ACCESSDENIED, msg::kCreate},
                      AfterFailure{"Success", nullptr, 0, nullptr, false, QelMtpStatus_Success, 0, kStaleMessage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
