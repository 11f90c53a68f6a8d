// Both list files written where they cannot be: a real full disk (/dev/full) and the runtime's
// print, flush and close failed by faults. The first failure ends the operation with Error,
// the text of the call that failed and 0x80070070 when the runtime's errno says ENOSPC (E_FAIL
// otherwise); the file is still closed and the lines written before stay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "listing.h"
#include "results.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;

constexpr char16_t kFullDisk[] = u"/dev/full";

// Three devices, the first a phone whose folder F holds `children` files, each without a
// persistent unique ID (so that every child read answers S_FALSE); names about `nameLength` long.
std::string Scenario(int children, size_t nameLength) {
    json objects = json::array();
    objects.push_back({{"id", "s1"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "Internal"}});
    objects.push_back({{"id", "F"}, {"parent", "s1"}, {"kind", "folder"}, {"name", "Docs"}});
    for (int i = 0; i < children; ++i) {
        const std::string id = "c" + std::to_string(i);
        objects.push_back({{"id", id}, {"parent", "F"}, {"name", id + std::string(nameLength, 'n')}, {"size", i}});
    }
    // Each device name is cut to its 1023-character column: three long ones fill a line.
    const std::string name(nameLength, 'n');
    json devices = json::array();
    devices.push_back({{"pnpId", "phone"}, {"friendlyName", "P" + name}, {"manufacturer", "M" + name},
                       {"description", "D" + name}, {"objects", objects}});
    for (int i = 1; i < 3; ++i)
        devices.push_back({{"pnpId", "dev" + std::to_string(i)}, {"friendlyName", "P" + name},
                           {"manufacturer", "M" + name}, {"description", "D" + name}});
    return json{{"devices", devices}}.dump();
}

// One list operation: its name (the messages' first part), its run, and its line count.
struct ListOperation {
    const char* name;
    std::function<void(const char16_t* path)> run;
    size_t lines;
};
void PrintTo(const ListOperation& op, std::ostream* os) { *os << op.name; }

const ListOperation kGetDevices{"GetDevices", [](const char16_t* path) { QelMtp_GetDevices(path); }, 3};
// Twelve children: two batches.
const ListOperation kGetObjects{"GetObjects", [](const char16_t* path) { QelMtp_GetObjects(u"F", path); }, 12};

class ListFileFailure : public qeltest::LibFixture {
protected:
    void Load(size_t nameLength = 8) {
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(Scenario(12, nameLength)));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtp_ClearStatus();
        QelMtpSim_ClearCallLog();
    }
    // The file was closed once, and nothing of it is left open.
    static void ExpectClosed() {
        EXPECT_EQ(CountCalls("fflush"), 1u);
        EXPECT_EQ(CountCalls("fclose"), 1u);
        EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);
    }
};

// ---------------------------------------------------------------------------------------------
struct FaultCase {
    const char* name;
    const char* call;
    uint32_t occurrence;
    const char* result;
    int32_t hresult;
    size_t linesKept;  // SIZE_MAX: all of them
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ListFileFault : public ListFileFailure,
                      public ::testing::WithParamInterface<std::tuple<ListOperation, FaultCase>> {};

TEST_P(ListFileFault, EndsTheOperationWithTheFailureOfThatCall) {
    const auto& [op, c] = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load());
    const std::string path = qeltest::TestPath("list.txt");
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault(c.call, c.occurrence, c.result));
    op.run(qeltest::Utf16(path).c_str());

    const Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult)) << Utf8(r.message);
    EXPECT_EQ(Utf8(r.message), std::string(op.name) + ":" + c.call);
    ExpectClosed();
    // No print after a failed one; the lines before it (or all, when the flush or the close
    // failed) are in the file.
    const size_t kept = c.linesKept == SIZE_MAX ? op.lines : c.linesKept;
    EXPECT_EQ(CountCalls("fwprintf"), std::string(c.call) == "fwprintf" ? c.occurrence : op.lines);
    const std::vector<std::string> lines = listing::ListFileLines(ReadFile(path));
    EXPECT_EQ(lines.size(), kept);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string id = lines[i].substr(0, lines[i].find('\t'));
        EXPECT_EQ(id, std::string(op.name) == std::string("GetDevices") ? (i == 0 ? "phone" : "dev" + std::to_string(i))
                                                                        : "c" + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListFileFault,
    ::testing::Combine(
        ::testing::Values(kGetDevices, kGetObjects),
        ::testing::Values(
            FaultCase{"FirstPrintDiskFull", "fwprintf", 1, "errno:ENOSPC", HRESULT_FROM_WIN32(ERROR_DISK_FULL), 0},
            FaultCase{"SecondPrintDiskFull", "fwprintf", 2, "errno:ENOSPC", HRESULT_FROM_WIN32(ERROR_DISK_FULL), 1},
            FaultCase{"ThirdPrintFails", "fwprintf", 3, "fail", E_FAIL, 2},
            FaultCase{"FlushDiskFull", "fflush", 1, "errno:ENOSPC", HRESULT_FROM_WIN32(ERROR_DISK_FULL), SIZE_MAX},
            FaultCase{"FlushFails", "fflush", 1, "fail", E_FAIL, SIZE_MAX},
            FaultCase{"CloseDiskFull", "fclose", 1, "errno:ENOSPC", HRESULT_FROM_WIN32(ERROR_DISK_FULL), SIZE_MAX},
            FaultCase{"CloseFails", "fclose", 1, "fail", E_FAIL, SIZE_MAX})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------------------------
// A real full disk: the runtime buffers the lines, so a short list fails at the flush; a long
// one at the print that fills the buffer, after which nothing more is printed.
class ListFileOnFullDisk : public ListFileFailure, public ::testing::WithParamInterface<ListOperation> {};

TEST_P(ListFileOnFullDisk, ShortListFailsAtTheFlush) {
    const ListOperation& op = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load());
    op.run(kFullDisk);
    const Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_DISK_FULL))) << Utf8(r.message);
    EXPECT_EQ(Utf8(r.message), std::string(op.name) + ":fflush");
    EXPECT_EQ(CountCalls("fwprintf"), op.lines);
    ExpectClosed();
}

TEST_P(ListFileOnFullDisk, LongListFailsAtAPrint) {
    const ListOperation& op = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(2000));  // lines of 2 to 3 KB: the buffer fills within a few
    op.run(kFullDisk);
    const Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_DISK_FULL))) << Utf8(r.message);
    EXPECT_EQ(Utf8(r.message), std::string(op.name) + ":fwprintf");
    EXPECT_LT(CountCalls("fwprintf"), op.lines);
    ExpectClosed();
}

INSTANTIATE_TEST_SUITE_P(BothLists, ListFileOnFullDisk, ::testing::Values(kGetDevices, kGetObjects),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The S_FALSE the last child read stored gives way to the file's failure.
TEST_F(ListFileFailure, FileFailureReplacesTheSuccessCodeOfTheChildReads) {
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("fclose", 1, "errno:ENOSPC"));
    QelMtp_GetObjects(u"F", qeltest::TestPath16("list.txt").c_str());
    EXPECT_EQ(uint32_t(ReadStatus().hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));

    // Without the fault, the same listing ends Success with the child reads' S_FALSE.
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"F", qeltest::TestPath16("list.txt").c_str());
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(ReadStatus().hresult, 1);
}

// A listing that failed already keeps that first failure: the last child of the first batch
// cannot be read, no batch follows, and the close that fails after it changes nothing.
TEST_F(ListFileFailure, ListingThatFailedBeforeKeepsItsFirstFailure) {
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("IPortableDeviceProperties::GetValues", 10, "0x8007001F"));
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("fclose", 1, "errno:ENOSPC"));
    const std::string path = qeltest::TestPath("list.txt");
    QelMtp_GetObjects(u"F", qeltest::Utf16(path).c_str());
    const Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)));
    EXPECT_EQ(r.message, texts::read_object_properties::kGetValues);
    EXPECT_EQ(listing::ListFileLines(ReadFile(path)).size(), 9u);
    ExpectClosed();
}

// A failed close has still released the file: the next listing writes it afresh.
TEST_F(ListFileFailure, FailedCloseLeavesNothingOpen) {
    ASSERT_NO_FATAL_FAILURE(Load());
    const std::string path = qeltest::TestPath("list.txt");
    ASSERT_NO_FATAL_FAILURE(qeltest::AddFault("fclose", 1, "fail"));
    QelMtp_GetDevices(qeltest::Utf16(path).c_str());
    ASSERT_EQ(ReadStatus().code, QelMtpStatus_Error);
    EXPECT_EQ(QelMtpSim_GetCounter("files"), 0);

    QelMtp_ClearStatus();
    QelMtp_GetDevices(qeltest::Utf16(path).c_str());
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(ReadStatus().hresult, 0);
    EXPECT_EQ(listing::ListFileLines(ReadFile(path)).size(), 3u);
}

}  // namespace
