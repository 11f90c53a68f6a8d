// The HRESULT an operation ends with, when a success code and a failure meet: a failure replaces
// a success code left in the field (S_FALSE from a property read of an object that lacks a
// property), a failure already there wins over a later one, and an operation whose only
// non-zero result is a success code still records it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "lib_fixture.h"
#include "results.h"
#include "texts.h"

namespace {

using namespace qeltest;

// "bare" has no persistent unique ID, so reading its properties answers S_FALSE; "whole" has
// all seven. A listing of s1 reads "bare" last.
constexpr char kScenario[] = R"({"devices": [{"pnpId": "phone", "friendlyName": "Phone", "transferSize": 4096,
  "objects": [
    {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal", "persistentUniqueId": "u-s1"},
    {"id": "whole", "parent": "s1", "name": "whole", "originalFileName": "whole.bin",
     "persistentUniqueId": "u-whole", "data": {"pattern": 40000}},
    {"id": "bare", "parent": "s1", "name": "bare", "originalFileName": "bare.bin", "data": {"pattern": 40000}}
  ]}]})";

struct EndCase {
    const char* name;
    std::function<void()> run;  // after the device is open and the record cleared
    uint32_t code;
    int32_t hresult;
    std::u16string message;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StatusEndRule : public qeltest::LibFixture, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        qeltest::LibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(qeltest::LoadScenario(kScenario));
        ASSERT_NO_FATAL_FAILURE(qeltest::OpenDevice(u"phone"));
        QelMtp_ClearStatus();
    }
};

std::u16string Local(const char* name) { return qeltest::TestPath16(name); }

// Device method calls of a download before the device stream's first Read: Content, Properties
// and GetValues (the property read), Transfer, GetStream. An unplug after 4 of them fails
// GetStream; after 6, the copy's second Read.
void DownloadUnpluggedAfter(const char16_t* objectId, uint32_t calls) {
    ASSERT_EQ(QelMtpSim_Unplug("phone", calls), 0);
    QelMtp_DownloadFile(objectId, Local("got.bin").c_str());
}

TEST_P(StatusEndRule, RecordsTheCauseOfTheOutcome) {
    const EndCase& c = GetParam();
    c.run();
    const Record r = ReadStatus();
    EXPECT_EQ(r.code, c.code) << Utf8(r.message);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult)) << Utf8(r.message);
    EXPECT_EQ(r.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusEndRule,
    ::testing::Values(
        // The property read answered S_FALSE; the failure after it is the one recorded.
        EndCase{"UnplugAtGetStreamAfterSFalse", [] { DownloadUnpluggedAfter(u"bare", 4); }, QelMtpStatus_Error,
                E_WPD_DEVICE_NOT_OPEN, texts::download_file::kGetStream},
        EndCase{"UnplugDuringCopyAfterSFalse", [] { DownloadUnpluggedAfter(u"bare", 6); }, QelMtpStatus_Error,
                E_WPD_DEVICE_NOT_OPEN, texts::stream_copy::kRead},
        EndCase{"UnplugAtGetStreamWithoutSFalse", [] { DownloadUnpluggedAfter(u"whole", 4); }, QelMtpStatus_Error,
                E_WPD_DEVICE_NOT_OPEN, texts::download_file::kGetStream},
        EndCase{"LocalFileAfterSFalse",
                [] { QelMtp_DownloadFile(u"bare", qeltest::TestPath16("no-such-dir/got.bin").c_str()); },
                QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), texts::download_file::kFile},
        // A download that succeeds ends with the copy's own 0, stored over the S_FALSE.
        EndCase{"DownloadSucceedsAfterSFalse", [] { QelMtp_DownloadFile(u"bare", Local("got.bin").c_str()); },
                QelMtpStatus_Success, 0, u""},
        // Only success codes: the S_FALSE of the last child read stays.
        EndCase{"ListingOfChildrenThatLackAProperty", [] { QelMtp_GetObjects(u"s1", Local("list.txt").c_str()); },
                QelMtpStatus_Success, S_FALSE, u""},
        // The rename's own answer is its only non-zero result.
        EndCase{"RenameAnsweredSFalse",
                [] {
                    qeltest::AddFault("IPortableDeviceProperties::SetValues", 1, "S_FALSE");
                    QelMtp_RenameObject(u"whole", u"renamed.bin");
                },
                QelMtpStatus_Error, S_FALSE, texts::rename_object::kSetValues},
        // An S_FALSE left by an earlier operation without a clear between gives way as well.
        EndCase{"FailureAfterAnEarlierSFalse",
                [] {
                    QelMtp_GetObjects(u"s1", Local("list.txt").c_str());
                    ASSERT_EQ(ReadStatus().hresult, S_FALSE);
                    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceManager", 1, "0x80040154");
                    QelMtp_GetDevices(Local("devices.txt").c_str());
                },
                QelMtpStatus_Error, REGDB_E_CLASSNOTREG, texts::get_devices::kManager},
        // A failure already there wins over a later one.
        EndCase{"EarlierFailureWins",
                [] {
                    qeltest::AddFault("IPortableDevice::Content", 1, "0x8007001F");
                    QelMtp_GetObjects(u"s1", Local("list.txt").c_str());
                    qeltest::AddFault("IPortableDevice::Content", 1, "0x80040154");
                    QelMtp_DownloadFile(u"whole", Local("got.bin").c_str());
                },
                QelMtpStatus_Error, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), texts::download_file::kContent},
        // An earlier failure also stays beside a later success that has no result of its own to store.
        EndCase{"EarlierFailureStaysBesideSuccess",
                [] {
                    qeltest::AddFault("IPortableDevice::Content", 1, "0x8007001F");
                    QelMtp_GetObjects(u"s1", Local("list.txt").c_str());
                    QelMtp_GetDevices(Local("devices.txt").c_str());
                },
                QelMtpStatus_Success, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), texts::get_objects::kContent}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
