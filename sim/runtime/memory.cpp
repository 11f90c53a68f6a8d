// Task memory, the process heap, PropVariantClear and StringFromGUID2.
#include <string>

#include "../core/calls.h"
#include "../core/core_internal.h"
#include "../core/seams.h"
#include "../core/text.h"
#include "../core/world.h"

using namespace sim;

namespace {

// Simulates the Windows task-memory, process-heap, PROPVARIANT and GUID-text calls. Each exported
// function opens a Call scope, records its arguments, does the work and records the result. The
// calls marked FitFail also ask for an Injection, and one that skips takes the call's ordinary
// failure path: a null block, or 0 characters. Heap blocks go through BlockAlloc and BlockFree and
// adjust the shared counters here, while task memory is left to TaskAllocInternal and
// TaskFreeInternal.
const CallSpec kCoTaskMemAlloc{"CoTaskMemAlloc", FitFail};
const CallSpec kCoTaskMemFree{"CoTaskMemFree", FitNever};
const CallSpec kPropVariantClear{"PropVariantClear", FitNever};
const CallSpec kStringFromGUID2{"StringFromGUID2", FitFail};
const CallSpec kGetProcessHeap{"GetProcessHeap", FitNever};
const CallSpec kHeapAlloc{"HeapAlloc", FitFail};
const CallSpec kHeapFree{"HeapFree", FitNever};

constexpr DWORD kHeapZeroMemory = 0x00000008;
constexpr int kGuidChars = 39;  // 38 and the terminator

// The one heap of the simulated process; its handle is only compared.
int g_processHeap;
// The address of a static is non-null and the same on each call, which is all the comparison in
// CheckHeap needs.
HANDLE ProcessHeap() { return &g_processHeap; }

void CheckHeap(const char* call, HANDLE heap) {
    if (heap != ProcessHeap()) FatalCallerFault(call, "a heap handle that GetProcessHeap did not give");
}

}  // namespace

extern "C" {

QELSIM_API void* CoTaskMemAlloc(SIZE_T bytes) {
    Call call(kCoTaskMemAlloc);
    call.arg("bytes", static_cast<uint64_t>(bytes));
    Injection inj = call.inject();
    void* block = inj.skips() ? nullptr : TaskAllocInternal(bytes);
    call.resultPointer(block);
    return block;
}

QELSIM_API void CoTaskMemFree(void* block) {
    Call call(kCoTaskMemFree);
    call.argPointer("block", block);
    TaskFreeInternal(block);
}

QELSIM_API HRESULT PropVariantClear(PROPVARIANT* value) {
    Call call(kPropVariantClear);
    call.argPointer("value", value);
    if (!value) return call.result(S_OK);
    // Read before the clear, while vt still tells which type is being released.
    call.arg("vt", VarTypeName(value->vt));
    Service().clearVariant(value);
    return call.result(S_OK);
}

QELSIM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
    Call call(kStringFromGUID2);
    call.argGuid("guid", guid).argSigned("capacity", capacity);
    Injection inj = call.inject();
    // The buffer stays untouched on failure. A capacity of 38 returns 0; 39 is the smallest that
    // works, and the result 39 counts the terminator.
    if (inj.skips() || !buffer || capacity < kGuidChars) return call.resultValue(0);
    std::string text = GuidText(guid);
    for (int i = 0; i < kGuidChars - 1; ++i) buffer[i] = static_cast<OLECHAR>(text[static_cast<size_t>(i)]);
    buffer[kGuidChars - 1] = 0;
    return call.resultValue(kGuidChars);
}

QELSIM_API HANDLE GetProcessHeap() {
    Call call(kGetProcessHeap);
    call.resultPointer(ProcessHeap());
    return ProcessHeap();
}

QELSIM_API void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    CheckHeap("HeapAlloc", heap);
    Call call(kHeapAlloc);
    call.arg("flags", static_cast<uint64_t>(flags)).arg("bytes", static_cast<uint64_t>(bytes));
    Injection inj = call.inject();
    // Only the zeroing bit of flags has an effect; other bits are just logged.
    void* block = inj.skips() ? nullptr : BlockAlloc(BlockKind::Heap, bytes, (flags & kHeapZeroMemory) != 0);
    // A failed allocation must not be counted, since no HeapFree would ever balance it.
    if (block) {
        CounterAdd(Counter::Allocations, 1);
        CounterAdd(Counter::AllocationBytes, static_cast<int64_t>(bytes));
    }
    call.resultPointer(block);
    return block;
}

QELSIM_API BOOL HeapFree(HANDLE heap, DWORD flags, void* block) {
    CheckHeap("HeapFree", heap);
    Call call(kHeapFree);
    call.arg("flags", static_cast<uint64_t>(flags)).argPointer("block", block);
    if (block) {
        // The caller passes no size, so the byte count to subtract comes from BlockFree. A null
        // block skips this and still returns 1.
        size_t bytes = BlockFree(BlockKind::Heap, block, "HeapFree");
        CounterAdd(Counter::Allocations, -1);
        CounterAdd(Counter::AllocationBytes, -static_cast<int64_t>(bytes));
    }
    return call.resultValue(1);
}

}  // extern "C"
