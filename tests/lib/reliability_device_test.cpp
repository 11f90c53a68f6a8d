// A device pulled out while the library works with it, and a device that answers what no
// well-behaved device would. Each case must end cleanly: Error with the service's HRESULT, no
// crash, no leak, files as the operation left them, and the library usable again afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "generated_data.h"
#include "lib_fixture.h"
#include "results.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;

constexpr uint64_t kDataSize = 100000;  // 25 chunks of 4096 bytes, and a bit
const std::string kBom = "\xEF\xBB\xBF";

std::string Scenario() {
    json objects = json::array();
    objects.push_back({{"id", "s1"}, {"parent", "DEVICE"}, {"kind", "storage"}, {"name", "Internal"}});
    objects.push_back({{"id", "F"}, {"parent", "s1"}, {"kind", "folder"}, {"name", "Docs"}});
    for (int i = 0; i < 15; ++i)
        objects.push_back({{"id", "c" + std::to_string(i)}, {"parent", "F"}, {"kind", "file"},
                           {"name", "n" + std::to_string(i)}, {"originalFileName", "f" + std::to_string(i) + ".txt"},
                           {"persistentUniqueId", "u" + std::to_string(i)}, {"size", i}});
    objects.push_back({{"id", "data"}, {"parent", "s1"}, {"kind", "file"}, {"name", "data"},
                       {"originalFileName", "data.bin"}, {"persistentUniqueId", "u-data"},
                       {"data", {{"pattern", kDataSize}}}});
    json scenario = {{"devices",
                      {{{"pnpId", "phone"}, {"friendlyName", "Phone"}, {"transferSize", 4096}, {"objects", objects}},
                       {{"pnpId", "cam"}, {"friendlyName", "Camera"}}}}};
    return scenario.dump();
}

std::string DeviceTree() {
    size_t need = QelMtpSim_GetDeviceObjects("phone", nullptr, 0);
    std::string text(need, '\0');
    QelMtpSim_GetDeviceObjects("phone", text.data(), text.size());
    text.resize(need ? need - 1 : 0);
    return text;
}

// Method calls on the device's objects in the log, as the unplug counts them.
size_t DeviceCalls(const json& log) {
    static const std::vector<std::string> kinds = {"IPortableDevice::", "IPortableDeviceContent::",
                                                   "IEnumPortableDeviceObjectIDs::", "IPortableDeviceProperties::",
                                                   "IPortableDeviceResources::", "IPortableDeviceDataStream::"};
    size_t n = 0;
    for (const json& entry : log) {
        const std::string call = entry["call"];
        if (call.find("::AddRef") != std::string::npos || call.find("::Release") != std::string::npos ||
            call.find("::QueryInterface") != std::string::npos)
            continue;
        for (const std::string& kind : kinds)
            if (call.rfind(kind, 0) == 0) ++n;
    }
    return n;
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    if (bytes.compare(0, kBom.size(), kBom) != 0) return lines;
    for (size_t at = kBom.size(); at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class Unplug : public qeltest::LibFixture {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Fresh());
    }
    void Fresh() {
        QelMtp_CloseDevice();
        ASSERT_EQ(QelMtpSim_Reset(), 0);
        qeltest::LoadScenario(Scenario());
        qeltest::OpenDevice(u"phone");
        QelMtpSim_ClearCallLog();
    }
};

// One operation that the device is pulled out of, at every point it reaches the device.
struct Case {
    const char* name;
    std::function<void()> run;
    // What the files and the device hold afterwards, by outcome.
    std::function<void(const Record&)> check;
};

TEST_F(Unplug, DuringEachOperationAtEveryDeviceCall) {
    const std::string list = qeltest::TestPath("list.txt");
    const std::u16string list16 = qeltest::Utf16(list);
    const std::string local = qeltest::TestPath("local.bin");
    const std::u16string local16 = qeltest::Utf16(local);
    const std::string target = qeltest::TestPath("download.bin");
    const std::u16string target16 = qeltest::Utf16(target);
    const std::string data = Pattern(kDataSize);
    std::string treeBefore;

    const std::vector<Case> cases = {
        {"listing", [&] { QelMtp_GetObjects(u"F", list16.c_str()); },
         [&](const Record& r) {
             // The lines written before the device went stay; each is a whole line.
             if (!qeltest::FileExists(list)) return;
             std::vector<std::string> lines = Lines(qeltest::ReadFile(list));
             EXPECT_LE(lines.size(), r.code == QelMtpStatus_Success ? 15u : 14u);
             for (size_t i = 0; i < lines.size(); ++i)
                 EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), "c" + std::to_string(i));
         }},
        {"detail listing", [&] { QelMtp_GetObjectDetails(u"F", list16.c_str()); },
         [&](const Record& r) {
             // The same, through the bulk request: whole lines of ten fields, in order.
             if (!qeltest::FileExists(list)) return;
             std::vector<std::string> lines = Lines(qeltest::ReadFile(list));
             EXPECT_LE(lines.size(), r.code == QelMtpStatus_Success ? 15u : 14u);
             for (size_t i = 0; i < lines.size(); ++i) {
                 EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), "c" + std::to_string(i));
                 EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 9) << lines[i];
             }
         }},
        {"download", [&] { QelMtp_DownloadFile(u"data", target16.c_str()); },
         [&](const Record& r) {
             // Before its step the local file is as it was; after it, a partial file as the copy
             // left it: what was written, and the record says how much.
             std::string got = qeltest::ReadFile(target);
             if (got == "OLD") return;
             ASSERT_LE(got.size(), data.size());
             EXPECT_EQ(got, data.substr(0, got.size()));
             EXPECT_EQ(r.bytes, got.size());
             if (r.code == QelMtpStatus_Success) {
                 EXPECT_EQ(got.size(), data.size());
             }
         }},
        {"upload", [&] { QelMtp_UploadFile(u"s1", u"up.bin", local16.c_str()); },
         [&](const Record& r) {
             // Nothing committed, nothing on the device.
             if (r.code != QelMtpStatus_Success) {
                 EXPECT_EQ(DeviceTree(), treeBefore);
             }
             EXPECT_EQ(r.bytes, static_cast<uint64_t>(QelMtpSim_GetCounter("bytesWritten")));
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        qeltest::WriteFile(local, data);
        treeBefore = DeviceTree();
        QelMtp_ClearStatus();
        c.run();
        ASSERT_EQ(ReadStatus().code, QelMtpStatus_Success) << Utf8(ReadStatus().message);
        const size_t total = DeviceCalls(json::parse(qeltest::CallLog()));
        ASSERT_GT(total, 3u);

        for (uint32_t after = 1; after < total; ++after) {
            SCOPED_TRACE("unplugged after " + std::to_string(after) + " of " + std::to_string(total) + " calls");
            ASSERT_NO_FATAL_FAILURE(Fresh());
            qeltest::WriteFile(local, data);
            qeltest::WriteFile(target, "OLD");
            std::filesystem::remove(list);
            treeBefore = DeviceTree();
            QelMtp_ClearStatus();
            ASSERT_EQ(QelMtpSim_Unplug("phone", after), 0);
            c.run();
            Record r = ReadStatus();
            EXPECT_EQ(r.code, QelMtpStatus_Error) << Utf8(r.message);
            EXPECT_EQ(r.hresult, E_WPD_DEVICE_NOT_OPEN) << Utf8(r.message);
            EXPECT_FALSE(r.message.empty());
            c.check(r);

            // The dead device refuses every later operation with the service's answer.
            QelMtp_ClearStatus();
            QelMtp_GetObjects(u"s1", list16.c_str());
            Record later = ReadStatus();
            EXPECT_EQ(later.code, QelMtpStatus_Error);
            EXPECT_EQ(later.hresult, E_WPD_DEVICE_NOT_OPEN);
            EXPECT_EQ(later.message, texts::get_objects::kContent);

            QelMtp_CloseDevice();
            qeltest::ExpectNoLiveResources();
        }
    }
}

// Every device operation on a device that went away between operations fails at its first
// device call with the service's HRESULT, also after the device came back, until it is opened
// again.
TEST_F(Unplug, BetweenOperations) {
    const std::string list = qeltest::TestPath("list.txt");
    const std::u16string list16 = qeltest::Utf16(list);
    const std::string local = qeltest::TestPath("local.bin");
    const std::u16string local16 = qeltest::Utf16(local);
    qeltest::WriteFile(local, "payload");
    qeltest::WriteFile(list, "OLD");

    struct Op {
        const char* message;
        std::function<void()> run;
    };
    const std::vector<Op> ops = {
        {"GetObjects:IPortableDevice:Content", [&] { QelMtp_GetObjects(u"s1", list16.c_str()); }},
        {"DownloadFile:IPortableDevice:Content", [&] { QelMtp_DownloadFile(u"data", local16.c_str()); }},
        {"UploadFile:IPortableDevice:Content", [&] { QelMtp_UploadFile(u"s1", u"up.bin", local16.c_str()); }},
        {"CreateFolder:IPortableDevice:Content", [&] { QelMtp_CreateFolder(u"s1", u"New"); }},
        {"RenameObject:IPortableDevice:Content", [&] { QelMtp_RenameObject(u"c1", u"renamed"); }},
        {"RemoveObject:IPortableDevice:Content", [&] { QelMtp_RemoveObject(u"c1"); }},
    };
    const std::string treeBefore = DeviceTree();
    auto allFail = [&](const char* when) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(when) + ": " + op.message);
            QelMtp_ClearStatus();
            op.run();
            Record r = ReadStatus();
            EXPECT_EQ(r.code, QelMtpStatus_Error);
            EXPECT_EQ(r.hresult, E_WPD_DEVICE_NOT_OPEN);
            EXPECT_EQ(Utf8(r.message), op.message);
        }
        // Nothing was touched: neither the list file, nor the local file, nor the device.
        EXPECT_EQ(qeltest::ReadFile(list), "OLD");
        EXPECT_EQ(qeltest::ReadFile(local), "payload");
        EXPECT_EQ(DeviceTree(), treeBefore);
    };

    ASSERT_EQ(QelMtpSim_Unplug("phone", 0), 0);
    allFail("unplugged");

    // The other device is still listed; the pulled one is not.
    const std::string devices = qeltest::TestPath("devices.txt");
    QelMtp_ClearStatus();
    QelMtp_GetDevices(qeltest::Utf16(devices).c_str());
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(qeltest::ReadFile(devices), kBom + "cam\tCamera\t\t\r\n");

    // An open of the pulled device fails and leaves no device.
    QelMtp_ClearStatus();
    QelMtp_OpenDevice(u"phone");
    Record open = ReadStatus();
    EXPECT_EQ(open.code, QelMtpStatus_Error);
    EXPECT_EQ(open.hresult, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(open.message, texts::open_device::kOpen);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"s1", list16.c_str());
    EXPECT_EQ(ReadStatus().message, texts::get_objects::kNoDevice);

    // Back again: reopened, everything works.
    ASSERT_EQ(QelMtpSim_Replug("phone"), 0);
    qeltest::OpenDevice(u"phone");
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"s1", list16.c_str());
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    QelMtp_ClearStatus();
    QelMtp_DownloadFile(u"data", local16.c_str());
    EXPECT_EQ(ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(qeltest::ReadFile(local), Pattern(kDataSize));
}

TEST_F(Unplug, ReplugWithoutReopenStillFails) {
    ASSERT_EQ(QelMtpSim_Unplug("phone", 0), 0);
    ASSERT_EQ(QelMtpSim_Replug("phone"), 0);
    // The open the library holds ended with the unplug; only a new open reaches the device.
    QelMtp_CreateFolder(u"s1", u"New");
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_WPD_DEVICE_NOT_OPEN);
    EXPECT_EQ(r.message, texts::create_folder::kContent);
}

TEST_F(Unplug, CloseReleasesTheDeadDeviceQuietly) {
    ASSERT_EQ(QelMtpSim_Unplug("phone", 0), 0);
    QelMtp_ClearStatus();
    QelMtp_CloseDevice();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_None);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    // Only Release reached the dead device object.
    json log = json::parse(qeltest::CallLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["call"], "IPortableDevice::Release");
}

// ---------------------------------------------------------------------------------------------
// Answers no well-behaved device gives.
class HostileDevice : public qeltest::LibFixture {};

// S_OK with no ID: asked again, as the enumeration says more may follow; sixteen in a row end
// the listing, since a device that keeps answering so would keep it going for ever.
TEST_F(HostileDevice, EnumerationThatSaysFullButHandsOutNothingEndsTheListing) {
    qeltest::LoadScenario(Scenario());
    qeltest::OpenDevice(u"phone");
    qeltest::AddFault("IEnumPortableDeviceObjectIDs::Next", 0, "null");
    QelMtpSim_ClearCallLog();
    const std::string list = qeltest::TestPath("list.txt");
    QelMtp_GetObjects(u"F", qeltest::Utf16(list).c_str());
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, E_UNEXPECTED);
    EXPECT_EQ(r.message, texts::get_objects::kNext);
    EXPECT_EQ(qeltest::ReadFile(list), kBom);
    EXPECT_EQ(qeltest::CountCalls("IEnumPortableDeviceObjectIDs::Next"), 16u);
}

TEST_F(HostileDevice, EmptyFullBatchesAreAskedAgainUntilSixteenInARow) {
    struct Case {
        unsigned empty;  // empty batches in a row after the first batch
        uint32_t code;
        size_t lines;
    };
    const Case cases[] = {{1, QelMtpStatus_Success, 15}, {15, QelMtpStatus_Success, 15}, {16, QelMtpStatus_Error, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.empty);
        qeltest::LoadScenario(Scenario());
        qeltest::OpenDevice(u"phone");
        for (unsigned i = 0; i < c.empty; ++i) qeltest::AddFault("IEnumPortableDeviceObjectIDs::Next", 2 + i, "null");
        const std::string list = qeltest::TestPath("list.txt");
        QelMtp_ClearStatus();
        QelMtp_GetObjects(u"F", qeltest::Utf16(list).c_str());
        Record r = ReadStatus();
        EXPECT_EQ(r.code, c.code);
        if (c.code == QelMtpStatus_Error) {
            EXPECT_EQ(r.hresult, E_UNEXPECTED);
            EXPECT_EQ(r.message, texts::get_objects::kNext);
        }
        EXPECT_EQ(Lines(qeltest::ReadFile(list)).size(), c.lines);
        QelMtp_CloseDevice();
        qeltest::ExpectNoLiveResources();
    }
}

}  // namespace
