// QelMtp_RenameObject as a host drives it: the two entries that reach SetValues, S_FALSE as a
// failure, each step's message and result, the record rules around the routine that builds
// the set, and the order in which the four references go.
#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "step_table.h"
#include "texts.h"

namespace {

using namespace edittest;
using namespace qeltest;
namespace msg = qeltest::texts::rename_object;
namespace props = qeltest::texts::name_properties;

// Builds the value set SetValues is expected to receive, in the form the log gives it. JSON arrays
// compare element by element, so the order counts: the original file name first, then the object
// name, both with the same text.
json NameSet(const std::string& name) {
    return json::array({
        {{"key", "WPD_OBJECT_ORIGINAL_FILE_NAME"}, {"vt", "VT_LPWSTR"}, {"value", name}},
        {{"key", "WPD_OBJECT_NAME"}, {"vt", "VT_LPWSTR"}, {"value", name}},
    });
}

class EditRenameObject : public EditFixture {};

// Follows one successful rename from the calls and the two entries sent, through the releases, to
// the new name as both the device and the library's listing report it.
TEST_F(EditRenameObject, SendsBothNamesAndTheListingShowsTheNewOne) {
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");

    // Read before ListChildren adds calls of its own. As with the removal, CallNames shows no
    // releases; Releases gives them below.
    json log = Log();
    EXPECT_EQ(CallNames(log), (std::vector<std::string>{
                                  "IPortableDevice::Content",
                                  "IPortableDeviceContent::Properties",
                                  "CoCreateInstance:CLSID_PortableDeviceValues",
                                  "IPortableDeviceValues::SetStringValue",
                                  "IPortableDeviceValues::SetStringValue",
                                  "IPortableDeviceValues::QueryInterface",
                                  "IPortableDeviceProperties::SetValues",
                              }));
    auto sets = Entries(log, "IPortableDeviceProperties::SetValues");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["args"]["objectId"], "o1");
    EXPECT_EQ(sets[0]["args"]["values"], NameSet("b.txt"));

    // Results, property service, content service, value set: the last four to go.
    auto properties = Entries(log, "IPortableDeviceContent::Properties");
    auto strings = Entries(log, "IPortableDeviceValues::SetStringValue");
    std::vector<std::string> releases = Releases(log);
    // Stepping back four from the end is valid only when there are at least four releases.
    ASSERT_GE(releases.size(), 4u);
    std::vector<std::string> last(releases.end() - 4, releases.end());
    // The results object has no call of its own in the log to take a serial from. So it is known
    // by its type, the part before the '#', and by not being the value set that was sent, which
    // has the same type.
    EXPECT_EQ(last[0].substr(0, last[0].find('#')), "IPortableDeviceValues");
    EXPECT_NE(last[0], Serial(strings[0]));
    // Each remaining reference is found through a call made on it: SetValues ran on the property
    // service, Properties on the content service, SetStringValue on the value set.
    EXPECT_EQ(last[1], Serial(sets[0]));
    EXPECT_EQ(last[2], Serial(properties[0]));
    EXPECT_EQ(last[3], Serial(strings[0]));

    EXPECT_EQ(ObjectName("phone", "o1"), "b.txt");
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(FindByName(children, "a.txt"), nullptr);
    const Child* renamed = FindByName(children, "b.txt");
    ASSERT_NE(renamed, nullptr);
    // The ID is unchanged, so the object was renamed in place and not replaced by a new one.
    EXPECT_EQ(renamed->id, "o1");
}

// S_FALSE means that not every value was written, so the rename does not count as done. Unlike the
// removal, it has no separate text for this: a partial and a failed write both give kSetValues.
TEST_F(EditRenameObject, PartialWriteIsAnErrorWithResultOne) {
    ASSERT_NO_FATAL_FAILURE(AddFault("IPortableDeviceProperties::SetValues", 1, "S_FALSE"));
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, S_FALSE);
    EXPECT_EQ(r.message, msg::kSetValues);
}

// Strings handed to a rename that the library must pass on as they are. They are held as
// std::u16string, so c_str() is never null; the null ID has a test of its own.
struct PassedOn {
    const char* name;
    std::u16string objectId;
    std::u16string newName;
};
// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const PassedOn& c, std::ostream* os) { *os << c.name; }

class EditRenamePassesOn : public EditFixture, public ::testing::WithParamInterface<PassedOn> {};

// Does not say how the device should answer, only that SetValues is reached once with both strings
// intact and that the record agrees with the logged answer.
TEST_P(EditRenamePassesOn, StringsUnchangedAndTheDeviceDecides) {
    const PassedOn& c = GetParam();
    QelMtp_RenameObject(c.objectId.c_str(), c.newName.c_str());
    Record r = ReadStatus();
    auto sets = Entries(Log(), "IPortableDeviceProperties::SetValues");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["args"]["objectId"], Utf8(c.objectId));
    EXPECT_EQ(sets[0]["args"]["values"], NameSet(Utf8(c.newName)));
    int32_t answer = LoggedResult(sets[0]);
    EXPECT_EQ(r.hresult, answer);
    // S_FALSE is the one non-negative answer treated as a failure. The removal is stricter: there
    // anything but 0 is an error.
    if (answer < 0 || answer == S_FALSE) {
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        EXPECT_EQ(r.message, msg::kSetValues);
    } else {
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(r.message, u"");
    }
}

// Empty and unknown strings must not be caught early by the library. The folder's new name mixes a
// letter outside ASCII with a character that takes two UTF-16 units, so a conversion that handled
// units one by one would show in the logged values.
INSTANTIATE_TEST_SUITE_P(Names, EditRenamePassesOn,
                         ::testing::Values(PassedOn{"EmptyName", u"o1", u""},
                                           PassedOn{"EmptyObjectId", u"", u"b.txt"},
                                           PassedOn{"UnknownObject", u"nothing", u"b.txt"},
                                           PassedOn{"Folder", u"f1", u"Pictures \u00c4\U0001F4F7"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null object ID is not the library's to read: it goes to the property service.
TEST_F(EditRenameObject, NullObjectIdGoesToTheService) {
    QelMtp_RenameObject(nullptr, u"b.txt");
    Record r = ReadStatus();
    auto sets = Entries(Log(), "IPortableDeviceProperties::SetValues");
    ASSERT_EQ(sets.size(), 1u);
    // The log tells a null ID from an empty one: null here, "" in the EmptyObjectId case.
    EXPECT_TRUE(sets[0]["args"]["objectId"].is_null());
    int32_t answer = LoggedResult(sets[0]);
    // The service has to refuse a null ID. The checks below hold only for a negative answer, so
    // the test ends here if it is anything else.
    ASSERT_LT(answer, 0);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, answer);
    EXPECT_EQ(r.message, msg::kSetValues);
}

// Each case fails one call on the way to SetValues, or SetValues itself, and starts from a record
// without an earlier failure.
class EditRenameFault : public EditFixture, public ::testing::WithParamInterface<StepFault> {};

TEST_P(EditRenameFault, RecordsTheStepsMessageAndResult) {
    const StepFault& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(c, [] { QelMtp_RenameObject(u"o1", u"b.txt"); }));

    json log = Log();
    // No property service, no value set: the set is built only once the service is there.
    if (c.message == msg::kContent || c.message == msg::kProperties) {
        EXPECT_TRUE(Entries(log, "CoCreateInstance:CLSID_PortableDeviceValues").empty());
    }
    // Only the last row of the table gets as far as SetValues.
    if (c.message != msg::kSetValues) {
        EXPECT_TRUE(Entries(log, "IPortableDeviceProperties::SetValues").empty());
    }
    // The old name stays in every case, also when SetValues itself is the call that fails.
    EXPECT_EQ(ObjectName("phone", "o1"), "a.txt");
}

// The rows follow the order of the calls. Texts from props belong to the building of the value
// set, those from msg to the rename around it. SetStringValue runs twice, so its occurrence picks
// the entry: 1 is the file name, 2 the object name. A call that succeeds but returns null is
// recorded as E_UNEXPECTED.
INSTANTIATE_TEST_SUITE_P(
    EachStep, EditRenameFault,
    ::testing::Values(
        StepFault{"Content", "IPortableDevice::Content", 1, "0x8007001F", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                  msg::kContent},
        StepFault{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, msg::kContent},
        StepFault{"Properties", "IPortableDeviceContent::Properties", 1, "0x80004001", E_NOTIMPL, msg::kProperties},
        StepFault{"PropertiesNull", "IPortableDeviceContent::Properties", 1, "null", E_UNEXPECTED, msg::kProperties},
        StepFault{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "fail", E_FAIL, msg::kNameSet},
        StepFault{"ValuesNull", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "null", E_UNEXPECTED,
                  props::kValuesNull},
        StepFault{"FileName", "IPortableDeviceValues::SetStringValue", 1, "0x80070057", E_INVALIDARG, props::kFileName},
        StepFault{"Name", "IPortableDeviceValues::SetStringValue", 2, "0x8007000E", E_OUTOFMEMORY, props::kName},
        StepFault{"QueryInterface", "IPortableDeviceValues::QueryInterface", 1, "0x80004002", E_NOINTERFACE,
                  props::kQuery},
        StepFault{"QueryInterfaceNull", "IPortableDeviceValues::QueryInterface", 1, "null", E_UNEXPECTED,
                  props::kQuery},
        StepFault{"SetValues", "IPortableDeviceProperties::SetValues", 1, "0x802A0006", E_WPD_DEVICE_IS_HUNG,
                  msg::kSetValues}),
    [](const auto& info) { return std::string(info.param.name); });

class EditRenameAfterFailure : public EditFixture, public ::testing::WithParamInterface<AfterFailure> {};

// The failure left behind is that of a removal, so its text cannot be mistaken for one of the
// rename's. o1 survived it and can still be renamed.
TEST_P(EditRenameAfterFailure, KeepsOrReplacesWhatWasLeft) {
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    ExpectAfterFailure(GetParam(), [] { QelMtp_RenameObject(u"o1", u"b.txt"); });
}

// Up to the property service a failure replaces the text but keeps the old HRESULT, kStale; from
// the value set on, the HRESULT is replaced too. ValuesNotCreated shows the reverse for the text:
// kNameSet is recorded when the message was empty, as in the table above, but an earlier text
// stays. Success sets the HRESULT to 0 and leaves the old message.
INSTANTIATE_TEST_SUITE_P(
    Steps, EditRenameAfterFailure,
    ::testing::Values(AfterFailure{"NoDevice", nullptr, 0, nullptr, true, QelMtpStatus_Error, kStale, msg::kNoDevice},
                      AfterFailure{"Content", "IPortableDevice::Content", 1, "0x80004005", false, QelMtpStatus_Error,
                                   kStale, msg::kContent},
                      AfterFailure{"Properties", "IPortableDeviceContent::Properties", 1, "0x80004005", false,
                                   QelMtpStatus_Error, kStale, msg::kProperties},
                      AfterFailure{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x80040154",
                                   false, QelMtpStatus_Error, REGDB_E_CLASSNOTREG, kStaleMessage},
                      AfterFailure{"FileName", "IPortableDeviceValues::SetStringValue", 1, "0x80070057", false,
                                   QelMtpStatus_Error, E_INVALIDARG, props::kFileName},
                      AfterFailure{"PartialWrite", "IPortableDeviceProperties::SetValues", 1, "S_FALSE", false,
                                   QelMtpStatus_Error, S_FALSE, msg::kSetValues},
                      AfterFailure{"Success", nullptr, 0, nullptr, false, QelMtpStatus_Success, 0, kStaleMessage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
