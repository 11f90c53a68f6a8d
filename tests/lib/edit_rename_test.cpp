// QelMtp_RenameObject as a host drives it: the two entries that reach SetValues, S_FALSE as a
// failure, each step's message and result, the record rules around the routine that builds
// the set, and the order in which the four references go.
#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace edittest;
using qeltest::AddFault;
using qeltest::Record;
using qeltest::ReadStatus;
using qeltest::Utf8;

constexpr char16_t kContentMsg[] = u"RenameObject:IPortableDevice:Content";
constexpr char16_t kPropertiesMsg[] = u"RenameObject:IPortableDevice:Content:IPortableDeviceProperties";
constexpr char16_t kOuterMsg[] = u"RenameObject:ResetPropertiesForContentName";
constexpr char16_t kSetValuesMsg[] = u"RenameObject:IPortableDevice:Content:IPortableDeviceProperties:SetValues";
constexpr char16_t kValuesNullMsg[] = u"ResetPropertiesForContentName:CLSID_PortableDeviceValues";
constexpr char16_t kFileNameMsg[] =
    u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_ORIGINAL_FILE_NAME";
constexpr char16_t kNameMsg[] =
    u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:SetStringValue:WPD_OBJECT_NAME";
constexpr char16_t kQueryMsg[] = u"ResetPropertiesForContentName:CLSID_PortableDeviceValues:QueryInterface";

json NameSet(const std::string& name) {
    return json::array({
        {{"key", "WPD_OBJECT_ORIGINAL_FILE_NAME"}, {"vt", "VT_LPWSTR"}, {"value", name}},
        {{"key", "WPD_OBJECT_NAME"}, {"vt", "VT_LPWSTR"}, {"value", name}},
    });
}

class EditRenameObject : public EditFixture {};

TEST_F(EditRenameObject, SendsBothNamesAndTheListingShowsTheNewOne) {
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");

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
    ASSERT_GE(releases.size(), 4u);
    std::vector<std::string> last(releases.end() - 4, releases.end());
    EXPECT_EQ(last[0].substr(0, last[0].find('#')), "IPortableDeviceValues");
    EXPECT_NE(last[0], Serial(strings[0]));
    EXPECT_EQ(last[1], Serial(sets[0]));
    EXPECT_EQ(last[2], Serial(properties[0]));
    EXPECT_EQ(last[3], Serial(strings[0]));

    EXPECT_EQ(ObjectName("phone", "o1"), "b.txt");
    std::vector<Child> children = ListChildren(u"s1");
    EXPECT_EQ(FindByName(children, "a.txt"), nullptr);
    const Child* renamed = FindByName(children, "b.txt");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->id, "o1");
}

TEST_F(EditRenameObject, PartialWriteIsAnErrorWithResultOne) {
    ASSERT_NO_FATAL_FAILURE(AddFault("IPortableDeviceProperties::SetValues", 1, "S_FALSE"));
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, S_FALSE);
    EXPECT_EQ(r.message, kSetValuesMsg);
}

struct PassedOn {
    const char* name;
    std::u16string objectId;
    std::u16string newName;
};
void PrintTo(const PassedOn& c, std::ostream* os) { *os << c.name; }

class EditRenamePassesOn : public EditFixture, public ::testing::WithParamInterface<PassedOn> {};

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
    if (answer < 0 || answer == S_FALSE) {
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        EXPECT_EQ(r.message, kSetValuesMsg);
    } else {
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(r.message, u"");
    }
}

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
    EXPECT_TRUE(sets[0]["args"]["objectId"].is_null());
    int32_t answer = LoggedResult(sets[0]);
    ASSERT_LT(answer, 0);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, answer);
    EXPECT_EQ(r.message, kSetValuesMsg);
}

struct FaultCase {
    const char* name;
    const char* call;
    uint32_t occurrence;
    const char* result;
    int32_t hresult;
    std::u16string message;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EditRenameFault : public EditFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EditRenameFault, RecordsTheStepsMessageAndResult) {
    const FaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(AddFault(c.call, c.occurrence, c.result));
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult)) << Utf8(r.message);
    EXPECT_EQ(r.message, c.message);

    json log = Log();
    // No property service, no value set: the set is built only once the service is there.
    if (c.message == kContentMsg || c.message == kPropertiesMsg) {
        EXPECT_TRUE(Entries(log, "CoCreateInstance:CLSID_PortableDeviceValues").empty());
    }
    if (c.message != kSetValuesMsg) {
        EXPECT_TRUE(Entries(log, "IPortableDeviceProperties::SetValues").empty());
    }
    EXPECT_EQ(ObjectName("phone", "o1"), "a.txt");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, EditRenameFault,
    ::testing::Values(
        FaultCase{"Content", "IPortableDevice::Content", 1, "0x8007001F", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                  kContentMsg},
        FaultCase{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, kContentMsg},
        FaultCase{"Properties", "IPortableDeviceContent::Properties", 1, "0x80004001", E_NOTIMPL, kPropertiesMsg},
        FaultCase{"PropertiesNull", "IPortableDeviceContent::Properties", 1, "null", E_UNEXPECTED, kPropertiesMsg},
        FaultCase{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "fail", E_FAIL, kOuterMsg},
        FaultCase{"ValuesNull", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "null", E_UNEXPECTED, kValuesNullMsg},
        FaultCase{"FileName", "IPortableDeviceValues::SetStringValue", 1, "0x80070057", E_INVALIDARG, kFileNameMsg},
        FaultCase{"Name", "IPortableDeviceValues::SetStringValue", 2, "0x8007000E", E_OUTOFMEMORY, kNameMsg},
        FaultCase{"QueryInterface", "IPortableDeviceValues::QueryInterface", 1, "0x80004002", E_NOINTERFACE, kQueryMsg},
        FaultCase{"QueryInterfaceNull", "IPortableDeviceValues::QueryInterface", 1, "null", E_UNEXPECTED, kQueryMsg},
        FaultCase{"SetValues", "IPortableDeviceProperties::SetValues", 1, "0x802A0006", E_WPD_DEVICE_IS_HUNG,
                  kSetValuesMsg}),
    [](const auto& info) { return std::string(info.param.name); });

struct StaleCase {
    const char* name;
    const char* call;  // null: no fault
    uint32_t occurrence;
    const char* result;
    bool closeDevice;
    uint32_t code;
    int32_t hresult;
    std::u16string message;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class EditRenameAfterFailure : public EditFixture, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(EditRenameAfterFailure, KeepsOrReplacesWhatWasLeft) {
    const StaleCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(LeaveStaleFailure());
    if (c.call) {
        ASSERT_NO_FATAL_FAILURE(AddFault(c.call, c.occurrence, c.result));
    }
    if (c.closeDevice) {
        QelMtp_CloseDevice();
        QelMtpSim_ClearCallLog();
    }
    QelMtp_RenameObject(u"o1", u"b.txt");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult));
    EXPECT_EQ(r.message, c.message);
    if (c.closeDevice) {
        EXPECT_EQ(Log(), json::array());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EditRenameAfterFailure,
    ::testing::Values(StaleCase{"NoDevice", nullptr, 0, nullptr, true, QelMtpStatus_Error, kStale,
                                u"RenameObject:IPortableDevice:NULL"},
                      StaleCase{"Content", "IPortableDevice::Content", 1, "0x80004005", false, QelMtpStatus_Error,
                                kStale, kContentMsg},
                      StaleCase{"Properties", "IPortableDeviceContent::Properties", 1, "0x80004005", false,
                                QelMtpStatus_Error, kStale, kPropertiesMsg},
                      StaleCase{"ValuesNotCreated", "CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x80040154",
                                false, QelMtpStatus_Error, REGDB_E_CLASSNOTREG, kStaleMessage},
                      StaleCase{"FileName", "IPortableDeviceValues::SetStringValue", 1, "0x80070057", false,
                                QelMtpStatus_Error, E_INVALIDARG, kFileNameMsg},
                      StaleCase{"PartialWrite", "IPortableDeviceProperties::SetValues", 1, "S_FALSE", false,
                                QelMtpStatus_Error, S_FALSE, kSetValuesMsg},
                      StaleCase{"Success", nullptr, 0, nullptr, false, QelMtpStatus_Success, 0, kStaleMessage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
