// Unloading the library lets a device it still holds go. The test binary links the library,
// so a second instance is loaded from a copy of the file and unloaded again, while the
// simulated platform (linked too) stays loaded and keeps counting.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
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

TEST_F(Unload, ReleasesADeviceStillHeld) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&QelMtp_GetStatus), &info), 0);
    const std::string copy = qeltest::TestPath("libQelMtpLibSecond.so");
    std::filesystem::copy_file(info.dli_fname, copy);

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

}  // namespace
