// Unloading the library lets a device it still holds go, unless an operation still runs on
// another thread. The test binary links the library, so a second instance is loaded from a copy
// of the file and unloaded again, while the simulated platform (linked too) stays loaded and
// keeps counting.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "lib_fixture.h"

namespace {

using qeltest::LibFixture;

class Unload : public LibFixture {
protected:
    void SetUp() override {
        LibFixture::SetUp();
        qeltest::LoadScenario(R"({"devices": [{"pnpId": "rw"}]})");
    }
};

// A copy of the library's file, so that dlopen gives a second instance.
std::string CopyOfTheLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&QelMtp_GetStatus), &info) == 0) return "";
    const std::string copy = qeltest::TestPath("libQelMtpLibSecond.so");
    // A death test's child copies it too and leaves its folder behind (it exits without a tear
    // down), so a later process with the same ID may find the copy there already.
    std::filesystem::copy_file(info.dli_fname, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

TEST_F(Unload, ReleasesADeviceStillHeld) {
    const std::string copy = CopyOfTheLibrary();
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using OpenFn = void (*)(const QelMtpChar*);
    using StatusFn = uint32_t (*)(int32_t*, uint64_t*, uint64_t*, QelMtpChar*);
    auto open = reinterpret_cast<OpenFn>(dlsym(library, "QelMtp_OpenDevice"));
    auto status = reinterpret_cast<StatusFn>(dlsym(library, "QelMtp_GetStatus"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(status), reinterpret_cast<void*>(&QelMtp_GetStatus))
        << "not a second instance";

    open(u"rw");
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY, 0);
    ASSERT_EQ(status(&hr, &bytes, &size, message.data()), QelMtpStatus_Success);
    ASSERT_EQ(QelMtpSim_GetCounter("objects"), 1);
    QelMtpSim_ClearCallLog();

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the copy stayed loaded";
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    nlohmann::json log = nlohmann::json::parse(qeltest::CallLog());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["call"], "IPortableDevice::Release");
}

TEST_F(Unload, ProcessExitWithADeviceStillHeldEndsCleanly) {
    EXPECT_EXIT(
        {
            QelMtp_OpenDevice(u"rw");
            std::exit(qeltest::ReadStatus().code == QelMtpStatus_Success ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// The process ends while a download of a second instance runs on another thread (or, to show
// that the watch works, with the device only held). The exit handler registered before that
// instance was loaded runs after its destruction and ends the process with the number of the
// device's Releases since then, before the simulated platform's own state goes.
void ExitWithTheDevicesReleases() { _exit(static_cast<int>(qeltest::CountCalls("IPortableDevice::Release"))); }

void ExitWhile(bool transferRunning) {
    std::atexit(ExitWithTheDevicesReleases);
    const std::string copy = CopyOfTheLibrary();
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) _exit(100);
    using OpenFn = void (*)(const QelMtpChar*);
    using DownloadFn = void (*)(const QelMtpChar*, const QelMtpChar*);
    using StatusFn = uint32_t (*)(int32_t*, uint64_t*, uint64_t*, QelMtpChar*);
    auto open = reinterpret_cast<OpenFn>(dlsym(library, "QelMtp_OpenDevice"));
    auto download = reinterpret_cast<DownloadFn>(dlsym(library, "QelMtp_DownloadFile"));
    auto status = reinterpret_cast<StatusFn>(dlsym(library, "QelMtp_GetStatus"));
    if (!open || !download || !status) _exit(101);
    open(u"rw");
    int32_t hr = 0;
    uint64_t bytes = 0, size = 0;
    std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY, 0);
    if (status(&hr, &bytes, &size, message.data()) != QelMtpStatus_Success) _exit(102);
    if (transferRunning) {
        // A chunk every tenth of a second: the download runs far longer than the exit takes.
        QelMtpSim_SetStreamDelay(100000);
        const std::u16string path = qeltest::TestPath16("big.bin");
        std::thread([download, path] {
            QelMtp_Initialize();
            download(u"big", path.c_str());
        }).detach();
        while (status(&hr, &bytes, &size, message.data()), bytes == 0) std::this_thread::yield();
    }
    QelMtpSim_SetCallLog(1);
    QelMtpSim_ClearCallLog();
    std::exit(0);
}

TEST_F(Unload, ProcessExitLeavesTheDeviceToAnOperationStillRunning) {
    qeltest::LoadScenario(R"({"devices": [{"pnpId": "rw", "transferSize": 4096, "objects": [
        {"id": "big", "parent": "DEVICE", "kind": "file", "name": "big", "data": {"pattern": 1073741824}}]}]})");
    EXPECT_EXIT(ExitWhile(false), ::testing::ExitedWithCode(1), "") << "the watch saw no release";
    EXPECT_EXIT(ExitWhile(true), ::testing::ExitedWithCode(0), "") << "released under the running download";
}

}  // namespace
