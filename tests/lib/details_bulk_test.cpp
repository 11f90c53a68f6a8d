// The detail listing against devices that answer the bulk property request as real drivers
// may: in any order, repeated, split, without the missing keys, in reports of one object or of
// thousands, on the service's thread or inside Start; against faults and an unplug during the
// request; and the dates it writes, from every kind of value a device may report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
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
namespace details = qeltest::texts::get_object_details;

using BulkDetails = ListingTest;

void ExpectRecord(uint32_t code, int32_t hresult, const std::u16string& message) {
    Record r = ReadStatus();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(Hex(r.hresult), Hex(hresult));
    EXPECT_EQ(Utf8(r.message), Utf8(message));
}

// Children with both dates, some without one or the other, a folder without a size.
json DatedChildren(int count) {
    json children = json::array();
    for (int i = 1; i <= count; ++i) {
        json c = File("c" + std::to_string(100 + i), "F", static_cast<uint64_t>(i));
        if (i % 3 != 0) c["dateModified"] = "2024-05-17T10:11:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        if (i % 4 != 0) c["dateCreated"] = "2023-01-02T03:04:05";
        children.push_back(c);
    }
    children.push_back(Folder("sub", "F"));
    return children;
}
std::string DatedLines(int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i) {
        const std::string id = "c" + std::to_string(100 + i);
        const std::string modified =
            i % 3 != 0 ? "2024-05-17T10:11:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) : "";
        const std::string created = i % 4 != 0 ? "2023-01-02T03:04:05" : "";
        lines += Line({id, "FILE", id + ".txt", "F", "puid-" + id, kDocumentType, kTextFormat, std::to_string(i),
                       modified, created});
    }
    return lines + Line({"sub", "FOLDER", "sub", "F", "puid-sub", kFolderType, kPropertiesOnly, "0", "", ""});
}

json WithDevice(json scenario, const json& keys) {
    for (auto& [k, v] : keys.items()) scenario["devices"][0][k] = v;
    return scenario;
}

// ---------------------------------------------------------------------------------------------
// However the results come, the file is the same, and every child is in it once.

struct DeviceCase {
    const char* label;
    json keys;  // device keys of the bulk request
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

class BulkDevices : public BulkDetails, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(BulkDevices, TheFileIsTheSameWhateverTheDriverDoes) {
    const DeviceCase& c = GetParam();
    Load(WithDevice(Scenario(DatedChildren(1203)), c.keys));
    EXPECT_EQ(Details(u"F"), kBom + DatedLines(1203));
    ExpectRecord(QelMtpStatus_Success, 0, u"");
    Record r = ReadStatus();
    EXPECT_EQ(r.bytes, 1204u);
    EXPECT_EQ(r.size, 1204u);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, BulkDevices,
    ::testing::Values(DeviceCase{"Default", json::object()}, DeviceCase{"WithoutBulk", {{"bulk", false}}},
                      DeviceCase{"Reversed", {{"bulkOrder", "reversed"}}},
                      DeviceCase{"Shuffled", {{"bulkOrder", "shuffled"}}},
                      DeviceCase{"Repeats", {{"bulkRepeats", true}}}, DeviceCase{"Split", {{"bulkSplit", true}}},
                      DeviceCase{"OmitsMissing", {{"bulkOmitsMissing", true}}},
                      DeviceCase{"OneObjectPerReport", {{"bulkBatch", 1}}},
                      DeviceCase{"ThousandsPerReport", {{"bulkBatch", 5000}}},
                      DeviceCase{"Synchronous", {{"bulkSync", true}}},
                      DeviceCase{"EverythingAtOnce",
                                 {{"bulkOrder", "shuffled"}, {"bulkRepeats", true}, {"bulkSplit", true},
                                  {"bulkOmitsMissing", true}, {"bulkBatch", 7}, {"bulkSync", true}}}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.label; });

// The bulk request is the point: a few round trips per chunk instead of one per child.
TEST_F(BulkDetails, BulkRequestsReplaceTheRequestPerChild) {
    Load(Scenario(DatedChildren(2500)));
    Details(u"F");
    const json log = ParsedLog();
    EXPECT_EQ(CountCalls(log, "IPortableDeviceProperties::GetValues"), 0u);
    EXPECT_EQ(CountCalls(log, "IPortableDevicePropertiesBulk::QueueGetValuesByObjectList"), 3u);
    EXPECT_EQ(CountCalls(log, "IPortableDevicePropertiesBulk::Start"), 3u);
    EXPECT_LE(CountCalls(log, "IEnumPortableDeviceObjectIDs::Next"), 11u);
    EXPECT_EQ(CountCalls(log, "CreateEventW"), 1u);
    EXPECT_EQ(CountCalls(log, "WaitForSingleObject"), 3u);
    EXPECT_EQ(CountCalls(log, "CloseHandle"), 1u);
}

// What the reports leave out is read alone: an object a driver never mentions, or one whose
// keys never all came.
TEST_F(BulkDetails, WhatTheResultsLeaveOutIsReadAlone) {
    Load(WithDevice(Scenario(DatedChildren(30)), {{"bulkOmitsMissing", true}}));
    EXPECT_EQ(Details(u"F"), kBom + DatedLines(30));
    // Children 3, 4, 6, 8, 9, 12, ... lack a date, the folder a size: only they are read alone.
    size_t lacking = 0;
    for (int i = 1; i <= 30; ++i) lacking += (i % 3 == 0 || i % 4 == 0) ? 1 : 0;
    EXPECT_EQ(CountCalls(ParsedLog(), "IPortableDeviceProperties::GetValues"), lacking + 1);
}

TEST_F(BulkDetails, AChildThatCannotBeReadAloneIsLeftOutAndTheOthersListed) {
    Load(WithDevice(Scenario(DatedChildren(8)), {{"bulkOmitsMissing", true}}));
    AddFault("IPortableDeviceProperties::GetValues", 1, "0x80070490");  // child 3, the first read alone
    std::string expected = DatedLines(8);
    const std::string third = Line({"c103", "FILE", "c103.txt", "F", "puid-c103", kDocumentType, kTextFormat, "3", "",
                                    "2023-01-02T03:04:05"});
    ASSERT_NE(expected.find(third), std::string::npos);
    expected.erase(expected.find(third), third.size());
    EXPECT_EQ(Details(u"F"), kBom + expected);
    ExpectRecord(QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_NOT_FOUND), details::kGetValues);
}

// ---------------------------------------------------------------------------------------------
// Dates.

struct DateCase {
    const char* label;
    json value;            // as the scenario gives it
    std::string expected;  // the field
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.label; }

class BulkDates : public BulkDetails, public ::testing::WithParamInterface<DateCase> {};

TEST_P(BulkDates, DatesAreWrittenToTheSecondOrAsNone) {
    const DateCase& c = GetParam();
    json child = File("d", "F");
    child["dateModified"] = c.value;
    child["dateCreated"] = c.value;
    for (bool bulk : {true, false}) {
        Load(WithDevice(Scenario(json::array({child})), {{"bulk", bulk}}));
        EXPECT_EQ(Details(u"F"), kBom + Line({"d", "FILE", "d.txt", "F", "puid-d", kDocumentType, kTextFormat, "7",
                                              c.expected, c.expected}))
            << (bulk ? "bulk" : "alone");
    }
}

constexpr double kSecond = 1.0 / 86400;
INSTANTIATE_TEST_SUITE_P(
    Values, BulkDates,
    ::testing::Values(DateCase{"Text", "2024-05-17T10:11:12", "2024-05-17T10:11:12"},
                      DateCase{"LeapDay", 36585.5, "2000-02-29T12:00:00"},
                      DateCase{"DayZero", 0.0, "1899-12-30T00:00:00"},
                      DateCase{"NegativeWithTime", -1.25, "1899-12-29T06:00:00"},
                      DateCase{"NegativeBeforeTheGregorianLeapRule", -109511.25, "1600-03-01T06:00:00"},
                      DateCase{"RoundsDown", 0.5 + 0.4 * kSecond, "1899-12-30T12:00:00"},
                      DateCase{"RoundsUp", 0.5 + 0.6 * kSecond, "1899-12-30T12:00:01"},
                      DateCase{"RoundsToTheNextDay", 1.0 - 0.2 * kSecond, "1899-12-31T00:00:00"},
                      DateCase{"NegativeRoundsToTheNextDay", -1.0 - (1.0 - 0.2 * kSecond), "1899-12-30T00:00:00"},
                      DateCase{"FirstYear", -657434.0, "0100-01-01T00:00:00"},
                      DateCase{"BeforeTheFirstYear", -657435.0 - (1.0 - kSecond), ""},
                      DateCase{"LastSecond", 2958465.0 + 86399 * kSecond, "9999-12-31T23:59:59"},
                      DateCase{"RoundsPastTheLastYear", 2958465.0 + (1.0 - 0.2 * kSecond), ""},
                      DateCase{"Huge", 1e300, ""}, DateCase{"NotANumber", "NaN", ""},
                      DateCase{"Infinite", "Infinity", ""}, DateCase{"NegativeInfinite", "-Infinity", ""},
                      DateCase{"NotADate", {{"text", "2024-05-17T10:11:12"}}, ""}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Failures of the bulk request.

class BulkFaults : public BulkDetails, public ::testing::WithParamInterface<StepFault> {};

TEST_P(BulkFaults, AFailingStepEndsTheListingWithItsCause) {
    const StepFault& c = GetParam();
    Load(Scenario(DatedChildren(20)));
    WriteFile(TestPath("details.txt"), "keep");
    AddFault(c.call, c.occurrence, c.result);
    const std::string file = Details(u"F");
    ExpectRecord(QelMtpStatus_Error, c.hresult, c.message);
    // Failures before the file is opened leave it as it was; after, no line of the chunk.
    EXPECT_TRUE(file == "keep" || file == kBom) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BulkFaults,
    ::testing::Values(StepFault{"EventRefused", "CreateEventW", 1, "fail", E_OUTOFMEMORY, details::kEvent},
                      StepFault{"IdCollection", "CoCreateInstance:CLSID_PortableDevicePropVariantCollection", 1,
                                "0x8007000E", E_OUTOFMEMORY, details::kIds},
                      StepFault{"IdAdd", "IPortableDevicePropVariantCollection::Add", 1, "0x8007000E", E_OUTOFMEMORY,
                                details::kAddId},
                      StepFault{"Queue", "IPortableDevicePropertiesBulk::QueueGetValuesByObjectList", 1, "0x8007001F",
                                HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), details::kQueue},
                      StepFault{"Start", "IPortableDevicePropertiesBulk::Start", 1, "0x8007001F",
                                HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), details::kStart}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return info.param.name; });

TEST_F(BulkDetails, CallbackMemoryRefused) {
    Load(Scenario(DatedChildren(3)));
    // The chunk's three blocks come after the callback: the first heap block is the callback.
    AddFault("HeapAlloc", 1, "fail");
    EXPECT_EQ(Details(u"F"), "<none>");
    ExpectRecord(QelMtpStatus_Error, E_OUTOFMEMORY, details::kCallback);
}

TEST_F(BulkDetails, UnplugDuringTheRequestEndsItThroughOnEnd) {
    Load(Scenario(DatedChildren(2500)));
    // Past the setup and the first chunk's enumeration, inside its bulk request.
    QelMtpSim_Unplug("dev1", 8);
    const std::string file = Details(u"F");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_LT(r.hresult, 0);
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(details::kAll.count(r.message)) << Utf8(r.message);
    QelMtpSim_Replug("dev1");
}

// An abort while the request runs: the callback cancels it, the listing waits for its end and
// records the abort; only the lines of earlier chunks stay.
TEST_F(BulkDetails, AbortDuringTheRequestCancelsIt) {
    for (bool sync : {false, true}) {
        QelMtp_ClearStatus();
        Load(WithDevice(Scenario(DatedChildren(3000)), {{"bulkBatch", 10}, {"bulkSync", sync}}));
        QelMtpSim_SetCallDelay(100);
        std::atomic<bool> done{false};
        std::thread aborter([&] {
            int32_t hr = 0;
            uint64_t bytes = 0, size = 0;
            char16_t message[QELMTP_MESSAGE_CAPACITY];
            while (!done.load()) {
                QelMtp_GetStatus(&hr, &bytes, &size, message);
                if (size >= 2000) {  // the second chunk is enumerated: its request runs
                    QelMtp_Abort();
                    break;
                }
                std::this_thread::yield();
            }
        });
        const std::string file = Details(u"F");
        done = true;
        aborter.join();
        QelMtpSim_SetCallDelay(0);
        ExpectRecord(QelMtpStatus_Error, -1, details::kAbort);
        // The first chunk's lines stay, not those of the chunk whose request was cancelled.
        EXPECT_EQ(ReadStatus().bytes, 1000u) << (sync ? "sync" : "async");
        EXPECT_EQ(file.size() > kBom.size(), true);
        EXPECT_EQ(CountCalls(ParsedLog(), "IPortableDevicePropertiesBulk::Cancel"), 1u) << (sync ? "sync" : "async");
    }
}

}  // namespace
