// The step tables of an operation: one row a step, with the fault that fails it and the record
// that failure must leave; and the rows that run after an earlier failure left its record
// behind, with what of it must stay. One checking function for each.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "QelMtpLib.h"
#include "call_log.h"
#include "lib_fixture.h"
#include "results.h"

namespace qeltest {

// One step failed: the fault armed, the HRESULT and the text the record must hold.
struct StepFault {
    const char* name;
    const char* call;
    uint32_t occurrence;
    const char* result;
    int32_t hresult;
    std::u16string message;  // empty: the step writes none
};
inline void PrintTo(const StepFault& c, std::ostream* os) { *os << c.name; }

// Arms the step's fault, runs the operation, and checks that the record says Error with the
// step's HRESULT and text.
inline void ExpectStepFails(const StepFault& c, const std::function<void()>& run) {
    ASSERT_NO_FATAL_FAILURE(AddFault(c.call, c.occurrence, c.result));
    run();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, QelMtpStatus_Error);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult)) << Utf8(r.message);
    EXPECT_EQ(r.message, c.message);
}

// The HRESULT an earlier failure leaves for the rows below: one no step of theirs answers, so
// that a kept one is told from a replaced one.
constexpr int32_t kStale = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

// Leaves Error, kStale and `message` in the record, as `run` does when `call` fails with
// kStale; then empties the call log.
inline void LeaveStaleFailure(const char* call, const std::function<void()>& run, const char16_t* message) {
    QelMtp_ClearStatus();
    ASSERT_NO_FATAL_FAILURE(AddFault(call, 1, "0x80070020"));  // kStale
    run();
    Record r = ReadStatus();
    ASSERT_EQ(r.code, QelMtpStatus_Error);
    ASSERT_EQ(r.hresult, kStale);
    ASSERT_EQ(r.message, message);
    QelMtpSim_ClearCallLog();
}

// A run after an earlier failure, with no clear between: a fault (none when `call` is null),
// or the device closed first; and the whole record the run must leave.
struct AfterFailure {
    const char* name;
    const char* call;  // null: no fault
    uint32_t occurrence;
    const char* result;
    bool closeDevice;
    uint32_t code;
    int32_t hresult;
    std::u16string message;
};
inline void PrintTo(const AfterFailure& c, std::ostream* os) { *os << c.name; }

// With the earlier failure already recorded: arms the fault or closes the device, runs the
// operation and checks the record; without a device, nothing reaches the platform.
inline void ExpectAfterFailure(const AfterFailure& c, const std::function<void()>& run) {
    if (c.call) {
        ASSERT_NO_FATAL_FAILURE(AddFault(c.call, c.occurrence, c.result));
    }
    if (c.closeDevice) {
        QelMtp_CloseDevice();
        QelMtpSim_ClearCallLog();
    }
    run();
    Record r = ReadStatus();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(uint32_t(r.hresult), uint32_t(c.hresult));
    EXPECT_EQ(r.message, c.message);
    if (c.closeDevice) {
        EXPECT_EQ(calls::Log(), calls::json::array());
    }
}

}  // namespace qeltest
