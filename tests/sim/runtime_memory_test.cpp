// Task memory, the process heap, PropVariantClear and StringFromGUID2, with their accounting.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Matches allocator calls against the counters the simulation keeps: a case allocates, frees or
// clears, then reads the live count, the bytes or the peak. The exact figures assume that no block
// is alive when a case starts, so each case also frees what it takes. Injected faults cover
// failing calls, a death test covers a block handed to the wrong allocator, and the call log shows
// which calls count as the caller's own.
class MemoryTest : public qeltest::SimFixture {};

TEST_F(MemoryTest, TaskMemoryIsCountedWithItsPeak) {
    void* a = CoTaskMemAlloc(0);  // a valid block even for no bytes
    void* b = CoTaskMemAlloc(64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(b, 0xAB, 64);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 2);
    CoTaskMemFree(a);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 1);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmemPeak"), 2);
    // Done while b is still alive: the reset must lower the peak from 2 to 1 without forgetting
    // the block, which is freed afterwards.
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmemPeak"), 1);  // back to the live count
    CoTaskMemFree(b);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

TEST_F(MemoryTest, HeapCountsBlocksBytesAndPeak) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    void* a = HeapAlloc(heap, 0, 100);
    void* b = HeapAlloc(heap, 0x8 /* HEAP_ZERO_MEMORY */, 50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(b, std::string(50, '\0').data(), 50), 0);
    EXPECT_EQ(QelMtpSim_GetCounter("allocations"), 2);
    EXPECT_EQ(QelMtpSim_GetCounter("allocationBytes"), 150);
    EXPECT_TRUE(HeapFree(heap, 0, a));
    EXPECT_EQ(QelMtpSim_GetCounter("allocations"), 1);
    EXPECT_EQ(QelMtpSim_GetCounter("allocationBytes"), 50);
    // The peak is in bytes, not blocks: 100 + 50 were alive together, and freeing does not lower
    // it.
    EXPECT_EQ(QelMtpSim_GetCounter("allocationPeak"), 150);
    EXPECT_TRUE(HeapFree(heap, 0, b));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_EQ(QelMtpSim_GetCounter("allocationPeak"), 150);

    qeltest::AddFault("HeapAlloc", 1, "fail");
    EXPECT_EQ(HeapAlloc(heap, 0, 10), nullptr);
    // The failed allocation must not be counted.
    EXPECT_EQ(QelMtpSim_GetCounter("allocations"), 0);
}

using MemoryDeathTest = MemoryTest;

TEST_F(MemoryDeathTest, BlockGivenToTheWrongAllocatorIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the binary runs other threads
    EXPECT_DEATH(
        {
            void* block = CoTaskMemAlloc(8);
            HeapFree(GetProcessHeap(), 0, block);
        },
        "HeapFree called with a block that this allocator did not hand out");
    EXPECT_DEATH(HeapAlloc(nullptr, 0, 8), "HeapAlloc called with a heap handle");
}

TEST_F(MemoryTest, PropVariantClearFreesWhatTheTagOwns) {
    const char16_t text[] = u"name";
    PROPVARIANT value{};
    value.vt = VT_LPWSTR;
    // Has to be task memory, since PropVariantClear releases the string with that allocator. The
    // size covers the terminator: five units of two bytes, 10 in all.
    value.pwszVal = static_cast<WCHAR*>(CoTaskMemAlloc(sizeof text));
    ASSERT_NE(value.pwszVal, nullptr);
    std::memcpy(value.pwszVal, text, sizeof text);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
    // Clearing an already empty value is allowed and frees nothing a second time.
    EXPECT_EQ(PropVariantClear(&value), S_OK);

    // The free inside the clear is the platform's own business: only the two outer calls show.
    auto log = LogJson();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["call"], "CoTaskMemAlloc");
    EXPECT_EQ(log[1]["call"], "PropVariantClear");
    // The tag is logged as it was on entry, although the call has since set it to VT_EMPTY.
    EXPECT_EQ(log[1]["args"]["vt"], "VT_LPWSTR");
    EXPECT_EQ(log[1]["result"], "0x00000000");
    EXPECT_EQ(log[2]["args"]["vt"], "VT_EMPTY");
}

TEST_F(MemoryTest, StringFromGuid2) {
    WCHAR buffer[64];
    // The result counts the terminator: 38 characters with braces and hyphens, plus one. A buffer
    // of 39 is therefore just enough, while 38 gives 0 and leaves the buffer untouched.
    EXPECT_EQ(StringFromGUID2(WPD_CONTENT_TYPE_FOLDER, buffer, 64), 39);
    EXPECT_EQ(std::u16string(buffer), u"{27E2E392-A111-48E0-AB0C-E17705A05F85}");
    EXPECT_EQ(StringFromGUID2(WPD_OBJECT_NAME.fmtid, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), u"{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}");
    buffer[0] = u'#';
    EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 38), 0);
    EXPECT_EQ(buffer[0], u'#');
    qeltest::AddFault("StringFromGUID2", 1, "fail");
    EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 64), 0);
    EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 64), 39);
    EXPECT_EQ(std::u16string(buffer), u"{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
