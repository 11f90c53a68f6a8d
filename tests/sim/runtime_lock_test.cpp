// The slim reader/writer lock in exclusive mode: one owner at a time, a second thread waits for
// the release, and the lock stays out of the call log, the faults and the world lock. The
// threaded cases run under ThreadSanitizer in CI (suite name CrossThread*); a release of a lock
// the thread does not hold and a second acquire by its owner end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Time for a second thread to reach its wait; a lock that does not make it wait shows within it.
constexpr auto kReachWait = std::chrono::milliseconds(50);

class CrossThreadLock : public qeltest::SimFixture {
protected:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

TEST_F(CrossThreadLock, OneOwnerAtATime) {
    AcquireSRWLockExclusive(&lock_);
    EXPECT_NE(lock_.Ptr, nullptr);
    EXPECT_EQ(TryAcquireSRWLockExclusive(&lock_), 0) << "held by this thread";
    BOOLEAN otherGot = 1;
    std::thread([&] { otherGot = TryAcquireSRWLockExclusive(&lock_); }).join();
    EXPECT_EQ(otherGot, 0) << "held by another thread";
    ReleaseSRWLockExclusive(&lock_);
    EXPECT_EQ(lock_.Ptr, nullptr);

    std::thread([&] {
        otherGot = TryAcquireSRWLockExclusive(&lock_);
        if (otherGot) ReleaseSRWLockExclusive(&lock_);
    }).join();
    EXPECT_EQ(otherGot, 1) << "free again";
}

TEST_F(CrossThreadLock, SecondThreadWaitsForTheRelease) {
    AcquireSRWLockExclusive(&lock_);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        AcquireSRWLockExclusive(&lock_);
        got.store(true);
        ReleaseSRWLockExclusive(&lock_);
    });
    std::this_thread::sleep_for(kReachWait);
    EXPECT_FALSE(got.load()) << "the second thread did not wait";
    ReleaseSRWLockExclusive(&lock_);
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(lock_.Ptr, nullptr);
}

TEST_F(CrossThreadLock, AWaiterLeavesTheSimulationFree) {
    // The owner goes on with simulated calls while another thread waits for the lock, as a
    // running operation does while a second host call waits for its turn.
    AcquireSRWLockExclusive(&lock_);
    std::thread waiter([&] {
        AcquireSRWLockExclusive(&lock_);
        ReleaseSRWLockExclusive(&lock_);
    });
    std::this_thread::sleep_for(kReachWait);
    void* block = CoTaskMemAlloc(16);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
    ReleaseSRWLockExclusive(&lock_);
    waiter.join();
}

TEST_F(CrossThreadLock, NeitherLoggedNorFailed) {
    QelMtpSim_SetCallLog(1);
    QelMtpSim_ClearCallLog();
    for (const char* name : {"AcquireSRWLockExclusive", "TryAcquireSRWLockExclusive", "ReleaseSRWLockExclusive"}) {
        EXPECT_EQ(QelMtpSim_AddFault(name, 0, "fail"), -1) << name << " took a fault";
    }
    // An armed sweep does not count the lock's calls: its first call is the allocation.
    ASSERT_EQ(QelMtpSim_FailNthCall(1, "fail"), 0) << QelMtpSim_LastError();
    ASSERT_EQ(TryAcquireSRWLockExclusive(&lock_), 1);
    ReleaseSRWLockExclusive(&lock_);
    AcquireSRWLockExclusive(&lock_);
    ReleaseSRWLockExclusive(&lock_);
    EXPECT_EQ(qeltest::CallLog(), "[]");
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr) << "the sweep's first call";
    EXPECT_EQ(qeltest::CountCalls("CoTaskMemAlloc"), 1u);
}

class LockMisuse : public qeltest::SimFixture {
protected:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

TEST_F(LockMisuse, IsTheCallersFatalFault) {
    EXPECT_DEATH(ReleaseSRWLockExclusive(&lock_), "ReleaseSRWLockExclusive called with a lock that the calling thread does not hold");
    EXPECT_DEATH(
        {
            AcquireSRWLockExclusive(&lock_);
            AcquireSRWLockExclusive(&lock_);
        },
        "AcquireSRWLockExclusive called with a lock that the calling thread holds");
    EXPECT_DEATH(AcquireSRWLockExclusive(nullptr), "AcquireSRWLockExclusive called with a null lock");
}

}  // namespace
