// The machinery's part of the C control API: reset, faults, the call log, counters and the
// refusal reason. No exception crosses these functions.
#include <cstring>

#include "QelMtpSim.h"
#include "calls.h"
#include "core_internal.h"
#include "objects.h"
#include "seams.h"
#include "world.h"

using namespace sim;

extern "C" {

QELMTPSIM_API int32_t QelMtpSim_Reset(void) {
    Service().waitForEndedBulkOperations();
    return RefuseOnThrow([] {
        ControlScope scope;  // what the service releases while it resets is not the caller's call
        NewWorldGeneration();
        Service().reset();
        ClearFaults();
        ResetCostModel();
        LogClear();  // the switch stays as the caller set it
        ResetSerials();
        CountersResetPeaksAndBytes();
        return 0;
    });
}

// The latency of every device in real time, as the call delay always was; the bandwidth stays.
QELMTPSIM_API int32_t QelMtpSim_SetCallDelay(uint32_t microseconds) {
    return RefuseOnThrow([&] {
        DeviceCost cost;
        cost.copyFrom(WorldCost());
        cost.latencyUs.store(microseconds, std::memory_order_relaxed);
        Service().setDeviceCosts(cost);
        SetRealTime(true);
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_SetDeviceCost(uint32_t latencyMicroseconds, uint64_t bytesPerSecond, int32_t realTime) {
    return RefuseOnThrow([&] {
        DeviceCost cost;
        cost.latencyUs.store(latencyMicroseconds, std::memory_order_relaxed);
        cost.bytesPerSecond.store(bytesPerSecond, std::memory_order_relaxed);
        Service().setDeviceCosts(cost);
        SetRealTime(realTime != 0);
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_AddFault(const char* call, uint32_t occurrence, const char* result) {
    return RefuseOnThrow([&] {
        if (!call || !result) return Refuse("call name and result are required");
        std::string reason;
        if (!AddFault(call, occurrence, result, &reason)) return Refuse(reason);
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_FailNthCall(uint32_t n, const char* result) {
    return RefuseOnThrow([&] {
        if (!result) return Refuse("a result is required");
        std::string reason;
        if (!ArmNthCall(n, result, &reason)) return Refuse(reason);
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_ClearFaults(void) {
    return RefuseOnThrow([] {
        ClearFaults();
        return 0;
    });
}

// Not RefuseOnThrow: these answer a size or a count. The log's copy, a refusal's text and the
// wait for the bulk operations (its lock) can throw.
QELMTPSIM_API size_t QelMtpSim_GetCallLog(char* buffer, size_t capacity) {
    try {
        Service().waitForEndedBulkOperations();  // an operation's last releases belong to its log
        std::string text = LogText();
        if (buffer && capacity > 0) {
            size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
            std::memcpy(buffer, text.data(), n);
            buffer[n] = 0;
        }
        return text.size() + 1;
    } catch (...) {
        Refuse("out of memory");
        if (buffer && capacity > 0) buffer[0] = 0;
        return 0;
    }
}

QELMTPSIM_API int32_t QelMtpSim_ClearCallLog(void) {
    return RefuseOnThrow([] {
        LogClear();
        return 0;
    });
}

QELMTPSIM_API int32_t QelMtpSim_SetCallLog(int32_t on) {
    LogSetEnabled(on != 0);
    return 0;
}

QELMTPSIM_API int64_t QelMtpSim_GetCounter(const char* name) {
    try {
        if (!IsCounterName(name)) {
            Refuse(std::string("unknown counter \"") + (name ? name : "(null)") + "\"");
            return -1;
        }
#if defined(_WIN32)
        // Task memory, the heap and the C runtime's files are the system's in the Windows build.
        for (const char* system :
             {"taskmem", "taskmemPeak", "files", "allocations", "allocationBytes", "allocationPeak", "events"}) {
            if (std::strcmp(name, system) == 0) {
                Refuse(std::string("counter \"") + name + "\" is not kept in the Windows build: task memory, the heap, "
                       "files and events are the system's there");
                return -1;
            }
        }
#endif
        Service().waitForEndedBulkOperations();
        return CounterByName(name);
    } catch (...) {
        return -1;
    }
}

QELMTPSIM_API const char* QelMtpSim_LastError(void) { return LastErrorText(); }

}  // extern "C"
