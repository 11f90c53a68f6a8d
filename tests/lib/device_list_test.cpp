// QelMtp_GetDevices as a host sees it: the device list file byte for byte, the failure table,
// devices that misreport, and the resources handed back on every path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "QelMtpLib.h"
#include "call_log.h"
#include "lib_fixture.h"
#include "results.h"
#include "step_table.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;
using qeltest::calls::Log;

// The UTF-8 byte order mark. A list file starts with it even when no device line follows, as the
// "count:0" and "null" fetch cases below expect.
const std::string kBom = "\xEF\xBB\xBF";

// Leaves the name keys out of the scenario altogether. That is a different case from the other
// overload given "": a missing name ends at its length query, as the call counts in the first test
// show.
json Device(const std::string& pnpId) { return json{{"pnpId", pnpId}}; }
// The names are taken as json rather than strings, so that a caller can pass plain text or the
// object built by Utf16Text.
json Device(const std::string& pnpId, const json& friendly, const json& manufacturer, const json& description) {
    return json{{"pnpId", pnpId}, {"friendlyName", friendly}, {"manufacturer", manufacturer}, {"description", description}};
}
// Tests that arm a fault load their devices first and arm it afterwards; keep that order when
// adding a case.
void LoadDevices(const std::vector<json>& devices) {
    qeltest::LoadScenario(json{{"devices", devices}}.dump());
}

// A name as the scenario's UTF-16 form, so that any code unit can be given.
json Utf16Text(const std::u16string& text) {
    // Each code unit is widened to a number, so the JSON array can carry what UTF-8 text cannot: a
    // lone surrogate 0xD800 simply becomes 55296.
    std::vector<unsigned> units(text.begin(), text.end());
    return json{{"utf16", units}};
}

// The log reduced to its call names in the order they were made, for checks on the sequence rather
// than on arguments.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const json& entry : Log()) names.push_back(entry["call"].get<std::string>());
    return names;
}

class GetDevices : public LibFixture {
protected:
    // Names the same file as path16(): this form is for the test's own reads and writes, the
    // UTF-16 form for the library.
    std::string path() const { return TestPath("devices.txt"); }
    std::u16string path16() const { return TestPath16("devices.txt"); }
    // Does not clear the record first, so a result or message left by an earlier run in the same
    // test is still there unless the test calls QelMtp_ClearStatus.
    // EarlierFailureResultStaysThroughASuccess depends on this.
    Record run() {
        QelMtp_GetDevices(U(path16()));
        return ReadStatus();
    }
};

// The three devices cover a full set of names, one name missing and no names. Each line must still
// have its three TABs, so the columns keep their places whatever is absent.
TEST_F(GetDevices, WritesOneLinePerDeviceInServiceOrderByteForByte) {
    // The second device has no description; the third no names at all.
    json scenario = {{"devices",
                      {Device("usb#phone", "Téléphone 📱", "株式会社", "Описание"),
                       json{{"pnpId", "usb#cam"}, {"friendlyName", "Cam"}, {"manufacturer", "Acme"}},
                       Device("usb#player")}}};
    qeltest::LoadScenario(scenario.dump());

    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");
    EXPECT_EQ(ReadFile(path()), kBom +
                                    "usb#phone\tTéléphone 📱\t株式会社\tОписание\r\n"
                                    "usb#cam\tCam\tAcme\t\r\n"
                                    "usb#player\t\t\t\r\n");

    // Manager, count, fetch, two calls per name, the IDs back to the task allocator, the
    // manager released last.
    std::vector<std::string> calls;
    // Heap calls are dropped because they fall between the service calls and would shift the fixed
    // positions checked below.
    for (const std::string& call : CallNames())
        if (call != "GetProcessHeap" && call != "HeapAlloc" && call != "HeapFree") calls.push_back(call);
    // Fatal, since the next lines index the first five entries and would read past the end of a
    // shorter list.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "CoCreateInstance:CLSID_PortableDeviceManager");
    EXPECT_EQ(calls[1], "IPortableDeviceManager::GetDevices");
    EXPECT_EQ(calls[2], "IPortableDeviceManager::GetDevices");
    // The file is opened only once the IDs have been fetched and before the first name is read. A
    // failure in counting or fetching therefore cannot truncate an existing file.
    EXPECT_EQ(calls[3], "_wfopen");
    EXPECT_EQ(calls[4], "IPortableDeviceManager::GetDeviceFriendlyName");
    EXPECT_EQ(calls.back(), "IPortableDeviceManager::Release");
    // A name that is there costs a query and a fetch; one that is absent only the query.
    EXPECT_EQ(CountCalls("IPortableDeviceManager::GetDeviceFriendlyName"), 5u);
    EXPECT_EQ(CountCalls("IPortableDeviceManager::GetDeviceManufacturer"), 5u);
    // Only the first device has a description: two calls for it and one query for each of the
    // other two make 4. The friendly name and the manufacturer are there for two devices, so 2 + 2
    // + 1 gives 5.
    EXPECT_EQ(CountCalls("IPortableDeviceManager::GetDeviceDescription"), 4u);
    // One release per device ID that the fetch handed over.
    EXPECT_EQ(CountCalls("CoTaskMemFree"), 3u);
    EXPECT_EQ(CountCalls("HeapAlloc"), CountCalls("HeapFree"));
}

// The library takes the list as the service holds it; a refresh before the count would show up in
// the log here.
TEST_F(GetDevices, ListsTheServiceListAsItIsWithoutRefreshing) {
    LoadDevices({Device("a", "A", "M", "D")});
    run();
    EXPECT_EQ(CountCalls("IPortableDeviceManager::RefreshDeviceList"), 0u);
}

// The fault always hits the second device. The complete first line shows that the damage does not
// spread backwards, and the remaining columns of the second that reading goes on after the failed
// name.
TEST_F(GetDevices, NameQueriesThatFailLeaveOnlyThatColumnEmpty) {
    struct Case {
        const char* call;
        // The count runs over both devices because each has all three names, and so takes two
        // calls per name.
        uint32_t occurrence;  // of that call: 1/2 the first device's query and fetch, 3/4 the second's
        const char* result;
        const char* secondLine;
    };
    // Both steps of a name are covered: a failed query, a failed fetch, and either one succeeding
    // with a length of zero. The outcome is the same empty column.
    const Case cases[] = {
        {"IPortableDeviceManager::GetDeviceFriendlyName", 3, "0x80070490", "two\t\tM2\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceFriendlyName", 4, "0x80004005", "two\t\tM2\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceFriendlyName", 3, "count:0", "two\t\tM2\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceFriendlyName", 4, "count:0", "two\t\tM2\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceManufacturer", 3, "fail", "two\tF2\t\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceManufacturer", 4, "0x8007001F", "two\tF2\t\tD2\r\n"},
        {"IPortableDeviceManager::GetDeviceDescription", 3, "0x80070490", "two\tF2\tM2\t\r\n"},
        {"IPortableDeviceManager::GetDeviceDescription", 4, "count:0", "two\tF2\tM2\t\r\n"},
        // No memory for a temporary buffer: block 1 is the ID array, then one per name read,
        // so block 5 is the second device's friendly name.
        {"HeapAlloc", 5, "fail", "two\t\tM2\tD2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.occurrence) + " " + c.result);
        LoadDevices({Device("one", "Friendly one", "Maker one", "Description one"), Device("two", "F2", "M2", "D2")});
        // Armed after the scenario is loaded and before the run, so that the occurrence is counted
        // over this run's calls.
        qeltest::AddFault(c.call, c.occurrence, c.result);
        Record r = run();
        // A lost name is not worth a warning: the record reads as after a run without faults.
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(r.hresult, 0);
        EXPECT_EQ(r.message, u"");
        std::string expected = kBom + "one\tFriendly one\tMaker one\tDescription one\r\n" + c.secondLine;
        EXPECT_EQ(ReadFile(path()), expected);
        qeltest::ExpectNoLiveResources();
    }
}

// The order matters: with the named device first, text left over from its columns would turn up in
// the line of the bare one.
TEST_F(GetDevices, DeviceWithoutAnyNameAfterNamedDeviceGetsEmptyColumns) {
    LoadDevices({Device("named", "Friendly", "Maker", "Description"), Device("bare")});
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(ReadFile(path()), kBom + "named\tFriendly\tMaker\tDescription\r\nbare\t\t\t\r\n");
}

// The same check for leftovers, with names that exist but hold no characters.
TEST_F(GetDevices, EmptyNamesGiveEmptyColumns) {
    LoadDevices({Device("named", "Friendly", "Maker", "Description"), Device("empty", "", "", "")});
    run();
    EXPECT_EQ(ReadFile(path()), kBom + "named\tFriendly\tMaker\tDescription\r\nempty\t\t\t\r\n");
}

// An empty list is a warning without a failure code. The function returns before the open, which
// is why the earlier content survives.
TEST_F(GetDevices, NoDeviceWarnsAndLeavesAnExistingFileAsItWas) {
    LoadDevices({});
    WriteFile(path(), "earlier content");
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Warning);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::get_devices::kIds);
    EXPECT_EQ(ReadFile(path()), "earlier content");
    EXPECT_EQ(CountCalls("_wfopen"), 0u);
}

// The counterpart without an earlier file: a caller cannot expect an empty list file when there is
// no device.
TEST_F(GetDevices, NoDeviceCreatesNoFile) {
    LoadDevices({});
    run();
    EXPECT_FALSE(FileExists(path()));
}

// Failures before the file is opened: the file at the path is neither created nor truncated.
class GetDevicesFailure : public GetDevices, public ::testing::WithParamInterface<StepFault> {};

// Each row names a call, which occurrence of it fails and how, then the result and message the
// record must hold. The earlier content is compared last, after the step itself has been checked.
TEST_P(GetDevicesFailure, RecordsErrorAndLeavesTheFileUntouched) {
    LoadDevices({Device("a", "A", "M", "D"), Device("b", "B", "M", "D")});
    WriteFile(path(), "earlier content");
    ASSERT_NO_FATAL_FAILURE(ExpectStepFails(GetParam(), [this] { run(); }));
    EXPECT_EQ(ReadFile(path()), "earlier content");
}

// The rows follow the order of the calls: manager, count, ID array, fetch, open. A "null" manager
// is a creation that reports success but gives no object, so the library supplies E_UNEXPECTED
// itself. The failed allocation and the refused _wfopen yield no HRESULT, and the record's result
// stays 0. GetDevices appears twice: occurrence 1 is the count, occurrence 2 the fetch.
INSTANTIATE_TEST_SUITE_P(
    Table, GetDevicesFailure,
    ::testing::Values(StepFault{"ManagerRefused", "CoCreateInstance:CLSID_PortableDeviceManager", 1, "0x80040154",
                                REGDB_E_CLASSNOTREG, texts::get_devices::kManager},
                      StepFault{"ManagerNull", "CoCreateInstance:CLSID_PortableDeviceManager", 1, "null", E_UNEXPECTED,
                                texts::get_devices::kManager},
                      StepFault{"CountFails", "IPortableDeviceManager::GetDevices", 1, "0x8007001F",
                                HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), texts::get_devices::kCount},
                      StepFault{"NoMemoryForIdArray", "HeapAlloc", 1, "fail", 0, texts::get_devices::kIdsNull},
                      StepFault{"FetchFails", "IPortableDeviceManager::GetDevices", 2, "0x80004005", E_FAIL,
                                texts::get_devices::kGetDevices},
                      StepFault{"FileRefused", "_wfopen", 1, "fail", 0, texts::get_devices::kOpen}),
    [](const ::testing::TestParamInfo<StepFault>& info) { return std::string(info.param.name); });

// The path is looked at only after the fetch, so the one ID already received must still be freed.
// Unlike a refused _wfopen, which leaves the result at 0, this failure records E_POINTER.
TEST_F(GetDevices, NullPathIsAFailedOpenWithoutTheRuntimeCall) {
    LoadDevices({Device("a", "A", "M", "D")});
    QelMtp_GetDevices(nullptr);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.message, texts::get_devices::kOpen);
    EXPECT_EQ(r.hresult, E_POINTER);  // E_POINTER
    EXPECT_EQ(CountCalls("_wfopen"), 0u);
    EXPECT_EQ(CountCalls("CoTaskMemFree"), 1u);
}

// Faults counted by occurrence of IPortableDeviceManager::GetDevices: 1 is the count, 2 the fetch.
TEST_F(GetDevices, FetchFillingFewerThanCountedWritesAndFreesOnlyThose) {
    struct Case {
        const char* result;
        std::string lines;
    };
    // Three devices are counted in each case, and the lines follow what the fetch says it filled.
    // With none filled the run still succeeds and leaves a file holding just the byte order mark,
    // whereas a count of zero gives a warning and no file.
    const Case cases[] = {
        {"count:2", "a\tA\t\t\r\nb\tB\t\t\r\n"},
        {"count:1", "a\tA\t\t\r\n"},
        {"count:0", ""},
        {"null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        LoadDevices({Device("a", "A", "", ""), Device("b", "B", "", ""), Device("c", "C", "", "")});
        qeltest::AddFault("IPortableDeviceManager::GetDevices", 2, c.result);
        // Clears what the previous case left, since run() does not, so that the three record
        // checks speak for this case alone.
        QelMtp_ClearStatus();
        Record r = run();
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(r.hresult, 0);
        EXPECT_EQ(r.message, u"");
        EXPECT_EQ(ReadFile(path()), kBom + c.lines);
        // Catches an ID from the filled slots that was not given back.
        qeltest::ExpectNoLiveResources();
    }
}

// The count sized the array for two IDs, so a reported 1000 has to be capped at 2. Taking it at
// its word would read and free far beyond the array.
TEST_F(GetDevices, FetchReportingMoreThanTheArrayHoldsFillsTheArray) {
    LoadDevices({Device("a", "A", "", ""), Device("b", "B", "", "")});
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 2, "count:1000");
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(ReadFile(path()), kBom + "a\tA\t\t\r\nb\tB\t\t\r\n");
    EXPECT_EQ(CountCalls("CoTaskMemFree"), 2u);
}

// The opposite mismatch: the array has five slots, but the fetch reports its true number of two,
// and that number decides how many lines are written and IDs freed.
TEST_F(GetDevices, CountAboveWhatTheFetchFillsWritesThoseFilled) {
    LoadDevices({Device("a", "A", "", ""), Device("b", "B", "", "")});
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 1, "count:5");
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(ReadFile(path()), kBom + "a\tA\t\t\r\nb\tB\t\t\r\n");
    EXPECT_EQ(CountCalls("CoTaskMemFree"), 2u);
}

TEST_F(GetDevices, FetchReportingSlotsItLeftEmptyIsAFailedFetch) {
    LoadDevices({Device("a", "A", "", ""), Device("b", "B", "", "")});
    WriteFile(path(), "earlier content");
    // Five slots, two filled, five reported.
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 1, "count:5");
    // This second fault makes the difference from the test above. The fetch now claims slots 3 to
    // 5 as well, which hold no ID, so its answer cannot be used and the file is not opened. The
    // two IDs that did arrive are still freed.
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 2, "count:5");
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_UNEXPECTED);  // E_UNEXPECTED
    EXPECT_EQ(r.message, texts::get_devices::kGetDevices);
    EXPECT_EQ(ReadFile(path()), "earlier content");
    EXPECT_EQ(CountCalls("CoTaskMemFree"), 2u);
}

// A column takes at most 1023 UTF-16 code units, and a cut never separates the two halves of a
// surrogate pair.
TEST_F(GetDevices, OverLongNamesAreCutToWholeCharactersThatFitTheColumn) {
    const std::u16string emoji = u"\U0001F4F1";  // one character, two code units
    struct Case {
        const char* name;
        // What the service delivers; the next field is what the file must hold, still in UTF-16
        // and converted for the comparison.
        std::u16string text;
        std::u16string written;
    };
    // In the fourth case the pair takes units 1023 and 1024. A cut after 1023 would keep half of
    // it, so both go and 1022 units remain. In the fifth the pair takes units 1022 and 1023 and
    // fits exactly.
    const Case cases[] = {
        {"1023 fits whole", std::u16string(1023, u'a'), std::u16string(1023, u'a')},
        {"1024 cut to 1023", std::u16string(1024, u'b'), std::u16string(1023, u'b')},
        {"2000 cut to 1023", std::u16string(2000, u'c'), std::u16string(1023, u'c')},
        {"pair at the cut dropped whole", std::u16string(1022, u'd') + emoji + u"tail", std::u16string(1022, u'd')},
        {"pair just inside kept", std::u16string(1021, u'e') + emoji + u"tail", std::u16string(1021, u'e') + emoji},
        // A lone high surrogate is a character of its own: the cut after it splits no pair.
        {"lone surrogate at the cut kept", std::u16string(1022, u'f') + u"\xD800" + u"tail",
         std::u16string(1022, u'f') + u"\xFFFD"},  // as the file stores a lone surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The long text fills two columns and is followed by a short one, so the test also sees
        // that a cut in one name leaves the next column intact.
        LoadDevices({Device("long", Utf16Text(c.text), Utf16Text(c.text), "short")});
        Record r = run();
        EXPECT_EQ(r.code, QelMtpStatus_Success);
        EXPECT_EQ(ReadFile(path()), kBom + "long\t" + Utf8(c.written) + "\t" + Utf8(c.written) + "\tshort\r\n");
        qeltest::ExpectNoLiveResources();
    }
}

// The fault sits on the fetch alone; the length query before it is answered normally. Only the
// length reported with the text is wrong, once too small and once too large.
TEST_F(GetDevices, NameIsCopiedOnlyUpToTheLengthTheServiceReports) {
    struct Case {
        const char* result;
        const char* friendly;
    };
    // Occurrence 2 is the first device's fetch of its friendly name.
    const Case cases[] = {
        {"count:3", "Pho"},           // fewer than the text: the text is not read beyond them
        {"count:4000", "Phone"},      // more than the buffer: the buffer bounds the copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        LoadDevices({Device("p", "Phone", "M", "D")});
        qeltest::AddFault("IPortableDeviceManager::GetDeviceFriendlyName", 2, c.result);
        run();
        EXPECT_EQ(ReadFile(path()), kBom + "p\t" + c.friendly + "\tM\tD\r\n");
        qeltest::ExpectNoLiveResources();
    }
}

// A TAB, CR or LF in a name would cut the row: each is written as U+FFFD, in every name column.
// The PnP ID stays as the service gave it.
TEST_F(GetDevices, TabsAndLineBreaksInNamesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    LoadDevices({Device("tab", "Left\tRight", "Made\rby", "De\nscribed"), Device("lf\tid", "Up\nDown", "M", "D\r\n")});
    run();
    EXPECT_EQ(ReadFile(path()), kBom + "tab\tLeft" + r + "Right\tMade" + r + "by\tDe" + r + "scribed\r\n" +
                                    "lf\tid\tUp" + r + "Down\tM\tD" + r + r + "\r\n");
}

// The new content is 12 bytes, the mark's 3 and the line's 9. Without truncation 4988 bytes of the
// old file would follow it.
TEST_F(GetDevices, ExistingLongerFileIsTruncated) {
    LoadDevices({Device("a", "A", "M", "D")});
    WriteFile(path(), std::string(5000, 'x'));
    run();
    EXPECT_EQ(ReadFile(path()), kBom + "a\tA\tM\tD\r\n");
}

TEST_F(GetDevices, EarlierFailureResultStaysThroughASuccess) {
    LoadDevices({Device("a", "A", "M", "D")});
    qeltest::AddFault("IPortableDeviceManager::GetDevices", 1, "0x8007001F");
    run();
    // Two failures without a clear: the first result stays, the second message wins.
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceManager", 1, "0x80040154");
    // Occurrence 1 means the next creation from the moment of arming, although the first run has
    // already created a manager.
    Record r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(r.message, texts::get_devices::kManager);

    // Both faults are spent, so this run succeeds. Only the code changes: the result of the first
    // failure and the message of the second stay until the record is cleared, so a caller has to
    // judge success by the code.
    r = run();
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(r.message, texts::get_devices::kManager);
    EXPECT_EQ(ReadFile(path()), kBom + "a\tA\tM\tD\r\n");
}

TEST_F(GetDevices, LeavesAnOpenDeviceOpen) {
    LoadDevices({Device("a", "A", "M", "D")});
    qeltest::OpenDevice(u"a");
    // Drops the calls made while opening, so that the count of releases below covers the listing
    // alone.
    QelMtpSim_ClearCallLog();
    run();
    EXPECT_EQ(CountCalls("IPortableDevice::Release"), 0u);
    // Used as a probe: whatever else comes of this call, the message for a missing device must not
    // appear.
    QelMtp_GetObjects(u"DEVICE", U(TestPath16("objects.txt")));
    EXPECT_NE(ReadStatus().message, texts::get_objects::kNoDevice);
}

// Every call that can fail, failed in turn: whatever the step, the outcome is one of the
// table's and nothing is left behind.
TEST_F(GetDevices, FailingEachCallInTurnLeaksNothing) {
    // The empty text stands for a success and kIds for the warning about an empty list; the others
    // belong to failed steps, the last three to writing and closing the file.
    const std::u16string messages[] = {
        u"",
        texts::get_devices::kManager,
        texts::get_devices::kCount,
        texts::get_devices::kIds,
        texts::get_devices::kIdsNull,
        texts::get_devices::kGetDevices,
        texts::get_devices::kOpen,
        texts::get_devices::kPrint,
        texts::get_devices::kFlush,
        texts::get_devices::kClose,
    };
    for (const char* kind : {"fail", "null"}) {
        // If n lies beyond the last call of the run, the fault hits nothing and the run ends
        // normally, which the list of messages allows for.
        for (uint32_t n = 1; n <= 40; ++n) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(n));
            LoadDevices({Device("a", "A", "M", "D"), Device("b", "B", "M", "D")});
            ASSERT_EQ(QelMtpSim_FailNthCall(n, kind), 0) << QelMtpSim_LastError();
            // With the record cleared, the check against QelMtpStatus_None proves that this run
            // wrote an outcome of its own.
            QelMtp_ClearStatus();
            Record r = run();
            EXPECT_NE(r.code, QelMtpStatus_None);
            EXPECT_NE(std::find(std::begin(messages), std::end(messages), r.message), std::end(messages))
                << Utf8(r.message);
            qeltest::ExpectNoLiveResources();
            // Removes a fault the run may not have reached, so it cannot strike in the next pass.
            QelMtpSim_ClearFaults();
        }
    }
}

// No thread of the process holds the multithreaded apartment while the test body runs.
class GetDevicesWithoutCom : public GetDevices {
protected:
    // The base set-up goes first because it does its own work with COM in place; only then is the
    // initialization taken away.
    void SetUp() override {
        GetDevices::SetUp();
        QelMtp_Finalize();
    }
    // Mirrors SetUp: the initialization is restored before the base teardown, which so finds the
    // state the base set-up left.
    void TearDown() override {
        QelMtp_Initialize();
        GetDevices::TearDown();
    }
};

TEST_F(GetDevicesWithoutCom, FailsAtTheManagerAndTouchesNoFile) {
    LoadDevices({Device("a", "A", "M", "D")});
    // A new thread has no COM initialization of its own. It is joined at once, so the call has
    // returned before the record is read.
    std::thread([this] { QelMtp_GetDevices(U(path16())); }).join();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, CO_E_NOTINITIALIZED);  // CO_E_NOTINITIALIZED
    EXPECT_EQ(r.message, texts::get_devices::kManager);
    EXPECT_FALSE(FileExists(path()));
}

}  // namespace
