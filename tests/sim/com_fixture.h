// The fixture of the tests that call the simulated runtime's COM on the test's own thread: the
// thread is in the multithreaded apartment for the length of each test.
#pragma once

#include <gtest/gtest.h>

#include "platform/qel_platform.h"
#include "sim_fixture.h"

namespace simtest {

class ComFixture : public qeltest::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        SimFixture::TearDown();
    }
};

}  // namespace simtest
