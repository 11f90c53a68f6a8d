// Fault injection: a named fault fires on its call and occurrence only, answers its result
// kind, and an unknown name or a kind that does not fit is refused; "fail the Nth call"
// counts only the calls its kind fits.
#include <gtest/gtest.h>

#include <thread>

#include "runtime_test_util.h"

using namespace runtimetest;

namespace {

// Arms faults in the simulated platform, by call name or by position among calls, then makes
// platform calls and checks which of them fail and with what answer. Arming comes before the calls
// it should hit, because counting begins at the moment of arming. A fault added by name counts the
// calls of that name, while QelMtpSim_FailNthCall keeps one count across differently named calls.
// Armed faults are state inside the platform, so the order of calls within a test decides its
// outcome.
class FaultTest : public qeltest::SimFixture {};

TEST_F(FaultTest, FiresOnTheNamedCallAndOccurrenceOnly) {
    void* before = CoTaskMemAlloc(1);  // calls before the fault do not count
    qeltest::AddFault("CoTaskMemAlloc", 2, "fail");
    void* first = CoTaskMemAlloc(1);
    // Were this call counted, it would be the second after arming and would use up the fault, so
    // the call below would succeed.
    void* heap = HeapAlloc(GetProcessHeap(), 0, 1);  // another name is not counted
    void* second = CoTaskMemAlloc(1);
    void* third = CoTaskMemAlloc(1);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(heap, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    for (void* block : {before, first, third}) CoTaskMemFree(block);
    HeapFree(GetProcessHeap(), 0, heap);
}

TEST_F(FaultTest, OccurrenceZeroIsEveryCall) {
    qeltest::AddFault("StringFromGUID2", 0, "fail");
    WCHAR buffer[64];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 64), 0);
    ASSERT_EQ(QelMtpSim_ClearFaults(), 0);
    // On success the return value counts the terminator: 38 characters of braced GUID text and one
    // more make 39. Zero is this function's failure answer, which is what "fail" turned into
    // above.
    EXPECT_EQ(StringFromGUID2(GUID_NULL, buffer, 64), 39);
}

TEST_F(FaultTest, ResultKinds) {
    ScratchDir dir;
    std::u16string path = U16(dir.file("f"));
    // A non-null marker that is never dereferenced: the null seen after the failed call can only
    // have been written by that call.
    IStream* out = reinterpret_cast<IStream*>(1);
    qeltest::AddFault("SHCreateStreamOnFileW", 1, "0x8007001F");
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_CREATE | STGM_WRITE, &out), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(out, nullptr);
    // The fault before it was for occurrence 1 and is spent, so the same call can be armed again
    // and its count starts afresh.
    qeltest::AddFault("SHCreateStreamOnFileW", 1, "fail");
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_CREATE | STGM_WRITE, &out), E_FAIL);
    // This kind reports S_OK yet hands out no object, the case that a caller testing only the
    // HRESULT would miss. The marker is set again because the earlier call left null behind.
    qeltest::AddFault("SHCreateStreamOnFileW", 1, "null");
    out = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_CREATE | STGM_WRITE, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.file("f")));  // none of the three was carried out
    qeltest::AddFault("CoInitializeEx", 1, "S_FALSE");
    // An apartment belongs to its thread, so a separate thread keeps the test's own thread out of
    // it. The second call is refused for asking for the other mode, which proves that the first
    // one entered despite its injected answer. The refused call adds no entry, so one
    // CoUninitialize balances the thread.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // entered all the same
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
    }).join();
}

// Some cases sit right at a limit: 0x00000001 is well formed but has no failure bit, 0x8000400 has
// seven digits and 0x800040051 nine where eight are wanted, and count:4294967296 is 2^32, one more
// than 32 bits can hold.
TEST_F(FaultTest, RefusedFaults) {
    struct Case {
        const char* call;
        const char* result;
        const char* reason;  // a part of the reason
    } cases[] = {
        {"CoTaskMemAloc", "fail", "unknown call name"},
        {"", "fail", "unknown call name"},
        {"IStream::Reed", "fail", "unknown call name"},
        {"CoTaskMemAlloc", "null", "does not fit"},
        {"CoTaskMemAlloc", "0x80004005", "does not fit"},
        {"SHCreateStreamOnFileW", "S_FALSE", "does not fit"},
        {"SHCreateStreamOnFileW", "count:3", "does not fit"},
        {"CoTaskMemFree", "fail", "does not fit"},
        {"IStream::Release", "0x80004005", "does not fit"},
        {"CoUninitialize", "fail", "does not fit"},
        {"fclose", "null", "does not fit"},
        {"CoTaskMemAlloc", "errno:ENOSPC", "does not fit"},
        {"SHCreateStreamOnFileW", "errno:ENOSPC", "does not fit"},
        {"fwprintf", "errno:EIO", "not a result kind"},
        {"fflush", "errno:", "not a result kind"},
        {"SHCreateStreamOnFileW", "0x00000001", "not a failure HRESULT"},
        {"SHCreateStreamOnFileW", "0x8000400", "not a result kind"},
        {"SHCreateStreamOnFileW", "0x800040051", "not a result kind"},
        {"SHCreateStreamOnFileW", "0x8000400G", "not a result kind"},
        {"SHCreateStreamOnFileW", "FAIL", "not a result kind"},
        {"SHCreateStreamOnFileW", "", "not a result kind"},
        {"IStream::Read", "count:", "not a result kind"},
        {"IStream::Read", "count:-1", "not a result kind"},
        {"IStream::Read", "count:4294967296", "not a result kind"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QelMtpSim_AddFault(c.call, 1, c.result), -1) << c.call << " " << c.result;
        // The return value is the same for each refusal, so the text is matched as well: a case
        // refused on the wrong ground fails here.
        EXPECT_NE(std::string(QelMtpSim_LastError()).find(c.reason), std::string::npos)
            << c.call << " " << c.result << ": " << QelMtpSim_LastError();
    }
    EXPECT_EQ(QelMtpSim_AddFault(nullptr, 1, "fail"), -1);
    // Positions count from 1. Zero is refused here, although AddFault takes occurrence 0 to mean
    // every call.
    EXPECT_EQ(QelMtpSim_FailNthCall(0, "fail"), -1);
    EXPECT_EQ(QelMtpSim_FailNthCall(1, "nul"), -1);
    // Refused faults arm nothing.
    void* block = CoTaskMemAlloc(1);
    // Several refused cases named this very call with occurrence 1, so one that was armed in spite
    // of its -1 would make this null.
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
}

TEST_F(FaultTest, NamesAreKnownBeforeTheirFirstCall) {
    // Every call name exists from load on, whether or not anything has called it yet.
    for (const char* call : {"IPortableDeviceValues::QueryInterface", "IPortableDeviceDataStream::QueryInterface",
                             "CoCreateInstance:CLSID_PortableDeviceFTM", "CoCreateInstance:CLSID_PortableDeviceManager",
                             "CoCreateInstance", "IStream::Commit", "HeapAlloc", "_wfopen"})
        EXPECT_EQ(QelMtpSim_AddFault(call, 1, "fail"), 0) << call << ": " << QelMtpSim_LastError();
    // The largest count accepted, 2^32 - 1; one more is refused in RefusedFaults.
    EXPECT_EQ(QelMtpSim_AddFault("IStream::Read", 1, "count:4294967295"), 0);
    // Lower-case hex digits are taken, and the top bit makes this value a failure.
    EXPECT_EQ(QelMtpSim_AddFault("IStream::Read", 1, "0x8fffffff"), 0);
}

TEST_F(FaultTest, FailNthCallCountsOnlyCallsTheKindFits) {
    ScratchDir dir;
    WriteBytes(dir.file("f"), "x");
    std::u16string path = U16(dir.file("f"));
    HANDLE heap = GetProcessHeap();
    // An HRESULT kind fits only calls that return one, so the two allocations below do not move
    // the count and the second stream open is the one that fails.
    ASSERT_EQ(QelMtpSim_FailNthCall(2, "0x80070005"), 0);
    void* block = CoTaskMemAlloc(4);                 // takes "fail" only: not counted
    void* heapBlock = HeapAlloc(heap, 0, 4);         // not counted
    IStream* first = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &first), S_OK);  // 1
    first->AddRef();                                 // never failed, not counted
    first->Release();
    IStream* second = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &second), E_ACCESSDENIED);  // 2
    IStream* third = nullptr;
    EXPECT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, &third), S_OK);  // spent
    EXPECT_NE(block, nullptr);
    EXPECT_NE(heapBlock, nullptr);
    first->Release();
    third->Release();
    CoTaskMemFree(block);

    // "fail" fits far more calls; those that cannot fail are passed over.
    ASSERT_EQ(QelMtpSim_FailNthCall(1, "fail"), 0);
    // The free succeeds and leaves the fault armed, as do the two calls after it; the allocation
    // further down then takes it.
    EXPECT_TRUE(HeapFree(heap, 0, heapBlock));
    CoTaskMemFree(nullptr);
    EXPECT_NE(GetProcessHeap(), nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);  // the first call "fail" fits
    void* after = HeapAlloc(heap, 0, 4);
    EXPECT_NE(after, nullptr);
    HeapFree(heap, 0, after);
}

TEST_F(FaultTest, ResetAndClearDisarm) {
    qeltest::AddFault("CoTaskMemAlloc", 1, "fail");
    // Both faults are aimed at the same next allocation, so if the reset missed either one, the
    // block below would be null.
    ASSERT_EQ(QelMtpSim_FailNthCall(1, "fail"), 0);
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    void* block = CoTaskMemAlloc(1);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
}

}  // namespace
