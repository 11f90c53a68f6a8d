// The fixture every test uses: a fresh simulated world with the call log switched on before the
// test, and the live counters checked after it, so that a leak on any path fails the test that caused it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QelMtpSim.h"

namespace qeltest {

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The call log as text.
std::string CallLog();
// How many entries of the call log are calls of `name`.
size_t CountCalls(const std::string& name);
// Loads a scenario and fails the test when it is refused.
void LoadScenario(const std::string& json);
// Arms a fault and fails the test when it is refused.
void AddFault(const char* call, uint32_t occurrence, const char* result);
// The live counters that must be zero between tests.
void ExpectNoLiveResources();

}  // namespace qeltest
