/*
 * Gives a test a freshly reset simulator and fails it if a live counter is not zero at the end.
 * SetUp resets and then turns on the call log, which CallLog returns as text and CountCalls parses
 * as JSON; TearDown reads the counters before it resets. LoadScenario and AddFault assert with the
 * simulator's last error, and a failed assertion leaves just the helper, not the calling test.
 */
#include "sim_fixture.h"

#include <nlohmann/json.hpp>

#include <vector>

#if defined(_WIN32)
#include "windows_conditions.h"
#endif

namespace qeltest {

void SimFixture::SetUp() {
#if defined(_WIN32)
    if (const char* reason = WindowsSkipReason()) GTEST_SKIP() << reason;
#endif
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    // The tests read the log; the platform records nothing until asked.
    ASSERT_EQ(QelMtpSim_SetCallLog(1), 0);
}

void SimFixture::TearDown() {
    ExpectNoLiveResources();
    QelMtpSim_Reset();
}

void ExpectNoLiveResources() {
    for (const char* name : {"objects", "taskmem", "streams", "files", "allocations", "allocationBytes"}) {
#if defined(_WIN32)
        // Task memory, the heap and files are the system's there; the service counts its own.
        if (QelMtpSim_GetCounter(name) < 0) continue;
#endif
        EXPECT_EQ(QelMtpSim_GetCounter(name), 0) << "live counter " << name;
    }
}

std::string CallLog() {
    // A null buffer asks for the size, which has to include the terminator, since the buffer is
    // read as a C string.
    size_t need = QelMtpSim_GetCallLog(nullptr, 0);
    std::vector<char> buffer(need);
    QelMtpSim_GetCallLog(buffer.data(), buffer.size());
    return std::string(buffer.data());
}

size_t CountCalls(const std::string& name) {
    size_t n = 0;
    for (const nlohmann::json& entry : nlohmann::json::parse(CallLog()))
        if (entry["call"] == name) ++n;
    return n;
}

void LoadScenario(const std::string& json) {
    ASSERT_EQ(QelMtpSim_LoadScenario(json.c_str()), 0) << QelMtpSim_LastError();
}

void AddFault(const char* call, uint32_t occurrence, const char* result) {
    ASSERT_EQ(QelMtpSim_AddFault(call, occurrence, result), 0) << QelMtpSim_LastError();
}

}  // namespace qeltest
