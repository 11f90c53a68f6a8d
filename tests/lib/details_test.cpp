// The detail listing as a host sees it: the children of a device object into the detail list
// file, ten fields per line with every text escaped, its failures, its progress and its abort.
// Files are compared byte for byte, and field by field, once unescaped, with the object list
// file of the same children.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "listing.h"
#include "listing_fixture.h"
#include "results.h"
#include "step_table.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;
using namespace qeltest::listing;
namespace details = qeltest::texts::get_object_details;

using ObjectDetails = ListingTest;

// The detail line of a File() child without dates.
std::string DetailFileLine(const std::string& id, const std::string& parent = "F", uint64_t size = 7) {
    return Line({id, "FILE", id + ".txt", parent, "puid-" + id, kDocumentType, kTextFormat, std::to_string(size), "",
                 ""});
}
std::string DetailFileLines(int from, int to) {
    std::string lines;
    for (int i = from; i <= to; ++i) lines += DetailFileLine("c" + std::to_string(100 + i));
    return lines;
}

void ExpectRecord(uint32_t code, int32_t hresult, const std::u16string& message) {
    Record r = ReadStatus();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(Hex(r.hresult), Hex(hresult));
    EXPECT_EQ(Utf8(r.message), Utf8(message));
}

// The lines of a list file without its byte-order mark and CR LF, split into fields.
std::vector<std::vector<std::string>> Rows(const std::string& bytes) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : ListFileLines(bytes)) rows.push_back(Fields(line));
    return rows;
}

// A field of the detail list file unescaped, as UTF-8 (a lone surrogate as U+FFFD, as the
// object list file stores it).
std::string Unescaped(const std::string& field) {
    std::u16string units = Utf16(field);
    std::u16string out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] != u'\\') {
            out += units[i];
            continue;
        }
        EXPECT_LT(i + 1, units.size()) << "a backslash at the end of " << field;
        const char16_t c = units[++i];
        if (c == u'\\') out += u'\\';
        else if (c == u't') out += u'\t';
        else if (c == u'r') out += u'\r';
        else if (c == u'n') out += u'\n';
        else if (c == u'u') {
            out += static_cast<char16_t>(std::stoi(Utf8(units.substr(i + 1, 4)), nullptr, 16));
            i += 4;
        } else {
            ADD_FAILURE() << "unknown escape in " << field;
        }
    }
    return Utf8(out);
}

// ---------------------------------------------------------------------------------------------
// The file.

TEST_F(ObjectDetails, ParentWithoutChildrenTruncatesTheFileToTheByteOrderMark) {
    Load(Scenario(json::array()));
    WriteFile(TestPath("details.txt"), "old content that must go\r\n");
    EXPECT_EQ(Details(u"F"), kBom);
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

TEST_F(ObjectDetails, ChildrenInEnumerationOrderWithTenFieldsAndNoDates) {
    json children = Files(3);
    children.push_back(Folder("sub", "F"));
    Load(Scenario(children));
    EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 3) +
                                 Line({"sub", "FOLDER", "sub", "F", "puid-sub", kFolderType, kPropertiesOnly, "0", "", ""}));
    // A success is clean: no child's S_FALSE is kept.
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

struct EscapeCase {
    const char* label;
    json text;             // the child's file name and, in a second child, its ID
    std::string expected;  // as the field holds it
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }

class DetailsEscape : public ObjectDetails, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(DetailsEscape, EveryTextFieldIsEscapedSoTheLineKeepsItsTenFields) {
    const EscapeCase& c = GetParam();
    json named = File("n", "F");
    named["originalFileName"] = c.text;
    named["persistentUniqueId"] = c.text;
    json identified = File("x", "F");
    identified["id"] = c.text;
    identified["originalFileName"] = "x.txt";
    Load(Scenario(json::array({named, identified})));
    const std::string tail = "\t" + kDocumentType + "\t" + kTextFormat + "\t7\t\t\r\n";
    EXPECT_EQ(Details(u"F"), kBom + "n\tFILE\t" + c.expected + "\tF\t" + c.expected + tail + c.expected +
                                 "\tFILE\tx.txt\tF\tpuid-x" + tail);
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
INSTANTIATE_TEST_SUITE_P(
    Texts, DetailsEscape,
    ::testing::Values(EscapeCase{"Plain", "photo 1.jpg", "photo 1.jpg"},
                      EscapeCase{"ControlCharacters", "a\tb\rc\nd", "a\\tb\\rc\\nd"},
                      EscapeCase{"Backslashes", "\\\\server\\t", "\\\\\\\\server\\\\t"},
                      EscapeCase{"LoneSurrogates", Units(u"x\xD800y\xDC00z\xDBFF"), "x\\uD800y\\uDC00z\\uDBFF"},
                      EscapeCase{"LowBeforeHigh", Units(u"\xDE00\xD83D"), "\\uDE00\\uD83D"},
                      EscapeCase{"PairKept", Units(u"p\xD83D\xDE00q"), "p" + kSmile + "q"},
                      EscapeCase{"OtherControlsAsTheyAre", "bell\x07", "bell\x07"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.label; });

TEST_F(ObjectDetails, LongTextsAreCutAsTheObjectListCutsThemAndIdsAreWhole) {
    json child = File("x", "F");
    const std::u16string id = std::u16string(1400, u'i') + u"\t\\";
    child["id"] = Units(id);
    child["originalFileName"] = std::string(1022, 'n') + "\t\t";  // cut after the first TAB
    child["persistentUniqueId"] = Units(std::u16string(1022, u'u') + u"\xD83D\xDE00");  // the pair is not cut
    Load(Scenario(json::array({child})));
    EXPECT_EQ(Details(u"F"), kBom + std::string(1400, 'i') + "\\t\\\\\tFILE\t" + std::string(1022, 'n') + "\\t\tF\t" +
                                 std::string(1022, 'u') + "\t" + kDocumentType + "\t" + kTextFormat + "\t7\t\t\r\n");
}

// Unescaped, each field is what the object list file holds for the same child (but where a
// text there is cut by a TAB or line break, or a lone surrogate becomes U+FFFD).
TEST_F(ObjectDetails, UnescapedFieldsAreTheObjectListsFields) {
    json children = json::array();
    children.push_back({{"id", "a"}, {"parent", "F"}, {"kind", "folder"}, {"name", "A-name"},
                        {"originalFileName", "A-file"}, {"persistentUniqueId", "pa"}, {"size", 99}});
    children.push_back({{"id", "b\\x"}, {"parent", "F"}, {"kind", "file"}, {"name", "DCIM"}, {"originalFileName", ""},
                        {"absent", {"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_PERSISTENT_UNIQUE_ID", "WPD_OBJECT_SIZE",
                                    "WPD_OBJECT_CONTENT_TYPE", "WPD_OBJECT_FORMAT"}}});
    children.push_back({{"id", "c"}, {"parent", "F"}, {"kind", "file"}, {"name", "Music"}, {"size", 1}});
    children.push_back({{"id", "d"}, {"parent", "F"}, {"kind", "file"}, {"size", 2}});
    children.push_back({{"id", "e"}, {"parent", "F"}, {"kind", "file"}, {"name", "ignored"},
                        {"originalFileName", "photo\\2.jpg"}, {"contentType", kImageType}, {"format", kExif},
                        {"size", 18446744073709551615ull}});
    children.push_back(File("s", "F", 4294967296ull));
    children.push_back({{"id", "S2"}, {"parent", "F"}, {"kind", "storage"}, {"name", "Card"}});
    Load(Scenario(children));
    const auto listed = Rows(List(u"F"));
    const auto detailed = Rows(Details(u"F"));
    ASSERT_EQ(detailed.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        ASSERT_EQ(detailed[i].size(), 10u);
        ASSERT_EQ(listed[i].size(), 8u);
        for (size_t f = 0; f < 8; ++f) EXPECT_EQ(Unescaped(detailed[i][f]), listed[i][f]) << "line " << i << " field " << f;
    }
}

// ---------------------------------------------------------------------------------------------
// Requests: batches larger than ten, one request per child without the bulk interface.

json WithoutBulk(json scenario) {
    scenario["devices"][0]["bulk"] = false;
    return scenario;
}

TEST_F(ObjectDetails, WithoutTheBulkInterfaceEachChildIsOneRequestForTheNineKeys) {
    Load(WithoutBulk(Scenario(Files(25))));
    EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 25));
    const json log = ParsedLog();
    std::vector<json> nexts;
    for (const json& e : log)
        if (e["call"] == "IEnumPortableDeviceObjectIDs::Next") nexts.push_back(e);
    ASSERT_EQ(nexts.size(), 2u);  // the second, empty, ends the enumeration
    EXPECT_GT(nexts[0]["args"]["wanted"].get<int>(), 10);
    EXPECT_EQ(CountCalls(log, "IPortableDeviceProperties::GetValues"), 25u);
    EXPECT_EQ(CountCalls(log, "IPortableDeviceContent::Properties"), 1u);
    EXPECT_EQ(CountCalls(log, "CoCreateInstance:CLSID_PortableDeviceKeyCollection"), 1u);
    std::vector<std::string> keys;
    for (const json& e : log)
        if (e["call"] == "IPortableDeviceKeyCollection::Add") keys.push_back(e["args"]["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"WPD_OBJECT_PARENT_ID", "WPD_OBJECT_ORIGINAL_FILE_NAME", "WPD_OBJECT_NAME",
                                              "WPD_OBJECT_PERSISTENT_UNIQUE_ID", "WPD_OBJECT_FORMAT",
                                              "WPD_OBJECT_CONTENT_TYPE", "WPD_OBJECT_SIZE", "WPD_OBJECT_DATE_MODIFIED",
                                              "WPD_OBJECT_DATE_CREATED"}));
    EXPECT_EQ(CountCalls(log, "fwprintf"), 25u);
    // The file is opened only once the setup has succeeded, after the enumeration began.
    size_t enumAt = 0, openAt = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i]["call"] == "IPortableDeviceKeyCollection::Add") enumAt = i;
        if (log[i]["call"] == "_wfopen") openAt = i;
    }
    EXPECT_LT(enumAt, openAt);
}

// A device that hands out fewer than asked, with S_FALSE, before its children run out loses
// none of them: only an empty batch ends the listing. A device may also hand out more than asked.
TEST_F(ObjectDetails, OnlyAnEmptyBatchEndsTheListingAndMoreThanAskedIsBounded) {
    for (const int cap : {1, 3, 10}) {
        Load(Scenario(Files(7), cap));
        EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 7)) << "batches of " << cap;
        ExpectRecord(QelMtpStatus_Success, 0, u"");
    }

    Load(Scenario(Files(2500)));
    AddFault("IEnumPortableDeviceObjectIDs::Next", 1, "count:100000");
    EXPECT_EQ(Rows(Details(u"F")).size(), 2500u);
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

// ---------------------------------------------------------------------------------------------
// Failures.

class DetailsStepFault : public ObjectDetails, public ::testing::WithParamInterface<StepFault> {};

TEST_P(DetailsStepFault, FailsBeforeTheFileIsTouched) {
    const StepFault& c = GetParam();
    Load(WithoutBulk(Scenario(Files(3))));
    WriteFile(TestPath("details.txt"), "keep");
    AddFault(c.call, c.occurrence, c.result);
    EXPECT_EQ(Details(u"F"), "keep");
    ExpectRecord(QelMtpStatus_Error, c.hresult, c.message);
    EXPECT_EQ(CountCalls(ParsedLog(), "IPortableDeviceProperties::GetValues"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DetailsStepFault,
    ::testing::Values(
        StepFault{"ContentFails", "IPortableDevice::Content", 1, "0x8007001F", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                  details::kContent},
        StepFault{"ContentNull", "IPortableDevice::Content", 1, "null", E_UNEXPECTED, details::kContent},
        StepFault{"EnumObjectsFails", "IPortableDeviceContent::EnumObjects", 1, "0x80070490",
                  HRESULT_FROM_WIN32(ERROR_NOT_FOUND), details::kEnumObjects},
        StepFault{"EnumObjectsNull", "IPortableDeviceContent::EnumObjects", 1, "null", E_UNEXPECTED,
                  details::kEnumObjects},
        StepFault{"PropertiesFails", "IPortableDeviceContent::Properties", 1, "0x8007001F",
                  HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), details::kProperties},
        StepFault{"PropertiesNull", "IPortableDeviceContent::Properties", 1, "null", E_UNEXPECTED, details::kProperties},
        StepFault{"KeyCollectionFails", "CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1, "0x8007000E",
                  E_OUTOFMEMORY, details::kKeys},
        StepFault{"KeyCollectionNull", "CoCreateInstance:CLSID_PortableDeviceKeyCollection", 1, "null", E_UNEXPECTED,
                  details::kKeys},
        StepFault{"DateKeyCannotBeAdded", "IPortableDeviceKeyCollection::Add", 9, "0x8007000E", E_OUTOFMEMORY,
                  details::kAddKey},
        StepFault{"ChunkRefused", "HeapAlloc", 1, "fail", E_OUTOFMEMORY, details::kHeap},
        StepFault{"FileCannotBeOpened", "_wfopen", 1, "fail", 0, details::kOpen}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return info.param.name; });

TEST_F(ObjectDetails, NoDeviceAndNullPath) {
    qeltest::LoadScenario(Scenario(Files(2)).dump());
    WriteFile(TestPath("details.txt"), "keep");
    EXPECT_EQ(Details(u"F"), "keep");
    ExpectRecord(QelMtpStatus_Error, 0, details::kNoDevice);

    QelMtp_ClearStatus();
    qeltest::OpenDevice(u"dev1");
    QelMtpSim_ClearCallLog();
    QelMtp_GetObjectDetails(u"F", nullptr);
    ExpectRecord(QelMtpStatus_Error, E_POINTER, details::kOpen);
    EXPECT_EQ(CountCalls(ParsedLog(), "_wfopen"), 0u);
}

// An unreadable child is left out and the listing goes on, unlike the object listing; it ends
// Error with the first such child's failure, whatever the children after it gave.
TEST_F(ObjectDetails, UnreadableChildrenAreLeftOutAndTheFirstIsTheCause) {
    Load(WithoutBulk(Scenario(Files(15))));
    AddFault("IPortableDeviceProperties::GetValues", 3, "0x80070490");
    AddFault("IPortableDeviceProperties::GetValues", 12, "null");
    EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 2) + DetailFileLines(4, 11) + DetailFileLines(13, 15));
    ExpectRecord(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_NOT_FOUND), details::kGetValues);
    Record r = ReadStatus();
    EXPECT_EQ(r.bytes, 13u);  // lines written
    EXPECT_EQ(r.size, 15u);   // children enumerated
}

TEST_F(ObjectDetails, FailingNextKeepsWhatWasHandedOutAndSaysSo) {
    Load(Scenario(Files(2500)));
    AddFault("IEnumPortableDeviceObjectIDs::Next", 2, "0x8007001F");
    const auto rows = Rows(Details(u"F"));
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), 2500u);
    EXPECT_EQ(rows.back()[0], "c" + std::to_string(100 + rows.size()));
    ExpectRecord(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), details::kNext);

    // A slot counted and not handed out is a child that cannot be read; the rest are listed.
    Load(Scenario(Files(5)));
    AddFault("IEnumPortableDeviceObjectIDs::Next", 1, "count:7");
    EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 5));
    ExpectRecord(QelMtpStatus_Error, E_UNEXPECTED, details::kNext);
}

// ---------------------------------------------------------------------------------------------
// Progress and abort.

TEST_F(ObjectDetails, ProgressCountsLinesWrittenAndChildrenEnumerated) {
    Load(Scenario(Files(30)));
    Details(u"F");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.bytes, 30u);
    EXPECT_EQ(r.size, 30u);
}

TEST_F(ObjectDetails, AbortAlreadyRequestedStopsAtOnceUntilCleared) {
    Load(Scenario(Files(5)));
    QelMtp_Abort();
    EXPECT_EQ(Details(u"F"), kBom);
    ExpectRecord(QelMtpStatus_Error, -1, details::kAbort);
    EXPECT_EQ(CountCalls(ParsedLog(), "IEnumPortableDeviceObjectIDs::Next"), 0u);
    // A second listing is stopped too; only a clear lets the next one run.
    EXPECT_EQ(Details(u"F"), kBom);
    ExpectRecord(QelMtpStatus_Error, -1, details::kAbort);
    QelMtp_ClearStatus();
    EXPECT_EQ(Details(u"F"), kBom + DetailFileLines(1, 5));
    ExpectRecord(QelMtpStatus_Success, 0, u"");
}

// An abort from another thread while children are read: the listing stops, the lines written
// stay, and the abort is the outcome.
TEST_F(ObjectDetails, AbortFromAnotherThreadKeepsTheLinesWritten) {
    Load(Scenario(Files(400)));
    QelMtpSim_SetCallDelay(200);
    std::atomic<bool> done{false};
    std::thread poller([&] {
        int32_t hr = 0;
        uint64_t bytes = 0, size = 0;
        char16_t message[QELMTP_MESSAGE_CAPACITY];
        while (!done.load()) {
            QelMtp_GetStatus(&hr, &bytes, &size, message);
            if (bytes >= 5) {
                QelMtp_Abort();
                break;
            }
            std::this_thread::yield();
        }
    });
    const auto rows = Rows(Details(u"F"));
    done = true;
    poller.join();
    QelMtpSim_SetCallDelay(0);
    EXPECT_GE(rows.size(), 5u);
    EXPECT_LT(rows.size(), 400u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], "c" + std::to_string(101 + i));
    ExpectRecord(QelMtpStatus_Error, -1, details::kAbort);
    EXPECT_EQ(ReadStatus().bytes, rows.size());
}

}  // namespace
