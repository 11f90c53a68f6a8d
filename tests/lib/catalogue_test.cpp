// The object listing as a host sees it: children of a device object into the object list
// file, read through the property reader, against scenarios and injected faults. List files
// are compared byte for byte; the call log shows what was asked of the service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "listing_fixture.h"
#include "results.h"
#include "step_table.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;
using namespace qeltest::listing;

using Catalogue = ListingTest;

// Checks the whole status record after a listing. HRESULTs are compared as hex and messages as
// UTF-8 so that a mismatch can be read in the output. The two byte counts must be 0, as a listing
// has no transfer to report.
void ExpectRecord(uint32_t code, int32_t hresult, const std::u16string& message) {
    Record r = ReadStatus();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(Hex(r.hresult), Hex(hresult));
    EXPECT_EQ(Utf8(r.message), Utf8(message));
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);
}

// ---------------------------------------------------------------------------------------------
// The listing's path.

TEST_F(Catalogue, ParentWithoutChildrenTruncatesTheFileToTheByteOrderMark) {
    // With no children there is no row to write, yet the file is still opened, so the earlier
    // content is replaced by the mark alone and the listing counts as a success.
    Load(Scenario(json::array()));
    WriteFile(TestPath("list.txt"), "old content that must go\r\n");
    EXPECT_EQ(List(u"F"), kBom);
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

TEST_F(Catalogue, NoDeviceLeavesAnExistingFileAndCreatesNone) {
    // The scenario is loaded directly and not through the fixture's Load, and the listing is then
    // expected to find no device.
    qeltest::LoadScenario(Scenario(Files(2)).dump());
    WriteFile(TestPath("list.txt"), "keep");
    EXPECT_EQ(List(u"F"), "keep");
    ExpectRecord(QelMtpStatus_Error, 0, texts::get_objects::kNoDevice);

    // The second half uses a path that does not exist yet. The log covers both calls, so a count
    // of 0 shows that neither of them reached the open.
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"F", U(TestPath16("none.txt")));
    EXPECT_FALSE(FileExists(TestPath("none.txt")));
    EXPECT_EQ(CountCalls(ParsedLog(), "_wfopen"), 0u);
}

// Ten IDs are asked for at a time, so 25 children arrive as 10, 10 and 5. The short third batch
// answers S_FALSE, which ends the loop without a fourth call.
TEST_F(Catalogue, TwentyFiveChildrenComeInThreeBatchesAndAreWrittenInOrder) {
    Load(Scenario(Files(25)));
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 25));
    ExpectRecord(QelMtpStatus_Success, 0, u"");

    json log = ParsedLog();
    std::vector<json> nexts;
    for (const json& e : log)
        if (e["call"] == "IEnumPortableDeviceObjectIDs::Next") nexts.push_back(e);
    // Asserted, since the lines below index the three entries.
    ASSERT_EQ(nexts.size(), 3u);
    for (const json& e : nexts) EXPECT_EQ(e["args"]["wanted"], 10);
    EXPECT_EQ(nexts[0]["result"], "0x00000000");
    EXPECT_EQ(nexts[1]["result"], "0x00000000");
    EXPECT_EQ(nexts[2]["result"], "0x00000001");

    // One enumeration of the parent, flags 0 and no filter, before the file is opened.
    size_t enumAt = 0, openAt = 0;
    // Remembers where the enumeration and the open stand in the log, so that their order can be
    // compared. Enumerating first means that a parent which cannot be enumerated costs the user no
    // existing list file.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i]["call"] == "IPortableDeviceContent::EnumObjects") {
            enumAt = i;
            EXPECT_EQ(log[i]["args"]["flags"], 0);
            EXPECT_EQ(log[i]["args"]["parentId"], "F");
            EXPECT_TRUE(log[i]["args"]["filter"].is_null());
        }
        if (log[i]["call"] == "_wfopen") {
            openAt = i;
            EXPECT_EQ(log[i]["args"]["mode"], "w, ccs=UTF-8");
        }
    }
    // The position kept above is that of the last match, so this count makes sure that there was
    // just one enumeration to compare.
    EXPECT_EQ(CountCalls(log, "IPortableDeviceContent::EnumObjects"), 1u);
    EXPECT_LT(enumAt, openAt);
    // One property request and one formatted write for each child. The byte order mark is not
    // among the 25 writes: it comes from opening the file with ccs=UTF-8.
    EXPECT_EQ(CountCalls(log, "IPortableDeviceProperties::GetValues"), 25u);
    EXPECT_EQ(CountCalls(log, "fwprintf"), 25u);
    EXPECT_EQ(CountCalls(log, "fflush"), 1u);
    EXPECT_EQ(CountCalls(log, "fclose"), 1u);
}

// S_FALSE marks the last batch, whatever the reason the device handed out fewer than asked.
TEST_F(Catalogue, BatchWithFewerThanAskedIsTheLast) {
    // Seven children exist, but the device hands out at most three at a time. The first Next
    // returns three of the ten asked for with S_FALSE, and the listing ends there as a success
    // without the other four.
    Load(Scenario(Files(7), 3));
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 3));
    ExpectRecord(QelMtpStatus_Success, 0, u"");
    EXPECT_EQ(CountCalls(ParsedLog(), "IEnumPortableDeviceObjectIDs::Next"), 1u);
}

TEST_F(Catalogue, StorageUnderTheDeviceIsAFolderWithTheFunctionalObjectType) {
    // The storage is the first object of the scenario. It gets a persistent ID here so that this
    // column can be told from the empty ones.
    json scenario = Scenario(json::array());
    scenario["devices"][0]["objects"][0]["persistentUniqueId"] = "storage-1";
    Load(scenario);
    // A storage has no file name and no size: the object name and 0.
    EXPECT_EQ(List(u"DEVICE"),
              kBom + Line({"S", "FOLDER", "Internal storage", "DEVICE", "storage-1", kFunctionalType, kPropertiesOnly, "0"}));
    // Its GetValues answered S_FALSE for the missing properties, and that stays.
    ExpectRecord(QelMtpStatus_Success, 1, u"");
}

// The sizes are picked to break narrower types: 4294967296 is 2 to the power of 32 and would
// become 0 in 32 bits, and the largest would be written as -1 if it were taken as signed. A
// missing size gives 0, the same as an empty file.
TEST_F(Catalogue, SizesAreWrittenAsFullUnsignedNumbers) {
    json children = json::array({File("big", "F", 4294967296ull), File("zero", "F", 0),
                                 File("max", "F", 18446744073709551615ull), File("nosize", "F")});
    children[3]["absent"] = json::array({"WPD_OBJECT_SIZE"});
    Load(Scenario(children));
    EXPECT_EQ(List(u"F"), kBom + FileLine("big", "F", 4294967296ull) + FileLine("zero", "F", 0) +
                              FileLine("max", "F", 18446744073709551615ull) + FileLine("nosize", "F", 0));
}

// ---------------------------------------------------------------------------------------------
// What each child's properties give, and that the one reused storage never carries a field
// from one child into the next.

TEST_F(Catalogue, NamesFallBackFromFileNameToObjectNameAndNothingIsCarriedOver) {
    // The first child fills every field and the second lacks nearly all of them, so any value left
    // in the reused storage would show up in the second row. There even the size must be 0 and not
    // 99.
    json children = json::array();
    // 1: everything, a folder.
    children.push_back({{"id", "a"}, {"parent", "F"}, {"kind", "folder"}, {"name", "A-name"},
                        {"originalFileName", "A-file"}, {"persistentUniqueId", "pa"}, {"size", 99}});
    // 2: an empty file name: the object name; nothing else of the first child survives.
    children.push_back({{"id", "b"}, {"parent", "F"}, {"kind", "file"}, {"name", "DCIM"}, {"originalFileName", ""},
                        {"absent", {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_PERSISTENT_UNIQUE_ID", "WPD_OBJECT_SIZE",
                                    "WPD_OBJECT_CONTENT_TYPE", "WPD_OBJECT_FORMAT"}}});
    // 3: no file name at all: the object name.
    children.push_back({{"id", "c"}, {"parent", "F"}, {"kind", "file"}, {"name", "Music"}, {"size", 1}});
    // 4: neither name.
    children.push_back({{"id", "d"}, {"parent", "F"}, {"kind", "file"}, {"size", 2}});
    // 5: a file name: the object name is not consulted.
    children.push_back({{"id", "e"}, {"parent", "F"}, {"kind", "file"}, {"name", "ignored"},
                        {"originalFileName", "photo.jpg"}, {"contentType", kImageType}, {"format", kExif}, {"size", 3}});
    Load(Scenario(children));

    EXPECT_EQ(List(u"F"), kBom + Line({"a", "FOLDER", "A-file", "F", "pa", kFolderType, kPropertiesOnly, "99"}) +
                              Line({"b", "FILE", "DCIM", "", "", "", "", "0"}) +
                              Line({"c", "FILE", "Music", "F", "", kDocumentType, kTextFormat, "1"}) +
                              Line({"d", "FILE", "", "F", "", kDocumentType, kTextFormat, "2"}) +
                              Line({"e", "FILE", "photo.jpg", "F", "", kImageType, kExif, "3"}));
    ExpectRecord(QelMtpStatus_Success, 1, u"");  // the last child lacks a property: S_FALSE

    // Per child, the reads go in their order into its values collection, and the object name
    // only when the file name gave no text.
    const std::vector<std::vector<std::string>> expectedStrings = {
        {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_PERSISTENT_UNIQUE_ID"},
        {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_NAME", "WPD_OBJECT_PERSISTENT_UNIQUE_ID"},
        {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_NAME", "WPD_OBJECT_PERSISTENT_UNIQUE_ID"},
        {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_NAME", "WPD_OBJECT_PERSISTENT_UNIQUE_ID"},
        {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_PERSISTENT_UNIQUE_ID"},
    };
    // One list of reads for each child. The log is flat, so each GetValues call opens a new list
    // and the reads after it belong to that child until the next one.
    std::vector<std::vector<std::string>> reads;
    for (const json& e : ParsedLog()) {
        const std::string call = e["call"];
        if (call == "IPortableDeviceProperties::GetValues") reads.emplace_back();
        if (call.rfind("IPortableDeviceValues::Get", 0) == 0) {
            // A read before any GetValues would belong to no child, and back() on an empty vector
            // is undefined, so the test stops here first.
            ASSERT_FALSE(reads.empty());
            // String reads are noted by key alone. Other reads keep the name of their call, so a
            // property fetched through the wrong type shows up as a difference.
            if (call == "IPortableDeviceValues::GetStringValue") reads.back().push_back(e["args"]["key"].get<std::string>());
            else reads.back().push_back(call + ":" + std::string(e["args"]["key"]));
        }
    }
    // Asserted because the loop below indexes the expected lists by the position of the child.
    ASSERT_EQ(reads.size(), expectedStrings.size());
    // These three reads follow the strings for every child, even when the properties are absent,
    // as with the second child. They are added here to keep the table above to what differs.
    for (size_t i = 0; i < reads.size(); ++i) {
        std::vector<std::string> expected = expectedStrings[i];
        expected.push_back("IPortableDeviceValues::GetGuidValue:WPD_OBJECT_CONTENT_TYPE");
        expected.push_back("IPortableDeviceValues::GetGuidValue:WPD_OBJECT_FORMAT");
        expected.push_back("IPortableDeviceValues::GetUnsignedLargeIntegerValue:WPD_OBJECT_SIZE");
        EXPECT_EQ(reads[i], expected) << "child " << i + 1;
    }
}

// Key collections are not shared between children: two children cost two collections and fourteen
// Add calls. Other tests pick a child and a key by counting Add calls, so they depend on this
// order.
TEST_F(Catalogue, EachChildIsOneRequestWithOneCollectionOfTheSevenKeysInOrder) {
    Load(Scenario(Files(2)));
    List(u"F");
    json log = ParsedLog();
    EXPECT_EQ(CountCalls(log, "CoCreateInstance:CLSID_PortableDeviceKeyCollection"), 2u);
    EXPECT_EQ(CountCalls(log, "IPortableDeviceContent::Properties"), 2u);
    std::vector<std::string> added;
    for (const json& e : log)
        if (e["call"] == "IPortableDeviceKeyCollection::Add") added.push_back(e["args"]["key"].get<std::string>());
    const std::vector<std::string> seven = {"WPD_OBJECT_PARENT_ID",   "WPD_OBJECT_ORIGINAL_FILE_NAME",
                                            "WPD_OBJECT_NAME",        "WPD_OBJECT_PERSISTENT_UNIQUE_ID",
                                            "WPD_OBJECT_FORMAT",      "WPD_OBJECT_CONTENT_TYPE",
                                            "WPD_OBJECT_SIZE"};
    // The seven keys are expected twice in a row, which also shows that the first child's keys are
    // all added before the second child's begin.
    std::vector<std::string> twice = seven;
    twice.insert(twice.end(), seven.begin(), seven.end());
    EXPECT_EQ(added, twice);
    for (const json& e : log)
        if (e["call"] == "IPortableDeviceProperties::GetValues") {
            EXPECT_EQ(e["args"]["keys"].size(), 7u) << e.dump();
        }
}

// The content type is what marks a folder, so without it the second child is listed as FILE. The
// failed read does not reach the record, whose 1 is the S_FALSE that GetValues gave for the
// folder's missing size.
TEST_F(Catalogue, ContentTypeThatCannotBeReadIsAFileWithAnEmptyColumn) {
    Load(Scenario(json::array({Folder("f1", "F"), Folder("f2", "F")})));
    // The second child's content type: its reads of GUIDs are the third and fourth.
    AddFault("IPortableDeviceValues::GetGuidValue", 3, "0x80020005");
    EXPECT_EQ(List(u"F"), kBom + Line({"f1", "FOLDER", "f1", "F", "puid-f1", kFolderType, kPropertiesOnly, "0"}) +
                              Line({"f2", "FILE", "f2", "F", "puid-f2", "", kPropertiesOnly, "0"}));
    ExpectRecord(QelMtpStatus_Success, 1, u"");
}

// Once GetValues has succeeded, a single value that cannot be read costs its column and nothing
// more: the row is written and the record stays at success. The child's size of 7 becomes 0 here,
// and its file name gives way to the object name.
TEST_F(Catalogue, ValueReadsThatFailOrHandOutNullOnlyEmptyTheirField) {
    Load(Scenario(Files(1)));
    AddFault("IPortableDeviceValues::GetStringValue", 1, "null");        // parent ID
    AddFault("IPortableDeviceValues::GetStringValue", 2, "0x80070490");  // file name: object name instead
    AddFault("IPortableDeviceValues::GetUnsignedLargeIntegerValue", 1, "0x80020005");
    AddFault("StringFromGUID2", 2, "fail");  // the format's text
    EXPECT_EQ(List(u"F"), kBom + Line({"c101", "FILE", "name-c101", "", "puid-c101", kDocumentType, "", "0"}));
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

// The name is held as JSON because some cases have lone surrogates, which valid UTF-8 cannot
// express. Those are given as UTF-16 units instead.
struct HostileCase {
    const char* label;
    json name;             // the child's file name
    std::string expected;  // column 3 as UTF-8 bytes
};
// Prints the label in test output in place of the raw contents of the case.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class CatalogueHostile : public Catalogue, public ::testing::WithParamInterface<HostileCase> {};

// The same text serves as file name and as persistent ID, so both columns must follow the same
// rules for replacing and cutting.
TEST_P(CatalogueHostile, TextIsWrittenUnchangedOrCutToFitItsField) {
    const HostileCase& c = GetParam();
    json child = File("h", "F");
    child["originalFileName"] = c.name;
    child["persistentUniqueId"] = c.name;
    Load(Scenario(json::array({child})));
    // The rest of the row after the persistent ID. The 7 is the size that the File helper gives
    // when none is passed.
    const std::string tail = "\t" + kDocumentType + "\t" + kTextFormat + "\t7\r\n";
    EXPECT_EQ(List(u"F"), kBom + "h\tFILE\t" + c.expected + "\tF\t" + c.expected + tail);
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
// U+FFFD in UTF-8. It stands in for each character that would break the row and for each surrogate
// without its partner.
const std::string kReplacement = "\xEF\xBF\xBD";
// A field keeps at most 1023 UTF-16 units. With 1022 letters and a pair the text would need 1024,
// so the whole pair goes and 1022 remain. With 1021 letters the pair ends at exactly 1023 and
// stays. A lone surrogate as unit 1023 has no partner to lose, so it is kept and written as the
// replacement.
INSTANTIATE_TEST_SUITE_P(
    Texts, CatalogueHostile,
    ::testing::Values(
        // A TAB, CR or LF would cut the row.
        HostileCase{"TabAndLineBreaks", "a\tb\rc\nd", "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d"},
        HostileCase{"OtherControlsUnchanged", "bell\x07esc\x1B", "bell\x07esc\x1B"},
        HostileCase{"LoneSurrogates", Units(u"x\xD800y\xDC00z"), "x" + kReplacement + "y" + kReplacement + "z"},
        HostileCase{"PairKept", Units(u"p\xD83D\xDE00q"), "p" + kSmile + "q"},
        HostileCase{"ExactlyFits", std::string(1023, 'n'), std::string(1023, 'n')},
        HostileCase{"CutAt1023", std::string(1500, 'n'), std::string(1023, 'n')},
        HostileCase{"PairNotCut", Units(std::u16string(1022, u'n') + u"\xD83D\xDE00" + u"z"), std::string(1022, 'n')},
        HostileCase{"LoneSurrogateAtTheCutKept", Units(std::u16string(1022, u'n') + u"\xD800" + u"z"),
                    std::string(1022, 'n') + kReplacement},
        HostileCase{"PairJustFits", Units(std::u16string(1021, u'n') + u"\xD83D\xDE00" + u"z"),
                    std::string(1021, 'n') + kSmile}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

// The object ID is not held to 1023 units: all 1402 are written, while the persistent ID is cut
// from 1100 to 1023. The tab and the lone surrogate are replaced in the file only. The request for
// the child's properties still has to use the original ID, or the other columns could not be
// filled.
TEST_F(Catalogue, LongHostileIdIsWrittenWholeAndPassedBackUnchanged) {
    std::u16string id = std::u16string(1400, u'i') + u"\t\xDC01";
    json child = File("x", "F");
    child["id"] = Units(id);
    child["originalFileName"] = "long.txt";
    child["persistentUniqueId"] = std::string(1100, 'u');
    Load(Scenario(json::array({child})));
    EXPECT_EQ(List(u"F"), kBom + std::string(1400, 'i') + "\t" + kReplacement + "\tFILE\tlong.txt\tF\t" +
                              std::string(1023, 'u') + "\t" + kDocumentType + "\t" + kTextFormat + "\t7\r\n");
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

// ---------------------------------------------------------------------------------------------
// Failures of the listing's own steps.

class CatalogueStepFault : public Catalogue, public ::testing::WithParamInterface<StepFault> {};

// These steps come before the open, so a failure in one of them must leave the old list file as it
// was. The text in the file and the absence of _wfopen from the log check this in two ways.
TEST_P(CatalogueStepFault, FailsBeforeTheFileIsTouched) {
    const StepFault& c = GetParam();
    Load(Scenario(Files(3)));
    WriteFile(TestPath("list.txt"), "keep");
    AddFault(c.call, c.occurrence, c.result);
    EXPECT_EQ(List(u"F"), "keep");
    ExpectRecord(QelMtpStatus_Error, c.hresult, c.message);
    EXPECT_EQ(CountCalls(ParsedLog(), "_wfopen"), 0u);
}

// Each step is tried in two ways. A failing call passes its own HRESULT on to the record. A call
// that claims success but hands out null has no failure code to pass on, so E_UNEXPECTED stands in
// for it.
INSTANTIATE_TEST_SUITE_P(
    Steps, CatalogueStepFault,
    ::testing::Values(StepFault{"ContentFails", "IPortableDevice::Content", 1, "0x8007001F",
                                HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), texts::get_objects::kContent},
                      StepFault{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED,
                                texts::get_objects::kContent},
                      StepFault{"EnumObjectsFails", "IPortableDeviceContent::EnumObjects", 1, "0x80070490",
                                HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::get_objects::kEnumObjects},
                      StepFault{"EnumObjectsNull", "IPortableDeviceContent::EnumObjects", 1, "null", E_UNEXPECTED,
                                texts::get_objects::kEnumObjects}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return info.param.name; });

TEST_F(Catalogue, UnknownParentIsTheEnumerationsFailure) {
    Load(Scenario(Files(1)));
    EXPECT_EQ(List(u"nope"), "<none>");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_LT(r.hresult, 0);
    EXPECT_EQ(r.message, texts::get_objects::kEnumObjects);
}

// A failed open reports no HRESULT of its own, so the record holds Error with 0 and the message
// alone names the step. For a null path the library sets E_POINTER itself.
TEST_F(Catalogue, FileThatCannotBeOpened) {
    Load(Scenario(Files(3)));
    AddFault("_wfopen", 1, "fail");
    EXPECT_EQ(List(u"F"), "<none>");
    ExpectRecord(QelMtpStatus_Error, 0, texts::get_objects::kOpen);

    // An empty path reaches the runtime, which refuses it; a null one never does.
    QelMtp_ClearStatus();
    // Emptied so that the count below covers this one call and not the failed open before it.
    QelMtpSim_ClearCallLog();
    QelMtp_GetObjects(u"F", u"");
    ExpectRecord(QelMtpStatus_Error, 0, texts::get_objects::kOpen);
    EXPECT_EQ(CountCalls(ParsedLog(), "_wfopen"), 1u);

    QelMtp_ClearStatus();
    QelMtpSim_ClearCallLog();
    QelMtp_GetObjects(u"F", nullptr);
    ExpectRecord(QelMtpStatus_Error, E_POINTER, texts::get_objects::kOpen);
    EXPECT_EQ(CountCalls(ParsedLog(), "_wfopen"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Children that cannot be read, and enumerations that fail or misreport.

TEST_F(Catalogue, ThirdChildOfTenUnreadableStopsAfterItsBatch) {
    Load(Scenario(Files(15)));
    AddFault("IPortableDeviceProperties::GetValues", 3, "0x80070490");
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 2) + FileLines(4, 10));
    // The tenth child's request succeeded with S_OK over it: the third child's failure is the
    // cause all the same.
    ExpectRecord(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::read_object_properties::kGetValues);
    json log = ParsedLog();
    EXPECT_EQ(CountCalls(log, "IEnumPortableDeviceObjectIDs::Next"), 1u);
    EXPECT_EQ(CountCalls(log, "IPortableDeviceProperties::GetValues"), 10u);
}

// Without a later child there is no success that could overwrite the failure, and the rows already
// written stay in the file.
TEST_F(Catalogue, LastChildUnreadableLeavesItsFailureInTheRecord) {
    Load(Scenario(Files(3)));
    AddFault("IPortableDeviceProperties::GetValues", 3, "0x80070490");
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 2));
    ExpectRecord(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_NOT_FOUND), texts::read_object_properties::kGetValues);
}

// One failure inside the property reader: the call to break, the way it breaks, and the HRESULT
// and message that must end up in the record.
struct ReaderFault {
    const char* label;
    const char* call;
    const char* result;
    int32_t hresult;         // in the record when the last child is the one that failed
    const char16_t* message;
};
void PrintTo(const ReaderFault& c, std::ostream* os) { *os << c.label; }

class CatalogueReaderFault : public Catalogue, public ::testing::WithParamInterface<ReaderFault> {};

// The reader's own failures, on the only child: no line, its message (or none), its result.
TEST_P(CatalogueReaderFault, ChildIsSkippedWithTheReadersReport) {
    const ReaderFault& c = GetParam();
    Load(Scenario(Files(1)));
    AddFault(c.call, 1, c.result);
    EXPECT_EQ(List(u"F"), kBom);
    ExpectRecord(QelMtpStatus_Error, c.hresult, c.message);
    // GetValues is the last of the steps in this table, so it appears in the log only in the cases
    // where it is itself the call that fails. A failure before it must end the child's reading
    // there.
    EXPECT_EQ(CountCalls(ParsedLog(), "IPortableDeviceProperties::GetValues"),
              std::string(c.call) == "IPortableDeviceProperties::GetValues" ? 1u : 0u);
}

// As with the listing's own steps, a success that hands out null is recorded as E_UNEXPECTED.
INSTANTIATE_TEST_SUITE_P(
    Reader, CatalogueReaderFault,
    ::testing::Values(ReaderFault{"PropertiesFails", "IPortableDeviceContent::Properties", "0x8007001F",
                                  HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), texts::read_object_properties::kProperties},
                      ReaderFault{"PropertiesNull", "IPortableDeviceContent::Properties", "null", E_UNEXPECTED,
                                  texts::read_object_properties::kProperties},
                      // The reader writes no text for it: the listing names the step.
                      ReaderFault{"KeyCollectionFails", "CoCreateInstance:CLSID_PortableDeviceKeyCollection",
                                  "0x8007000E", E_OUTOFMEMORY, texts::get_objects::kKeyCollection},
                      ReaderFault{"KeyCollectionNull", "CoCreateInstance:CLSID_PortableDeviceKeyCollection", "null",
                                  E_UNEXPECTED, texts::get_objects::kKeyCollection},
                      ReaderFault{"GetValuesFails", "IPortableDeviceProperties::GetValues", "0x80004005", E_FAIL,
                                  texts::read_object_properties::kGetValues},
                      ReaderFault{"GetValuesNull", "IPortableDeviceProperties::GetValues", "null", E_UNEXPECTED,
                                  texts::read_object_properties::kGetValues}),
    [](const ::testing::TestParamInfo<ReaderFault>& info) { return info.param.label; });

// The first unreadable child is the cause, whatever the children after it store or write: an
// Error listing never ends with 0 or an empty or earlier message.
struct FirstFailureCase {
    const char* label;
    std::vector<std::pair<const char*, uint32_t>> faults;  // each failed with 0x8007000E
    bool earlierMessage;  // an earlier operation left a message, no clear between
    std::string lines;
    const char16_t* message;
};
void PrintTo(const FirstFailureCase& c, std::ostream* os) { *os << c.label; }

class CatalogueFirstFailure : public Catalogue, public ::testing::WithParamInterface<FirstFailureCase> {};

TEST_P(CatalogueFirstFailure, ErrorCarriesTheFirstUnreadableChildsFailureAndStep) {
    const FirstFailureCase& c = GetParam();
    Load(Scenario(Files(3)));
    // The first listing fails at the open and leaves its message in the record. Nothing clears it,
    // so the second listing has to replace it with the message of its own failure.
    if (c.earlierMessage) {
        AddFault("_wfopen", 1, "fail");
        List(u"F");
        ASSERT_EQ(ReadStatus().message, texts::get_objects::kOpen);
    }
    // All the faults share one HRESULT, so the message is what tells which child's failure was
    // kept. An occurrence is counted from the moment its fault is added.
    for (const auto& [call, occurrence] : c.faults) AddFault(call, occurrence, "0x8007000E");
    EXPECT_EQ(List(u"F"), kBom + c.lines);
    ExpectRecord(QelMtpStatus_Error, E_OUTOFMEMORY, c.message);
}

// A child that fails early makes no later calls, which shifts the counts. In
// LaterFailuresAndMessages the first child gets no key collection, so the first GetValues is the
// second child's. That child adds keys 1 to 7, which makes the tenth Add the third key of the
// third child. The row of c103 is still written, because its file name was requested and the
// object name is not needed.
INSTANTIATE_TEST_SUITE_P(
    Children, CatalogueFirstFailure,
    ::testing::Values(
        FirstFailureCase{"KeyCollectionThenReadableChildren",
                         {{"CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1}},
                         false,
                         FileLines(2, 3),
                         texts::get_objects::kKeyCollection},
        FirstFailureCase{"KeyCollectionAfterAnEarlierMessage",
                         {{"CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1}},
                         true,
                         FileLines(2, 3),
                         texts::get_objects::kKeyCollection},
        // The second child fails otherwise, the third adds a key that fails: neither hides the first.
        FirstFailureCase{"LaterFailuresAndMessages",
                         {{"CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1},
                          {"IPortableDeviceProperties::GetValues", 1},
                          {"IPortableDeviceKeyCollection::Add", 10}},  // the third child's name
                         false,
                         FileLine("c103", "F"),
                         texts::get_objects::kKeyCollection},
        FirstFailureCase{"GetValuesThenKeyCollection",
                         {{"IPortableDeviceProperties::GetValues", 1},
                          {"CoCreateInstance:CLSID_PortableDeviceKeyCollection", 2}},
                         false,
                         FileLine("c103", "F"),
                         texts::read_object_properties::kGetValues}),
    [](const ::testing::TestParamInfo<FirstFailureCase>& info) { return info.param.label; });

// A key that cannot be added is a lesser failure than a collection that cannot be created: the
// child is still requested with the other six keys. The listing stays a success with 0, and the
// message is the one trace of what was not asked for.
TEST_F(Catalogue, KeyThatCannotBeAddedIsReportedAndTheChildStillListed) {
    Load(Scenario(Files(1)));
    AddFault("IPortableDeviceKeyCollection::Add", 2, "0x8007000E");  // the file name
    // Not requested, so the object name stands in.
    EXPECT_EQ(List(u"F"), kBom + Line({"c101", "FILE", "name-c101", "F", "puid-c101", kDocumentType, kTextFormat, "7"}));
    ExpectRecord(QelMtpStatus_Success, 0, texts::read_object_properties::kOriginalFileName);
}

// The names stand in the order in which the reader adds its keys, so the fault on Add number k
// must be reported with names[k - 1]. Changing the order of the keys in the reader means changing
// it here too.
TEST_F(Catalogue, EachKeyThatCannotBeAddedHasItsOwnMessage) {
    const char16_t* names[] = {u"WPD_OBJECT_PARENT_ID", u"WPD_OBJECT_ORIGINAL_FILE_NAME", u"WPD_OBJECT_NAME",
                               u"WPD_OBJECT_PERSISTENT_UNIQUE_ID", u"WPD_OBJECT_FORMAT", u"WPD_OBJECT_CONTENT_TYPE",
                               u"WPD_OBJECT_SIZE"};
    Load(Scenario(Files(1)));
    for (uint32_t k = 1; k <= 7; ++k) {
        // Cleared in each round, or the message of the round before could pass for this one's.
        QelMtp_ClearStatus();
        AddFault("IPortableDeviceKeyCollection::Add", k, "fail");
        List(u"F");
        Record r = ReadStatus();
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(Utf8(r.message),
                  Utf8(u"ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:" +
                       std::u16string(names[k - 1])));
        // Drops the used fault, so that each round refuses one key and no more.
        QelMtpSim_ClearFaults();
    }
}

// A failing Next: which call fails, the rows written before it, and the HRESULT that must remain
// in the record.
struct NextFault {
    const char* label;
    json children;
    uint32_t occurrence;
    bool earlierFailure;  // an earlier operation left a failure, no clear between
    std::string lines;
    int32_t hresult;
};
void PrintTo(const NextFault& c, std::ostream* os) { *os << c.label; }

class CatalogueNextFault : public Catalogue, public ::testing::WithParamInterface<NextFault> {};

// A failing Next always makes the listing an Error with its own message. The HRESULT field is
// treated differently: a success code there is replaced, but a failure that was there before
// stays.
TEST_P(CatalogueNextFault, ListingIsIncompleteAndSaysSo) {
    const NextFault& c = GetParam();
    Load(Scenario(c.children));
    // This listing fails at its first step and leaves E_FAIL behind. As nothing clears the record,
    // the next listing starts with that failure in the field.
    if (c.earlierFailure) {
        AddFault("IPortableDevice::Content", 1, "0x80004005");
        List(u"F");
    }
    AddFault("IEnumPortableDeviceObjectIDs::Next", c.occurrence, "0x8007001F");
    EXPECT_EQ(List(u"F"), kBom + c.lines);
    ExpectRecord(QelMtpStatus_Error, c.hresult, texts::get_objects::kNext);
}

// Builds folders with the IDs d11, d12 and so on, so a count of 12 ends with d22.
json FolderChildren(int count) {
    json children = json::array();
    for (int i = 1; i <= count; ++i) children.push_back(Folder("d" + std::to_string(10 + i), "F"));
    return children;
}
// The rows that FolderChildren must give, built from the same IDs. A folder has no size, so the
// last column is 0.
std::string FolderLines(int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i) {
        std::string id = "d" + std::to_string(10 + i);
        lines += Line({id, "FOLDER", id, "F", "puid-" + id, kFolderType, kPropertiesOnly, "0"});
    }
    return lines;
}

// In the case with twelve folders the first Next gives d11 to d20 and each of them leaves S_FALSE.
// The second Next then fails, so ten rows stay, d21 and d22 are missing, and the failure replaces
// the 1. FirstBatch has no rows at all, and its file holds the byte order mark alone.
INSTANTIATE_TEST_SUITE_P(Next, CatalogueNextFault,
                         ::testing::Values(
                             // The ten lines of the first batch stay; the failure replaces the S_OK of the last child.
                             NextFault{"SecondBatch", Files(15), 2, false, FileLines(1, 10),
                                       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
                             // Folders answer S_FALSE (no size): a success code in the field gives way too.
                             NextFault{"SecondBatchAfterSFalse", FolderChildren(12), 2, false, FolderLines(10),
                                       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
                             NextFault{"FirstBatch", Files(3), 1, false, "", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
                             // A failure already in the field stays.
                             NextFault{"FirstBatchAfterEarlierFailure", Files(3), 1, true, "", E_FAIL}),
                         [](const ::testing::TestParamInfo<NextFault>& info) { return info.param.label; });

// Only ten slots were offered, so the reported count must be capped before it is used as a loop
// bound. Reading twelve would run past the IDs handed out. With the cap, children 11 to 15 come
// from the second batch and each row appears once.
TEST_F(Catalogue, NextReportingMoreThanTenIsHandledAsTen) {
    Load(Scenario(Files(15)));
    AddFault("IEnumPortableDeviceObjectIDs::Next", 1, "count:12");
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 15));
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

// The five real IDs are still written. The two slots without an ID count as unreadable children,
// with E_UNEXPECTED because Next itself gave no failure code. The listing ends after this batch,
// so there is no third call.
TEST_F(Catalogue, EmptySlotWithinTheReportedCountIsAnUnreadableChild) {
    Load(Scenario(Files(15)));
    // The second batch holds five IDs but is reported as seven: slots six and seven are empty.
    AddFault("IEnumPortableDeviceObjectIDs::Next", 2, "count:7");
    EXPECT_EQ(List(u"F"), kBom + FileLines(1, 15));
    ExpectRecord(QelMtpStatus_Error, E_UNEXPECTED, texts::get_objects::kNext);
    EXPECT_EQ(CountCalls(ParsedLog(), "IEnumPortableDeviceObjectIDs::Next"), 2u);
}

// The HRESULT field holds the result of the last child read. A listing that reads no child does
// not touch it, so an earlier failure can stand beside a Success code until the record is cleared.
TEST_F(Catalogue, EndRuleKeepsAnEarlierFailureOnlyWhenNoChildWasRead) {
    Load(Scenario(json::array({File("one", "F"), Folder("empty", "F")})));
    AddFault("IPortableDevice::Content", 1, "0x80004005");
    List(u"F");
    // No clear: a listing that reads a child replaces the failure with the child's S_OK ...
    EXPECT_EQ(List(u"F"), kBom + FileLine("one", "F") +
                              Line({"empty", "FOLDER", "empty", "F", "puid-empty", kFolderType, kPropertiesOnly, "0"}));
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(ReadStatus().hresult, 1);  // the folder's S_FALSE
    // ... one without children leaves what is in the field.
    QelMtp_ClearStatus();
    // Added anew because the first fault was used up by the first listing. It strikes the next
    // Content call, even though there have been others before it in this test.
    AddFault("IPortableDevice::Content", 1, "0x80004005");
    List(u"F");
    EXPECT_EQ(List(u"empty"), kBom);
    // The code comes from the listing of the empty folder, while the HRESULT and the message are
    // both left from the failed listing before it. A caller that wants them to belong to one
    // operation has to clear the record first.
    ExpectRecord(QelMtpStatus_Success, E_FAIL, texts::get_objects::kContent);
}

}  // namespace
