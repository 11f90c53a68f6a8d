// The world lock, the accounting counters, the world generation, the memory blocks behind task
// memory and the heap, and the per-thread refusal reason.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core_internal.h"
#include "seams.h"
#include "world.h"

namespace sim {

// Holds the process-wide state that the rest of the simulation shares: one recursive lock, atomic
// counters with their peaks, a generation number, tagged memory blocks and a refusal text per
// thread. The counters and the generation are atomics and do not take the lock. Off Windows, task
// memory runs through all of the accounting: TaskAllocInternal gets a block from BlockAlloc and
// counts it, and TaskFreeInternal has BlockFree check the tag before it counts the block out.
std::recursive_mutex& WorldLock() {
    // Never destroyed: the library's own static destruction (releasing a device it still holds)
    // may run after ours and still takes the lock.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    // The mutex is recursive, so a thread that already holds it may lock it again without
    // deadlock, provided it unlocks as often.
    return *lock;
}

// ---------------------------------------------------------------------------------------------
namespace {

constexpr int kCounterCount = 9;
std::atomic<int64_t> g_counters[kCounterCount];
std::atomic<int64_t> g_taskMemPeak{0};
std::atomic<int64_t> g_allocationPeak{0};

// A failed exchange reloads `seen`, so the loop ends once the peak is at least `value`, whoever
// raised it. With peak 10 and value 12, if another thread stores 15 first, `seen` becomes 15 and
// nothing is written.
void RaisePeak(std::atomic<int64_t>& peak, int64_t value) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

std::atomic<int64_t>& Slot(Counter counter) { return g_counters[static_cast<int>(counter)]; }

}  // namespace

void CounterAdd(Counter counter, int64_t delta) {
    // fetch_add returns the old value, so adding delta gives the exact total this call produced. A
    // separate load could miss a short-lived maximum that another thread has already undone.
    int64_t now = Slot(counter).fetch_add(delta, std::memory_order_relaxed) + delta;
    if (counter == Counter::TaskMem) RaisePeak(g_taskMemPeak, now);
    if (counter == Counter::AllocationBytes) RaisePeak(g_allocationPeak, now);
}

namespace {
struct Named {
    const char* name;
    Counter counter;
};
constexpr Named kNames[] = {
        {"objects", Counter::Objects},         {"taskmem", Counter::TaskMem},
        {"streams", Counter::Streams},         {"files", Counter::Files},
        {"allocations", Counter::Allocations}, {"allocationBytes", Counter::AllocationBytes},
        {"bytesRead", Counter::BytesRead},     {"bytesWritten", Counter::BytesWritten},
        {"events", Counter::Events},
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// The cost model's state: the world's cost, the real-time switch, and what was charged.
namespace {
std::atomic<bool> g_realTime{false};
std::atomic<int64_t> g_roundTrips{0};
std::atomic<int64_t> g_deviceNanoseconds{0};
// What the calls' whole nanoseconds left over, in units of 2^-32 ns, so that many transfers whose
// bytes take a fraction of a nanosecond each add up to their whole time.
std::atomic<uint64_t> g_deviceNanosecondFractions{0};
constexpr long double kFractionUnit = 4294967296.0L;
}  // namespace

DeviceCost& WorldCost() {
    static auto* cost = new DeviceCost;  // never destroyed: calls at unload still read it
    return *cost;
}

void SetRealTime(bool on) { g_realTime.store(on, std::memory_order_relaxed); }

void ChargeDevice(const DeviceCost& cost, uint32_t roundTrips, uint64_t bytes) {
    const uint64_t latencyNs = uint64_t{cost.latencyUs.load(std::memory_order_relaxed)} * 1000u;
    const uint64_t bandwidth = cost.bytesPerSecond.load(std::memory_order_relaxed);
    // The bytes' time in nanoseconds, without overflow for any 32-bit count at any bandwidth.
    const long double exactNs = bandwidth == 0 ? 0 : static_cast<long double>(bytes) * 1e9L / bandwidth;
    const uint64_t bytesNs = static_cast<uint64_t>(exactNs);
    const uint64_t ns = latencyNs * roundTrips + bytesNs;
    g_roundTrips.fetch_add(roundTrips, std::memory_order_relaxed);
    g_deviceNanoseconds.fetch_add(static_cast<int64_t>(ns), std::memory_order_relaxed);
    g_deviceNanosecondFractions.fetch_add(static_cast<uint64_t>((exactNs - bytesNs) * kFractionUnit),
                                          std::memory_order_relaxed);
    if (ns > 0 && g_realTime.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

void ResetCostModel() {
    WorldCost().latencyUs.store(0, std::memory_order_relaxed);
    WorldCost().bytesPerSecond.store(0, std::memory_order_relaxed);
    g_realTime.store(false, std::memory_order_relaxed);
    g_roundTrips.store(0, std::memory_order_relaxed);
    g_deviceNanoseconds.store(0, std::memory_order_relaxed);
    g_deviceNanosecondFractions.store(0, std::memory_order_relaxed);
}

namespace {
// The whole charge to the nearest nanosecond: the fractions were cut, never rounded up.
int64_t ChargedNanoseconds() {
    const uint64_t fractions = g_deviceNanosecondFractions.load(std::memory_order_relaxed);
    return g_deviceNanoseconds.load(std::memory_order_relaxed) +
           static_cast<int64_t>((fractions + (uint64_t{1} << 31)) >> 32);
}
}  // namespace

bool IsCounterName(const char* name) {
    if (!name) return false;
    for (const Named& n : kNames)
        if (std::strcmp(n.name, name) == 0) return true;
    for (const char* other : {"taskmemPeak", "allocationPeak", "roundTrips", "deviceMicroseconds"})
        if (std::strcmp(name, other) == 0) return true;
    return false;
}

int64_t CounterByName(const char* name) {
    if (!name) return -1;
    for (const Named& n : kNames)
        if (std::strcmp(n.name, name) == 0) return Slot(n.counter).load(std::memory_order_relaxed);
    if (std::strcmp(name, "taskmemPeak") == 0) return g_taskMemPeak.load(std::memory_order_relaxed);
    if (std::strcmp(name, "allocationPeak") == 0) return g_allocationPeak.load(std::memory_order_relaxed);
    if (std::strcmp(name, "roundTrips") == 0) return g_roundTrips.load(std::memory_order_relaxed);
    if (std::strcmp(name, "deviceMicroseconds") == 0) return ChargedNanoseconds() / 1000;
    return -1;
}

void CountersResetPeaksAndBytes() {
    // The peaks restart from what is live now, not from zero: with 3 blocks held and an old peak
    // of 9, the new peak is 3.
    g_taskMemPeak.store(Slot(Counter::TaskMem).load(std::memory_order_relaxed), std::memory_order_relaxed);
    g_allocationPeak.store(Slot(Counter::AllocationBytes).load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
    Slot(Counter::BytesRead).store(0, std::memory_order_relaxed);
    Slot(Counter::BytesWritten).store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
namespace {
std::atomic<uint64_t> g_generation{1};
}

// The acquire load pairs with the increment's release: a thread that sees the new number also sees
// what was written before it was raised.
uint64_t WorldGeneration() { return g_generation.load(std::memory_order_acquire); }
void NewWorldGeneration() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

// ---------------------------------------------------------------------------------------------
void* BlockAlloc(BlockKind kind, size_t bytes, bool zero) {
    // Keeps the sum with the header from wrapping: with a 16-byte header, a request of SIZE_MAX -
    // 15 would add up to 0 and yield a tiny block.
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
    if (!raw) return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->kind = kind;
    header->reserved = 0;
    header->bytes = bytes;
    // The caller gets the address just past the header, and BlockFree steps back by the same
    // amount. A request for 0 bytes therefore still returns a non-null pointer.
    return header + 1;
}

// Reads the header in front of the block, so `block` must not be null; TaskFreeInternal filters
// null out first. Returns the size that was asked for at allocation.
size_t BlockFree(BlockKind kind, void* block, const char* call) {
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->kind != kind) {
        FatalCallerFault(call, header->kind == BlockKind::Freed
                                   ? "a block that was already freed"
                                   : "a block that this allocator did not hand out");
    }
    // The size is read before the free because the header lies in the same allocation.
    size_t bytes = header->bytes;
    header->kind = BlockKind::Freed;
    std::free(header);
    return bytes;
}

// Does not return, and BlockFree relies on that: after a tag mismatch it has no other exit before
// the free.
void FatalCallerFault(const char* call, const std::string& what) {
    std::fprintf(stderr,
                 "QelMtpSim: fatal fault of the caller: %s called with %s (on Windows the C runtime's "
                 "invalid-parameter handler or the heap would end the process here)\n",
                 call, what.c_str());
    std::fflush(stderr);
    std::abort();
}

#if defined(_WIN32)
// On Windows task memory is the system's (the caller frees what the service hands out with
// ole32's CoTaskMemFree), so the service allocates there too, and nobody counts the blocks.
void* TaskAllocInternal(size_t bytes) { return ::CoTaskMemAlloc(bytes); }
#else
void* TaskAllocInternal(size_t bytes) {
    void* block = BlockAlloc(BlockKind::Task, bytes, false);
    // Counts blocks, not bytes, and only successful ones, so that each matches one decrement in
    // TaskFreeInternal.
    if (block) CounterAdd(Counter::TaskMem, 1);
    return block;
}
#endif

// The copy needs WCHAR to be as wide as char16_t. Two units take room for three, the last being
// the terminator; an empty text gives a block with the terminator alone. The caller owns the
// block.
WCHAR* TaskStringInternal(const std::u16string& text) {
    auto* out = static_cast<WCHAR*>(TaskAllocInternal((text.size() + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    out[text.size()] = 0;
    return out;
}

void TaskFreeInternal(void* block) {
    if (!block) return;
#if defined(_WIN32)
    ::CoTaskMemFree(block);
#else
    BlockFree(BlockKind::Task, block, "CoTaskMemFree");
    CounterAdd(Counter::TaskMem, -1);
#endif
}

// ---------------------------------------------------------------------------------------------
namespace {
// A plain buffer rather than a std::string: a refusal during static destruction (the library
// releasing what it still holds at unload) must not touch a destroyed thread_local.
constexpr size_t kReasonCapacity = 512;
thread_local char t_lastError[kReasonCapacity];
}  // namespace

void SetLastError(const std::string& reason) {
    size_t n = reason.size();
    // At most 511 bytes fit before the NUL. reason[n] is the first byte dropped: if a two-byte
    // character sits at 510 and 511, byte 511 is a continuation, so n falls to 510 and the whole
    // character goes.
    if (n > kReasonCapacity - 1) {
        n = kReasonCapacity - 1;
        while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;  // whole characters
    }
    reason.copy(t_lastError, n);
    t_lastError[n] = 0;
}

int32_t Refuse(const std::string& reason) {
    SetLastError(reason);
    return -1;
}

// Points into this thread's buffer, which the next SetLastError on the thread overwrites; it is
// empty until the first one.
const char* LastErrorText() { return t_lastError; }

}  // namespace sim
