// Scenarios load as written, malformed ones are refused with the place named and the previous
// world kept, a scenario's faults count from the load, and the demo device is usable.
#include <cstring>

#include "service_test_util.h"

namespace servicetest {
namespace {

// One world serves three of the tests below, so its details are load-bearing. Object a gives no
// size, type or format, which leaves them to be derived; b states a size of 999 over four bytes of
// data; c holds a lone surrogate and lists as absent the content type it also gives. The order of
// the objects matters too, as the tests compare child lists in sequence, and dev-2 shows that a
// pnpId alone is enough for a device.
const char kBasic[] = R"({
  "devices": [
    {"pnpId": "dev-1", "friendlyName": "Phone One", "manufacturer": "Maker", "description": "",
     "transferSize": 0,
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Store"},
       {"id": "f1", "parent": "s1", "kind": "folder", "name": "Folder", "originalFileName": "Folder"},
       {"id": "a", "parent": "s1", "name": "a.txt", "originalFileName": "a.txt", "persistentUniqueId": "",
        "data": {"text": "hello"}},
       {"id": "b", "parent": "s1", "name": "tab\there\r\n", "size": 999, "data": {"base64": "AAEC/w=="}},
       {"id": "c", "parent": "f1", "name": {"utf16": [65, 55296, 66]}, "absent": ["WPD_OBJECT_CONTENT_TYPE"],
        "contentType": "{EF2107D5-A52A-4243-A26B-62D4176D7603}"}
     ]},
    {"pnpId": "dev-2"}
  ]
})";

// Adds nothing to the shared fixture except a suite name of its own; COM and the simulator are set
// up by the base.
class ScenarioTest : public ServiceTest {};

// Reads the same objects by two routes, the platform interfaces and the QelMtpSim calls, so that a
// difference between the two shows up here.
TEST_F(ScenarioTest, ObjectsCarryTheirPropertiesAndDataAsWritten) {
    qeltest::LoadScenario(kBasic);
    auto content = OpenContent(u"dev-1");
    ASSERT_TRUE(content);
    EXPECT_EQ(Children(content.get(), u"DEVICE"), std::vector<std::u16string>{u"s1"});
    // Only direct children are listed, in scenario order: c sits under f1 and so must not appear.
    EXPECT_EQ(Children(content.get(), u"s1"), (std::vector<std::u16string>{u"f1", u"a", u"b"}));

    ComPtr<IPortableDeviceValues> values;
    // Object a has all seven of these, which makes the call answer S_OK. Object b is given no
    // persistent id, so the same list answers S_FALSE for it further down.
    const std::vector<PROPERTYKEY> seven{WPD_OBJECT_PARENT_ID,   WPD_OBJECT_ORIGINAL_FILE_NAME,
                                         WPD_OBJECT_NAME,        WPD_OBJECT_PERSISTENT_UNIQUE_ID,
                                         WPD_OBJECT_FORMAT,      WPD_OBJECT_CONTENT_TYPE,
                                         WPD_OBJECT_SIZE};
    ASSERT_EQ(GetValues(content.get(), u"a", seven, &values), S_OK);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PARENT_ID), u"s1");
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_NAME), u"a.txt");
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PERSISTENT_UNIQUE_ID), u"");  // given as "": empty, not absent
    GUID guid{};
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guid), S_OK);
    // The scenario states neither content type nor format for a; both values checked here are
    // supplied by the service.
    EXPECT_EQ(guid, WPD_CONTENT_TYPE_DOCUMENT);
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_FORMAT, &guid), S_OK);
    EXPECT_EQ(guid, WPD_OBJECT_FORMAT_TEXT);
    ULONGLONG size = 0;
    EXPECT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), S_OK);
    // No size is written for a, so it comes from the data: "hello" is 5 bytes.
    EXPECT_EQ(size, 5u);
    // The kinds the library relies on.
    for (auto [key, vt] : {std::pair{WPD_OBJECT_NAME, VT_LPWSTR}, std::pair{WPD_OBJECT_FORMAT, VT_CLSID},
                           std::pair{WPD_OBJECT_SIZE, VT_UI8}}) {
        // A fresh variant for each key, so that no type or value is carried over from the previous
        // one.
        qel::UniquePropVariant v;
        ASSERT_EQ(values->GetValue(key, v.get()), S_OK);
        EXPECT_EQ(v->vt, vt);
    }
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), u"a", &bytes), S_OK);
    EXPECT_EQ(bytes, "hello");

    // Hostile values pass unchanged; the size property may differ from the data.
    ASSERT_EQ(GetValues(content.get(), u"b", seven, &values), S_FALSE);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_NAME), u"tab\there\r\n");
    EXPECT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), S_OK);
    EXPECT_EQ(size, 999u);
    // Starts at 1 so that the 0 expected below must have been stored by ReadAll.
    DWORD optimal = 1;
    ASSERT_EQ(ReadAll(content.get(), u"b", &bytes, &optimal), S_OK);
    // The length is passed because the first byte is NUL; built from the bare literal, the string
    // would be empty.
    EXPECT_EQ(bytes, std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(optimal, 0u);  // the device reports a transfer size of 0
    // This call counts the stored bytes, so it answers 4 where the size property says 999.
    EXPECT_EQ(QelMtpSim_GetObjectSize("dev-1", "b"), 4);
    char name[32];
    // The count includes the terminator: "tab", a tab, "here", CR and LF make 10 bytes, plus 1.
    EXPECT_EQ(QelMtpSim_GetObjectName("dev-1", "b", name, sizeof name), 11u);
    EXPECT_STREQ(name, "tab\there\r\n");

    // A lone surrogate survives; "absent" removes a derived property too.
    ASSERT_EQ(GetValues(content.get(), u"c", {WPD_OBJECT_NAME, WPD_OBJECT_CONTENT_TYPE}, &values), S_FALSE);
    // Unit 55296 of the scenario is 0xD800. The expected text is built from single units because a
    // string literal cannot name a surrogate by a universal character name.
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_NAME), (std::u16string{u'A', char16_t(0xD800), u'B'}));
    // The scenario also gives c an explicit content type; "absent" wins over it.
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guid), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // One byte for A, three for the surrogate, one for B and the terminator make 6.
    EXPECT_EQ(QelMtpSim_GetObjectName("dev-1", "c", name, sizeof name), 6u);  // WTF-8: A, ED A0 80, B
    EXPECT_EQ(QelMtpSim_GetObjectSize("dev-1", "nope"), -1);
}

// Three outcomes are kept apart: a property that is missing gives S_FALSE with an error entry, an
// object that is missing fails the whole call, and a folder without data refuses the stream.
TEST_F(ScenarioTest, MissingPropertiesAnswerSFalseWithErrorEntries) {
    qeltest::LoadScenario(kBasic);
    auto content = OpenContent(u"dev-1");
    ComPtr<IPortableDeviceValues> values;
    // A folder has no size, a storage no file name; each comes back as VT_ERROR.
    struct Case {
        const char16_t* id;
        PROPERTYKEY key;
    };
    for (const Case& c : {Case{u"f1", WPD_OBJECT_SIZE}, Case{u"s1", WPD_OBJECT_ORIGINAL_FILE_NAME}}) {
        // The name is asked for along with the missing key, to show that one failure does not
        // spoil the other answers.
        ASSERT_EQ(GetValues(content.get(), c.id, {WPD_OBJECT_NAME, c.key}, &values), S_FALSE);
        qel::UniquePropVariant v;
        // The get itself succeeds; the failure is the content of the entry, not the result of the
        // call.
        ASSERT_EQ(values->GetValue(c.key, v.get()), S_OK);
        EXPECT_EQ(v->vt, VT_ERROR);
        EXPECT_EQ(v->scode, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        // StringValue answers "<0x...>" when the get fails, so a first character other than '<'
        // means that a real name came back.
        EXPECT_NE(StringValue(values.get(), WPD_OBJECT_NAME)[0], u'<');
    }
    // No key collection: every property the object has, S_OK.
    ASSERT_EQ(GetValues(content.get(), u"f1", {}, &values), S_OK);
    DWORD count = 0;
    values->GetCount(&count);
    // A folder has no size, and f1 is given no persistent id; with all properties requested, such
    // gaps are left out and do not turn the result into S_FALSE.
    EXPECT_EQ(count, 5u);  // parent, name, file name, content type, format
    EXPECT_EQ(GetValues(content.get(), u"nope", {WPD_OBJECT_NAME}, &values), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // The pointer held f1's values before this call, so it must be empty now and not still show
    // the earlier answer.
    EXPECT_FALSE(values);
    std::string bytes;
    // The folder exists, hence "not supported" here and not the "not found" of an unknown id.
    EXPECT_EQ(ReadAll(content.get(), u"f1", &bytes), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
}

// A good scenario is loaded and its content service held first, so that after all the refusals
// there is a known world to compare with.
TEST_F(ScenarioTest, MalformedScenariosAreRefusedWithThePlaceAndTheOldWorldStays) {
    qeltest::LoadScenario(kBasic);
    auto content = OpenContent(u"dev-1");
    struct Case {
        // A std::string, as some entries are built with raw bytes; c_str() hands it to the loader.
        std::string json;
        // Matched as a substring of the error, so an entry may stop before wording that is free to
        // change. It starts with the path of the offending value, with indexes counted from 0.
        const char* reason;
    };
    // The entries cover broken syntax, numbers out of range, wrong types, unknown or missing keys,
    // bad references between objects, and faults. In the first, the text is 13 characters long, so
    // the parser stops at column 14, inside the array where devices[0] would begin. The second has
    // a UTF-8 lead byte with no valid continuation. 4294967296 is one more than 32 bits can hold.
    // A duplicate is reported at its second appearance, and the fault result 0x00000001 is refused
    // although it is well-formed hex: as an HRESULT it means success.
    const Case cases[] = {
        {R"({"devices": [)", "devices[0]: not valid JSON: parse error at line 1, column 14"},
        {"{\"devices\": [{\"pnpId\": \"x\xC3\x28\"}]}", "devices[0].pnpId: not valid JSON: parse error at line 1"},
        {R"({"devices": [{"pnpId": "x"} {"pnpId": "y"}]})", "devices[1]: not valid JSON"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "size": 1e999}]}]})",
         "devices[0].objects[0].size: a number too large to be read"},
        {R"({"devices": [{"pnpId": "x", "batch": -1e999}]})", "devices[0].batch: a number too large to be read"},
        {R"({"devices": [{"pnpId": "x", "transferSize": 99999999999999999999}]})",
         "devices[0].transferSize: expected a non-negative integer"},
        {R"({"devices": [{"pnpId": "x", "transferSize": 4294967296}]})", "devices[0].transferSize: must be at most"},
        {R"({"devices": [{"pnpId": "x"}], "faults": [{"call": "IPortableDevice::Open", "result": "fail",}]})",
         "faults[0]: not valid JSON"},
        {R"({"devices": {}})", "devices: expected an array"},
        {R"({"devices": [{"pnpId": "x", "transferSize": "big"}]})", "devices[0].transferSize: expected a non-negative"},
        {R"({"devices": [{"pnpId": "x", "batch": -1}]})", "devices[0].batch"},
        {R"({"devices": [{"pnpId": 7}]})", "devices[0].pnpId: expected a string"},
        {R"({"devices": [{"friendlyName": "x"}]})", "devices[0]: missing \"pnpId\""},
        {R"({"devices": [{"pnpId": "x", "friendlyname": "y"}]})", "devices[0]: unknown key \"friendlyname\""},
        {R"({"devices": [{"pnpId": "x", "access": "rw"}]})", "devices[0].access: unknown access \"rw\""},
        {R"({"devices": [{"pnpId": "x", "abandoned": "keep"}]})",
         "devices[0].abandoned: unknown value \"keep\" (expected discard or keepPartial)"},
        {R"({"devices": [{"pnpId": "x", "commitChecksSize": 1}]})", "devices[0].commitChecksSize: expected true or false"},
        {R"({"devices": [{"pnpId": "x"}, {"pnpId": "x"}]})", "devices[1].pnpId: duplicate pnpId"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE"},
            {"id": "b", "parent": "nope"}]}]})",
         "devices[0].objects[1].parent: no object \"nope\""},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE"},
            {"id": "a", "parent": "DEVICE"}]}]})",
         "devices[0].objects[1].id: duplicate id \"a\""},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "kind": "dir"}]}]})",
         "devices[0].objects[0].kind: unknown kind"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "size": 1.5}]}]})",
         "devices[0].objects[0].size"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "name": {"utf16": [65, 0]}}]}]})",
         "devices[0].objects[0].name.utf16[1]: a text cannot hold NUL"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "data": {"base64": "A*=="}}]}]})",
         "devices[0].objects[0].data.base64"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "kind": "folder",
            "data": {"text": "x"}}]}]})",
         "devices[0].objects[0].data: only a file has data"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "absent": ["WPD_OBJECT_ID"]}]}]})",
         "devices[0].objects[0].absent[0]"},
        {R"({"devices": [{"pnpId": "x", "objects": [{"id": "a", "parent": "DEVICE", "format": "{123}"}]}]})",
         "devices[0].objects[0].format: expected a GUID"},
        {R"({"faults": [{"call": "IPortableDevice::Opem", "result": "fail"}]})", "faults[0].call: unknown call name"},
        {R"({"faults": [{"call": "IPortableDevice::Open", "result": "null"}]})", "faults[0].result"},
        {R"({"faults": [{"call": "IPortableDevice::Open", "result": "0x00000001"}]})", "faults[0].result"},
    };
    for (const Case& c : cases) {
        // Puts the scenario text into the failure message, since all the cases share the same
        // checks.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(QelMtpSim_LoadScenario(c.json.c_str()), -1);
        // The error text is read straight after the load it belongs to, before another simulator
        // call could replace it.
        EXPECT_NE(std::strstr(QelMtpSim_LastError(), c.reason), nullptr) << QelMtpSim_LastError();
        // A refusal has to be worded for the author of a scenario; these two checks keep the text
        // of a caught exception or a catch-all handler from passing as one.
        EXPECT_EQ(std::strstr(QelMtpSim_LastError(), "exception"), nullptr) << QelMtpSim_LastError();
        EXPECT_EQ(std::strstr(QelMtpSim_LastError(), "internal error"), nullptr) << QelMtpSim_LastError();
    }
    // The devices, and the objects a caller holds, are as they were.
    EXPECT_EQ(QelMtpSim_GetObjectSize("dev-1", "a"), 5);
    // Asked through the interface obtained before the refused loads, which must still reach the
    // same three children.
    EXPECT_EQ(Children(content.get(), u"s1").size(), 3u);
}

TEST_F(ScenarioTest, ScenarioFaultsCountFromTheLoad) {
    // Added only to be swept away by the load; if it survived, the Content call at the end would
    // fail.
    ASSERT_EQ(QelMtpSim_AddFault("IPortableDevice::Content", 0, "fail"), 0);
    // Occurrence 2 lets the first Open pass and fails the second. The result 0x80070020 is the
    // HRESULT form of Win32 error 32 (0x20), the sharing violation expected below.
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "d"}],
        "faults": [{"call": "IPortableDevice::Open", "occurrence": 2, "result": "0x80070020"}]})");
    // Two separate device objects, because the occurrences are counted over all Open calls and not
    // for each object.
    auto first = NewDevice();
    auto second = NewDevice();
    EXPECT_EQ(OpenOn(first.get(), u"d"), S_OK);
    EXPECT_EQ(OpenOn(second.get(), u"d"), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    // The load replaced the faults added before it.
    ComPtr<IPortableDeviceContent> content;
    // Called on the first device, the one whose Open succeeded.
    EXPECT_EQ(first->Content(content.put()), S_OK);
}

TEST_F(ScenarioTest, DataFilesAreFoundBesideTheScenarioFile) {
    // The directory macro has to be a string literal, as it is joined to the file name at compile
    // time.
    ASSERT_EQ(QelMtpSim_LoadScenarioFile(QEL_TEST_DATA_DIR "/service_files.json"), 0) << QelMtpSim_LastError();
    auto content = OpenContent(u"files-device");
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), u"note", &bytes), S_OK);
    EXPECT_EQ(bytes, "A note kept beside the scenario.\n");
    // Compares the reported size with the bytes actually read, so both routes must have found the
    // same file.
    EXPECT_EQ(QelMtpSim_GetObjectSize("files-device", "note"), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(QelMtpSim_LoadScenarioFile(QEL_TEST_DATA_DIR "/no-such-scenario.json"), -1);
}

// The demo's names, order and a few of its ids (o1, oB, oC) are written out here, so a change to
// the demo tree needs a change to this test.
TEST_F(ScenarioTest, TheDemoDeviceHasARealisticTree) {
    ASSERT_EQ(QelMtpSim_LoadDemo(), 0) << QelMtpSim_LastError();
    ComPtr<IPortableDeviceManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceManager,
                               manager.put_void()),
              S_OK);
    LPWSTR id = nullptr;
    // Goes in as the number of slots and comes out as the number of devices; one slot will do, as
    // the demo has one device.
    DWORD count = 1;
    ASSERT_EQ(manager->GetDevices(&id, &count), S_OK);
    ASSERT_EQ(count, 1u);
    std::u16string pnpId = id;
    // The id is task memory owned by the caller, freed only after the copy above has been made.
    CoTaskMemFree(id);
    auto content = OpenContent(pnpId);
    auto storages = Children(content.get(), u"DEVICE");
    // An assertion that ends the test, because storages[0] is used next.
    ASSERT_EQ(storages.size(), 1u);
    EXPECT_EQ(Name(content.get(), storages[0]), u"Internal storage");
    std::vector<std::u16string> top;
    for (const auto& child : Children(content.get(), storages[0])) top.push_back(Name(content.get(), child));
    EXPECT_EQ(top, (std::vector<std::u16string>{u"DCIM", u"Music", u"Download", u"Documents", u"日本語"}));
    // Goes two levels down: the first child of o1, then the children of that.
    auto camera = Children(content.get(), Children(content.get(), u"o1")[0]);
    ASSERT_EQ(camera.size(), 3u);
    ComPtr<IPortableDeviceValues> values;
    // S_OK, not S_FALSE, proves that the image has both a content type and a size.
    ASSERT_EQ(GetValues(content.get(), camera[0], {WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_SIZE}, &values), S_OK);
    // Zeroed first, so that a get which wrote nothing fails the comparison below.
    GUID type{};
    values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
    EXPECT_EQ(type, WPD_CONTENT_TYPE_IMAGE);
    std::vector<std::u16string> documents;
    for (const auto& child : Children(content.get(), u"oB")) documents.push_back(Name(content.get(), child));
    // Besides the order, this checks that a name outside ASCII comes through intact.
    EXPECT_EQ(documents, (std::vector<std::u16string>{u"notes.txt", u"Café.txt"}));
    std::string text;
    ASSERT_EQ(ReadAll(content.get(), u"oC", &text), S_OK);
    // Looks for one word only, so the rest of the demo text can be edited freely.
    EXPECT_NE(text.find("Shopping"), std::string::npos);
}

}  // namespace
}  // namespace servicetest
