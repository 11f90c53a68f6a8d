// The library's holders (src/platform/holders.h) against the simulated runtime's accounting:
// what each takes over, gives away, moves and frees.
#include <gtest/gtest.h>

#include <utility>

#include "platform/holders.h"
#include "runtime_test_util.h"

namespace {

// Runs the library's owning wrappers for task memory, COM references and PROPVARIANT values
// through take-over, move and release. The proof lies outside the wrappers: the platform's
// counters show what is still allocated, and its call log shows how often the free function ran. A
// leak leaves a counter above the expected value, and a surplus free shows up in the number of
// calls.
class HoldersTest : public qeltest::SimFixture {};

// The characters are left unset, as the tests only pass the pointer around. The caller owns the
// block.
WCHAR* TaskString() { return static_cast<WCHAR*>(CoTaskMemAlloc(4 * sizeof(WCHAR))); }

TEST_F(HoldersTest, TaskMemStringsFreesTheOwnedSlotsThenTheArray) {
    qel::TaskMemStrings ids;
    ASSERT_TRUE(ids.allocate(4));
    EXPECT_EQ(ids[3], nullptr);  // zero-filled
    ids.get()[0] = TaskString();
    ids.get()[2] = TaskString();  // slot 1 left null, as a service may
    WCHAR* unowned = TaskString();
    ids.get()[3] = unowned;
    // Ownership covers the first three slots, 0 to 2, so slot 3 stays with the test.
    ids.own(3);
    // Three strings and no more: the slot array itself is not counted as task memory.
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 3);

    qel::TaskMemStrings moved(std::move(ids));
    EXPECT_EQ(ids.get(), nullptr);
    EXPECT_EQ(moved.size(), 4u);
    ids.reset();  // the moved-from holder frees nothing
    EXPECT_EQ(qeltest::CountCalls("CoTaskMemFree"), 0u);

    moved.reset();
    EXPECT_EQ(qeltest::CountCalls("CoTaskMemFree"), 2u) << "the null slot and the unowned slot are left alone";
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 1);
    EXPECT_EQ(moved.get(), nullptr);
    CoTaskMemFree(unowned);
}

TEST_F(HoldersTest, TaskMemStringsOwnsNoMoreThanTheArray) {
    qel::TaskMemStrings ids;
    ASSERT_TRUE(ids.allocate(1));
    ids.get()[0] = TaskString();
    // Claims five slots of an array of one. The claim is held to the array's size, so the reset
    // does not read past its end.
    ids.own(5);
    ids.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

TEST_F(HoldersTest, TaskMemFreeHandsEvenNullToTheAllocator) {
    qel::TaskMem<WCHAR> none;
    none.free();
    EXPECT_EQ(qeltest::CountCalls("CoTaskMemFree"), 1u);
    none.reset();
    EXPECT_EQ(qeltest::CountCalls("CoTaskMemFree"), 1u) << "reset frees only a block";

    qel::TaskMem<WCHAR> text(TaskString());
    qel::TaskMem<WCHAR> other;
    other = std::move(text);
    EXPECT_EQ(text.get(), nullptr);
    other.free();
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

TEST_F(HoldersTest, ComPtrAttachTakesOverAndDetachGivesAway) {
    // COM has to be entered before CoCreateInstance, and is left only after the object is gone.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IPortableDeviceValues* raw = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                               reinterpret_cast<void**>(&raw)),
              S_OK);
    qel::ComPtr<IPortableDeviceValues> held;
    held.attach(raw);  // no AddRef: the reference is the holder's now
    EXPECT_EQ(held.get(), raw);
    IPortableDeviceValues* given = held.detach();
    EXPECT_EQ(given, raw);
    EXPECT_FALSE(held);
    held.attach(given);
    // Had attach added a reference, this single release would leave the object alive and the
    // counter at 1.
    held.reset();  // the one reference, released once
    EXPECT_EQ(QelMtpSim_GetCounter("objects"), 0);
    CoUninitialize();
}

TEST_F(HoldersTest, PropVariantMovesItsValue) {
    qel::UniquePropVariant a;
    // The type tag says which union member is live; for VT_LPWSTR clearing frees the string as
    // task memory.
    a->vt = VT_LPWSTR;
    a->pwszVal = TaskString();
    qel::UniquePropVariant b(std::move(a));
    EXPECT_FALSE(a.holds_value());
    EXPECT_TRUE(b.holds_value());
    qel::UniquePropVariant c;
    c = std::move(b);
    EXPECT_FALSE(b.holds_value());
    // After two moves only c has the string, so this one reset brings the counter to zero.
    c.reset();
    EXPECT_EQ(QelMtpSim_GetCounter("taskmem"), 0);
}

}  // namespace
