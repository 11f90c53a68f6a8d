// A test host on a Windows machine registers the simulated classes for its own process
// (QelMtpSim_RegisterClassObjects), never in the registry. Shown in a prefix where the registry
// has no such classes (ctest's windows_process_classes); where it has them, nothing can be told
// apart and the test is skipped.
#include <gtest/gtest.h>

#include "QelMtpSimWindows.h"
#include "lib_fixture.h"
#include "platform/qel_platform.h"

namespace {

HRESULT CreateValues() {
    void* out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                                  &out);
    if (out) static_cast<IUnknown*>(out)->Release();
    return hr;
}

class ProcessClasses : public qeltest::LibFixture {};

TEST_F(ProcessClasses, ServeThisProcessUntilRevoked) {
    if (SUCCEEDED(CreateValues()))
        GTEST_SKIP() << "RegistryHasClasses: the registry of this prefix names the classes (regsvr32); the test runs "
                        "in a prefix of its own without them";
    EXPECT_EQ(CreateValues(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(QelMtpSim_RevokeClassObjects(), -1) << "nothing registered yet";

    ASSERT_EQ(QelMtpSim_RegisterClassObjects(), 0) << QelMtpSim_LastError();
    EXPECT_EQ(QelMtpSim_RegisterClassObjects(), -1) << "a second registration";
    EXPECT_EQ(CreateValues(), S_OK);
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "p1", "friendlyName": "Phone"}]})");
    const std::string list = qeltest::TestPath("devices.txt");
    QelMtp_ClearStatus();
    QelMtp_GetDevices(qeltest::Utf16(list).c_str());
    EXPECT_EQ(qeltest::ReadStatus().code, QelMtpStatus_Success);
    EXPECT_EQ(qeltest::ReadFile(list), "\xEF\xBB\xBFp1\tPhone\t\t\r\n");
    qeltest::OpenDevice(u"p1");
    QelMtp_CloseDevice();

    ASSERT_EQ(QelMtpSim_RevokeClassObjects(), 0) << QelMtpSim_LastError();
    EXPECT_EQ(CreateValues(), REGDB_E_CLASSNOTREG);
}

}  // namespace
