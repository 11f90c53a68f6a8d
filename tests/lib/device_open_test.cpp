// QelMtp_OpenDevice and QelMtp_CloseDevice as a host sees them: the client identity reaching
// the device, the read-only fallback, the failures, and the one CurrentDevice let go.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "call_log.h"
#include "lib_fixture.h"
#include "results.h"
#include "texts.h"

namespace {

using nlohmann::json;
using namespace qeltest;
using qeltest::calls::Entries;
using qeltest::calls::Log;

// The identity every open carries, in the order the values are set.
const json kClientInfo = json::parse(R"([
    {"key": "WPD_CLIENT_NAME", "vt": "VT_LPWSTR", "value": "QelMtpLib"},
    {"key": "WPD_CLIENT_MAJOR_VERSION", "vt": "VT_UI4", "value": 1},
    {"key": "WPD_CLIENT_MINOR_VERSION", "vt": "VT_UI4", "value": 0},
    {"key": "WPD_CLIENT_REVISION", "vt": "VT_UI4", "value": 0},
    {"key": "WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE", "vt": "VT_UI4", "value": 131072}
])");
// Kept apart from the identity because only the read-only retry carries it: appended after the
// five identity values, or alone when the identity set could not be created. The value, 2 to the
// power of 31, is too large for a signed 32-bit number.
const json kReadAccess = json::parse(R"({"key": "WPD_CLIENT_DESIRED_ACCESS", "vt": "VT_UI4", "value": 2147483648})");

// One device for each course an open can take. "rw" opens at once; "ro" refuses the first open
// with E_ACCESSDENIED and accepts the one for reading; "denied" refuses both; "broken" fails with
// another error, which brings no retry. The two that can be opened have a storage, so there is
// something to list below DEVICE.
void LoadDevices() {
    qeltest::LoadScenario(R"({"devices": [
        {"pnpId": "rw", "friendlyName": "Read write", "access": "readwrite",
         "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Storage"}]},
        {"pnpId": "ro", "friendlyName": "Read only", "access": "readonly",
         "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Storage"}]},
        {"pnpId": "denied", "access": "denied"},
        {"pnpId": "broken", "access": "broken"}
    ]})");
}

// Reads the record straight after the call without clearing it before, so a message from an
// earlier open in the same test can still be in it.
Record Open(const std::u16string& pnpId) {
    QelMtp_OpenDevice(U(pnpId));
    return ReadStatus();
}

// Whether the library holds a device, as the next device operation sees it.
bool DeviceIsHeld() {
    // Cleared before the probe, so that a message from an earlier call cannot decide the answer,
    // and again afterwards, so that the probe leaves none of its own. The caller's outcome is lost
    // with it: read the record and the call log before calling this.
    QelMtp_ClearStatus();
    QelMtp_GetObjects(u"DEVICE", U(TestPath16("objects.txt")));
    // Only the message for a missing device counts as not held. A listing that fails for another
    // reason still shows that a device was there.
    bool held = ReadStatus().message != texts::get_objects::kNoDevice;
    QelMtp_ClearStatus();
    return held;
}

class OpenDevice : public LibFixture {
protected:
    // Loads the four devices but opens none, so each test starts without a device.
    void SetUp() override {
        LibFixture::SetUp();
        LoadDevices();
    }
};

// The plain road: one open, no retry, and a device object that stays alive after the call returns.
TEST_F(OpenDevice, GivesTheClientIdentityInOrderAndHoldsTheDevice) {
    Record r = Open(u"rw");
    EXPECT_EQ(r.code, QelMtpStatus_Success) << Utf8(r.message);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");

    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["args"]["pnpId"], "rw");
    // JSON arrays compare element by element, so a changed order of the values fails here as well
    // as a changed value.
    EXPECT_EQ(opens[0]["args"]["clientInfo"], kClientInfo);

    // The set first, the device object created before its open, the set released last.
    std::vector<std::string> names;
    for (const json& entry : Log()) names.push_back(entry["call"]);
    const std::vector<std::string> expected = {
        "CoCreateInstance:CLSID_PortableDeviceValues",
        "IPortableDeviceValues::SetStringValue",
        "IPortableDeviceValues::SetUnsignedIntegerValue",
        "IPortableDeviceValues::SetUnsignedIntegerValue",
        "IPortableDeviceValues::SetUnsignedIntegerValue",
        "IPortableDeviceValues::SetUnsignedIntegerValue",
        "CoCreateInstance:CLSID_PortableDeviceFTM",
        "IPortableDevice::Open",
    };
    // Guards the range built in the next line, which would run past the end of a shorter log.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
    // The set is needed until the open has returned, and possibly for a retry, so its release
    // comes last. A release of the device in this place would mean that it was not kept.
    EXPECT_EQ(names.back(), "IPortableDeviceValues::Release");
    EXPECT_TRUE(Entries(Log(), "IPortableDevice::Close").empty());
    EXPECT_TRUE(DeviceIsHeld());
}

// Success with limits: the result is 0 and the device is held, but the code is a warning, so that
// a host can tell that writing is not available.
TEST_F(OpenDevice, ReadOnlyDeviceIsOpenedForReadingWithAWarning) {
    Record r = Open(u"ro");
    EXPECT_EQ(r.code, QelMtpStatus_Warning);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::open_device::kReadOnlyRetry);

    // The same device object, the same set with the desired access added.
    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    // The first open is refused and the second accepted. Equal object values mean that the retry
    // did not create another device object.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0]["object"], opens[1]["object"]);
    EXPECT_EQ(opens[0]["result"], "0x80070005");
    // The expected second set has six values: the five of the identity in their order, then the
    // desired access. As one set is created in all, the access must have been added to the set
    // already used.
    json withAccess = kClientInfo;
    withAccess.push_back(kReadAccess);
    EXPECT_EQ(opens[1]["args"]["clientInfo"], withAccess);
    EXPECT_EQ(opens[1]["args"]["pnpId"], "ro");
    EXPECT_EQ(Entries(Log(), "CoCreateInstance:CLSID_PortableDeviceValues").size(), 1u);

    EXPECT_TRUE(DeviceIsHeld());
}

// A row names a device, a fault if the device's own behaviour is not enough, and the outcome
// expected. The field opens tells how far the call got: 0 if there was no device object, 1 if the
// first open failed for good, 2 if the retry was made.
struct FailureCase {
    const char* name;
    const char16_t* pnpId;
    const char* faultCall;  // null: none
    uint32_t occurrence;
    const char* faultResult;
    std::u16string message;
    int32_t hresult;
    size_t opens;
};
// Lets GoogleTest show a row by its name instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpenDeviceFailure : public OpenDevice, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenDeviceFailure, RecordsErrorAndHoldsNoDevice) {
    const FailureCase& c = GetParam();
    // Rows without a fault rely on the device itself to refuse, or on an ID that no device has.
    if (c.faultCall) qeltest::AddFault(c.faultCall, c.occurrence, c.faultResult);
    Record r = Open(c.pnpId);
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, c.hresult);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(Entries(Log(), "IPortableDevice::Open").size(), c.opens);
    // Neither the device object nor the set of values may outlive a failed open. This and the log
    // are checked before DeviceIsHeld, which makes calls of its own.
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    EXPECT_FALSE(DeviceIsHeld());
}

// Only E_ACCESSDENIED leads to the retry, which explains the counts: "broken" and the unknown ID
// stop after one open with the message kOpen. Once the retry has been made, the message is
// kReadOnlyOpen and the result is the retry's own: in ReadOnlyRetryFailsOtherwise the first open
// gives E_ACCESSDENIED, the second ERROR_GEN_FAILURE, and the latter is recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenDeviceFailure,
    ::testing::Values(FailureCase{"RefusesBothOpens", u"denied", nullptr, 0, nullptr, texts::open_device::kReadOnlyOpen,
                                  E_ACCESSDENIED, 2},
                      FailureCase{"Broken", u"broken", nullptr, 0, nullptr, texts::open_device::kOpen,
                                  HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 1},
                      FailureCase{"UnknownPnpId", u"no such device", nullptr, 0, nullptr, texts::open_device::kOpen,
                                  HRESULT_FROM_WIN32(ERROR_NOT_FOUND), 1},
                      FailureCase{"ReadOnlyRetryFailsOtherwise", u"ro", "IPortableDevice::Open", 2, "0x8007001F",
                                  texts::open_device::kReadOnlyOpen, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 2},
                      FailureCase{"DeviceObjectRefused", u"rw", "CoCreateInstance:CLSID_PortableDeviceFTM", 1,
                                  "0x80040154", texts::open_device::kDevice, REGDB_E_CLASSNOTREG, 0},
                      FailureCase{"DeviceObjectNull", u"rw", "CoCreateInstance:CLSID_PortableDeviceFTM", 1, "null",
                                  texts::open_device::kDevice, E_UNEXPECTED, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The library does not check the ID itself, so one open is logged. E_POINTER is not
// E_ACCESSDENIED, so no retry follows.
TEST_F(OpenDevice, NullPnpIdGoesToTheServiceWhichRefusesIt) {
    QelMtp_OpenDevice(nullptr);
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.message, texts::open_device::kOpen);
    EXPECT_EQ(r.hresult, E_POINTER);  // E_POINTER, the service's answer
    EXPECT_EQ(Entries(Log(), "IPortableDevice::Open").size(), 1u);
}

// Without the identity set the first open gets none. When that open is refused with
// E_ACCESSDENIED, the read-only retry asks with a set of its own holding only the access.
TEST_F(OpenDevice, WithoutTheIdentitySetTheOpenGetsNone) {
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x8007000E");
    Record r = Open(u"rw");
    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_TRUE(opens[0]["args"]["clientInfo"].is_null());
    // No value may be set when there is no set to put it in.
    EXPECT_TRUE(Entries(Log(), "IPortableDeviceValues::SetStringValue").empty());
    // The open's own answer decides; the set's failure is not recorded.
    EXPECT_EQ(r.hresult, static_cast<int32_t>(std::stoul(opens[0]["result"].get<std::string>(), nullptr, 16)));
    // The test does not prescribe whether an open without a set works. It takes the logged answer
    // and requires that the record agrees with it, in the result as well as in the code.
    EXPECT_EQ(r.code, r.hresult >= 0 ? QelMtpStatus_Success : QelMtpStatus_Error);
}

// A creation that reports success but yields no object has to be treated like a refused one; using
// the missing set would be a call through a null pointer.
TEST_F(OpenDevice, NullIdentitySetCountsAsNoSet) {
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValues", 1, "null");
    Open(u"rw");
    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_TRUE(opens[0]["args"]["clientInfo"].is_null());
    EXPECT_TRUE(Entries(Log(), "IPortableDeviceValues::SetStringValue").empty());
}

// These need the first open, which gets no set, to be refused with E_ACCESSDENIED by a fault.
bool FirstOpenAnsweredTheNullSetItself() {
    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    // With the armed fault in effect the first open would show 0x80070005 instead. An empty log
    // gives false, so the test goes on and fails at its own checks rather than being skipped.
    return !opens.empty() && opens[0]["result"] == "0x80004003";
}
// Has to be a macro, because GTEST_SKIP returns from the function it stands in and must therefore
// expand in the test body. Use it after the open, as it reads the log of that call; the semicolon
// comes from the place of use.
#define SKIP_WHILE_NULL_SET_CHECK_WINS()                                                        \
    if (FirstOpenAnsweredTheNullSetItself())                                                    \
    GTEST_SKIP() << "the simulated Open answers E_POINTER for a null set before an armed fault " \
                    "(notes/sim-bugs.md)"

TEST_F(OpenDevice, ReadOnlyRetryWithoutIdentitySetUsesASetHoldingOnlyTheAccess) {
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValues", 1, "0x8007000E");
    // Together with the missing set this leads to the retry. The first fault covers only the first
    // creation, so the set for the retry can be created.
    qeltest::AddFault("IPortableDevice::Open", 1, "0x80070005");
    Record r = Open(u"ro");
    SKIP_WHILE_NULL_SET_CHECK_WINS();
    EXPECT_EQ(r.code, QelMtpStatus_Warning);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::open_device::kReadOnlyRetry);
    std::vector<json> opens = Entries(Log(), "IPortableDevice::Open");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0]["object"], opens[1]["object"]);
    // One value and no identity: the retry does not try to build the identity again.
    EXPECT_EQ(opens[1]["args"]["clientInfo"], json::array({kReadAccess}));
    EXPECT_TRUE(DeviceIsHeld());
}

TEST_F(OpenDevice, ReadOnlyRetryWithoutAnySetMakesNoSecondOpen) {
    for (const char* result : {"0x8007000E", "null"}) {
        SCOPED_TRACE(result);
        // Both are cleared for each pass: faults left from the previous result would mix with the
        // new ones, and the exact counts below need a log of this open alone.
        QelMtpSim_ClearFaults();
        QelMtpSim_ClearCallLog();
        // Occurrence 0 stands for each creation, not a particular one: the identity set and the
        // set for the retry must both be missing.
        qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceValues", 0, result);
        qeltest::AddFault("IPortableDevice::Open", 1, "0x80070005");
        Record r = Open(u"ro");
        SKIP_WHILE_NULL_SET_CHECK_WINS();
        EXPECT_EQ(r.code, QelMtpStatus_Error);
        // The result tells why the retry could not be made, not the E_ACCESSDENIED that called for
        // it.
        EXPECT_EQ(r.hresult, std::string(result) == "null" ? E_UNEXPECTED : E_OUTOFMEMORY);
        EXPECT_EQ(r.message, texts::open_device::kReadOnlyOpen);
        EXPECT_EQ(Entries(Log(), "IPortableDevice::Open").size(), 1u);
        // Two attempts at a set but one open: without the desired access a second open would only
        // repeat the first.
        EXPECT_EQ(Entries(Log(), "CoCreateInstance:CLSID_PortableDeviceValues").size(), 2u);
        EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
        EXPECT_FALSE(DeviceIsHeld());
    }
}

TEST_F(OpenDevice, SecondOpenReleasesTheFirstDeviceBeforeAnythingElse) {
    ASSERT_EQ(Open(u"rw").code, QelMtpStatus_Success);
    // Remembers which object the first open produced, since the log is cleared before the second.
    const json firstDevice = Entries(Log(), "IPortableDevice::Open").at(0)["object"];
    // Makes entry 0 of the log the first call of the second open.
    QelMtpSim_ClearCallLog();

    Record r = Open(u"ro");
    EXPECT_EQ(r.code, QelMtpStatus_Warning);
    json log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["call"], "IPortableDevice::Release");
    EXPECT_EQ(log[0]["object"], firstDevice);
    // One device object and nothing else is left.
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 1);
}

// The first device is let go before the new one is tried, so a failed open does not fall back to
// it: the host ends up with none.
TEST_F(OpenDevice, FailedSecondOpenLeavesNoDevice) {
    ASSERT_EQ(Open(u"rw").code, QelMtpStatus_Success);
    Record r = Open(u"broken");
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.message, texts::open_device::kOpen);
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    EXPECT_FALSE(DeviceIsHeld());
}

// An open sets the result anew, here from the failure back to 0, but writes no empty message over
// the old one. The text therefore still speaks of the first open, and the code has to be read
// first.
TEST_F(OpenDevice, SuccessReplacesAnEarlierResultAndKeepsTheMessage) {
    ASSERT_EQ(Open(u"broken").code, QelMtpStatus_Error);
    Record r = Open(u"rw");
    EXPECT_EQ(r.code, QelMtpStatus_Success);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, texts::open_device::kOpen);
}

TEST_F(OpenDevice, FailureReplacesAnEarlierResult) {
    // Puts a result from another operation into the record. QelMtp_GetDevices keeps the first
    // failure result it finds there; an open overwrites it.
    qeltest::AddFault("CoCreateInstance:CLSID_PortableDeviceManager", 1, "0x80040154");
    QelMtp_GetDevices(U(TestPath16("devices.txt")));
    ASSERT_EQ(ReadStatus().hresult, REGDB_E_CLASSNOTREG);
    Record r = Open(u"broken");
    EXPECT_EQ(r.hresult, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

TEST_F(OpenDevice, CloseReleasesTheDeviceOnceAndTouchesNoRecord) {
    ASSERT_EQ(Open(u"broken").code, QelMtpStatus_Error);  // something in the record to keep
    ASSERT_EQ(Open(u"rw").code, QelMtpStatus_Success);
    // Success with result 0, but with the message of the failed open still in place, so a close
    // that cleared the record would be noticed.
    Record before = ReadStatus();
    QelMtpSim_ClearCallLog();

    QelMtp_CloseDevice();
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    // The second close has no device to release and must do nothing; the single release in the log
    // below covers both calls.
    QelMtp_CloseDevice();

    std::vector<std::string> names;
    for (const json& entry : Log()) names.push_back(entry["call"]);
    // The exact list also shows that the device is let go by its release alone, without a call to
    // IPortableDevice::Close.
    EXPECT_EQ(names, std::vector<std::string>{"IPortableDevice::Release"});
    Record after = ReadStatus();
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.hresult, before.hresult);
    EXPECT_EQ(after.message, before.message);
    EXPECT_FALSE(DeviceIsHeld());
}

// The record and the device are independent: clearing one must not let go of the other.
TEST_F(OpenDevice, ClearStatusLeavesTheDeviceOpen) {
    ASSERT_EQ(Open(u"rw").code, QelMtpStatus_Success);
    QelMtp_ClearStatus();
    EXPECT_TRUE(DeviceIsHeld());
}

// Every call that can fail, failed in turn, on the device that takes the longest road.
TEST_F(OpenDevice, FailingEachCallInTurnLeaksNothing) {
    // The empty text is for outcomes without a message; the read-only warning is what a pass ends
    // with when its fault hits nothing.
    const std::u16string messages[] = {u"", texts::open_device::kDevice, texts::open_device::kOpen,
                                       texts::open_device::kReadOnlyRetry, texts::open_device::kReadOnlyOpen};
    for (const char* kind : {"fail", "null"}) {
        for (uint32_t n = 1; n <= 20; ++n) {
            SCOPED_TRACE(std::string(kind) + " #" + std::to_string(n));
            QelMtp_ClearStatus();
            ASSERT_EQ(QelMtpSim_FailNthCall(n, kind), 0) << QelMtpSim_LastError();
            // The read-only device passes through the identity set, the device object, the refused
            // open, the added access and the retry, so the faults reach each of these steps.
            Record r = Open(u"ro");
            EXPECT_NE(r.code, QelMtpStatus_None);
            EXPECT_NE(std::find(std::begin(messages), std::end(messages), r.message), std::end(messages))
                << Utf8(r.message);
            // Held exactly when the outcome says it is open.
            bool open = r.code == QelMtpStatus_Success || r.code == QelMtpStatus_Warning;
            // The set of values must be gone either way, so the count is 1 for a held device and 0
            // otherwise.
            EXPECT_EQ(QelMtpSim_GetCounter("objects"), open ? 1 : 0);
            QelMtpSim_ClearFaults();
            // Lets go of a device this pass may have opened; it would otherwise count as a live
            // resource in the next line and carry over into the next pass.
            QelMtp_CloseDevice();
            qeltest::ExpectNoLiveResources();
        }
    }
}

}  // namespace
