// The library frame as a host sees it: the record after loading, COM set-up per thread, the
// status exports, and the device exports without a device.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QelMtpLib.h"
#include "lib_fixture.h"
#include "platform/qel_platform.h"
#include "texts.h"

namespace {

using namespace qeltest;

// Must run before any other test of this binary touches the record: gtest runs tests in
// declaration order within a file, and this file's suite is the first one registered.
TEST(FrameAfterLoad, RecordIsZero) {
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_None);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.message, u"");
}

class Frame : public LibFixture {};

TEST_F(Frame, InitializeTwiceThenFinalizeTwiceBalances) {
    std::thread([] {
        EXPECT_EQ(QelMtp_Initialize(), 0);  // S_OK
        EXPECT_EQ(QelMtp_Initialize(), 1);  // S_FALSE
        QelMtp_Finalize();
        QelMtp_Finalize();
        // Balanced: a new initialisation joins afresh.
        EXPECT_EQ(QelMtp_Initialize(), 0);
        QelMtp_Finalize();
    }).join();
}

TEST_F(Frame, InitializeOnSingleThreadedThreadIsChangedModeAndLeavesThreadAsItWas) {
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(QelMtp_Initialize(), RPC_E_CHANGED_MODE);
        // Still single-threaded: asking for that again is S_FALSE.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    }).join();
}

TEST_F(Frame, ClearStatusResetsEveryFieldAndGetStatusCopiesOnlyTheMessage) {
    QelMtp_GetObjects(u"DEVICE", u"unused.txt");
    ASSERT_EQ(ReadStatus().code, QelMtpStatus_Error);

    QelMtp_ClearStatus();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_None);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.message, u"");

    // Exactly the message and its terminator reach the caller's buffer.
    QelMtp_GetObjects(u"DEVICE", u"unused.txt");
    std::vector<QelMtpChar> buffer(QELMTP_MESSAGE_CAPACITY, u'#');
    int32_t hr;
    uint64_t bytes, size;
    QelMtp_GetStatus(&hr, &bytes, &size, buffer.data());
    std::u16string text = texts::get_objects::kNoDevice;
    EXPECT_EQ(std::u16string(buffer.data()), text);
    EXPECT_EQ(buffer[text.size()], 0);
    EXPECT_EQ(buffer[text.size() + 1], u'#');
}

TEST_F(Frame, AbortWithoutTransferOnlySetsTheFlag) {
    QelMtp_Abort();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_None);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, u"");
    EXPECT_EQ(qeltest::CallLog(), "[]");
}

TEST_F(Frame, CloseDeviceWithoutDeviceDoesNothing) {
    QelMtp_GetObjects(u"DEVICE", u"unused.txt");
    Record before = ReadStatus();
    QelMtp_CloseDevice();
    QelMtp_CloseDevice();
    Record after = ReadStatus();
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.hresult, before.hresult);
    EXPECT_EQ(after.message, before.message);
    EXPECT_EQ(qeltest::CallLog(), "[]");
}

struct NoDeviceCase {
    const char* name;
    void (*run)();
    const char16_t* message;
};
void PrintTo(const NoDeviceCase& c, std::ostream* os) { *os << c.name; }

class NoDevice : public LibFixture, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDevice, RecordsErrorAndItsMessageWithoutServiceCall) {
    const NoDeviceCase& c = GetParam();
    c.run();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(qeltest::CallLog(), "[]");
}

INSTANTIATE_TEST_SUITE_P(
    EveryDeviceOperation, NoDevice,
    ::testing::Values(
        NoDeviceCase{"GetObjects", [] { QelMtp_GetObjects(u"DEVICE", u"list.txt"); }, texts::get_objects::kNoDevice},
        NoDeviceCase{"UploadFile", [] { QelMtp_UploadFile(u"DEVICE", u"a.txt", u"a.txt"); },
                     texts::upload_file::kNoDevice},
        NoDeviceCase{"DownloadFile", [] { QelMtp_DownloadFile(u"o1", u"a.txt"); }, texts::download_file::kNoDevice},
        NoDeviceCase{"CreateFolder", [] { QelMtp_CreateFolder(u"DEVICE", u"New"); }, texts::create_folder::kNoDevice},
        NoDeviceCase{"RenameObject", [] { QelMtp_RenameObject(u"o1", u"New"); }, texts::rename_object::kNoDevice},
        NoDeviceCase{"RemoveObject", [] { QelMtp_RemoveObject(u"o1"); }, texts::remove_object::kNoDevice}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
