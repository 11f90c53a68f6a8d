// The simulated world as a whole: its one lock, the accounting counters, the generation that
// detaches what a reset left behind, the cost model, and the control API's refusal reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace sim {

// One lock for the whole simulated world; every Call holds it (recursively) while it runs.
std::recursive_mutex& WorldLock();

// ---------------------------------------------------------------------------------------------
// Accounting.
enum class Counter : int {
    Objects,          // live COM objects, detached ones included
    TaskMem,          // outstanding task-memory blocks (peak kept)
    Streams,          // open streams: file streams and device streams
    Files,            // open files of _wfopen
    Allocations,      // live heap blocks
    AllocationBytes,  // live heap bytes (peak kept)
    BytesRead,        // bytes read from device streams
    BytesWritten,     // bytes written to device streams
    Events,           // live synchronisation events of the runtime
};
void CounterAdd(Counter counter, int64_t delta);
// By the control API's name ("objects", "taskmemPeak", ...); -1 for an unknown name.
int64_t CounterByName(const char* name);
// Reset: peaks back to the live values, byte counters to 0.
void CountersResetPeaksAndBytes();

// ---------------------------------------------------------------------------------------------
// World generation: a reset or a loaded scenario starts a new one, which detaches every
// object made before it.
uint64_t WorldGeneration();
void NewWorldGeneration();

// ---------------------------------------------------------------------------------------------
// The cost model. Each device has a latency per round trip and a bandwidth for stream data
// (0 = unlimited); the world's cost is the default of devices made later and what the control
// API sets for every device at once.
struct DeviceCost {
    std::atomic<uint32_t> latencyUs{0};
    std::atomic<uint64_t> bytesPerSecond{0};
    void copyFrom(const DeviceCost& other) {
        latencyUs.store(other.latencyUs.load(std::memory_order_relaxed), std::memory_order_relaxed);
        bytesPerSecond.store(other.bytesPerSecond.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
};
DeviceCost& WorldCost();
// Charged time is slept for only in real time.
void SetRealTime(bool on);
// Charges `roundTrips` latencies and `bytes` of stream data at `cost` to the counters
// "roundTrips" and "deviceMicroseconds", and sleeps for it in real time. Never under the world
// lock: a round trip to a device holds no lock of the host's.
void ChargeDevice(const DeviceCost& cost, uint32_t roundTrips, uint64_t bytes);
// Reset: costs 0, real time off, the charge counters 0.
void ResetCostModel();

// Last refusal reason of the control API, per thread.
void SetLastError(const std::string& reason);
int32_t Refuse(const std::string& reason);  // sets the reason, returns -1

// The one exception guard of the C control API's int32_t functions (sim/core and sim/service):
// no exception leaves the body; one becomes a refusal whose reason says what it was.
template <typename Body>
int32_t RefuseOnThrow(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory");
    } catch (const std::exception& e) {
        return Refuse(std::string("internal error: ") + e.what());
    } catch (...) {
        return Refuse("internal error");
    }
}

}  // namespace sim
