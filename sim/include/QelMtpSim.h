/* QelMtpSim: control API of the simulated portable-device platform.
 *
 * The simulated platform library stands in for the Windows Portable Devices service and for
 * the parts of the Windows runtime that QelMtpLib uses. Tests, benchmarks and host programs
 * drive it through these functions: load devices and object trees, inject faults, read the
 * call log and the resource counters. See docs/simulated-devices.md.
 *
 * Strings are UTF-8 (WTF-8 where a name holds a lone surrogate). Functions that return
 * int32_t answer 0 for success and -1 for a refusal whose reason QelMtpSim_LastError gives.
 */
#ifndef QELMTPSIM_H
#define QELMTPSIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QELSIM_BUILDING)
#define QELMTPSIM_API __declspec(dllexport)
#else
#define QELMTPSIM_API __declspec(dllimport)
#endif
#else
#define QELMTPSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* State: devices, faults, the call log's entries (not its switch), stream delay, device costs (and real time), peaks, byte
 * and charge counters are cleared. Live
 * counters stay: objects a caller still holds are detached and keep counting until released. */
QELMTPSIM_API int32_t QelMtpSim_Reset(void);

/* Scenarios replace the devices and faults at once; a refused load keeps the previous state. */
QELMTPSIM_API int32_t QelMtpSim_LoadScenario(const char* json);
QELMTPSIM_API int32_t QelMtpSim_LoadScenarioFile(const char* path);
QELMTPSIM_API int32_t QelMtpSim_LoadDemo(void);
/* Adds a device that shows a host directory as one storage. */
QELMTPSIM_API int32_t QelMtpSim_AttachFolder(const char* pnpId, const char* friendlyName, const char* directory);

/* Faults. call: a call-log name ("IPortableDevice::Open", "_wfopen", "CoCreateInstance:CLSID_..."),
 * occurrence: 1 = the first matching call from now, 0 = every call; result: "0x8XXXXXXX",
 * "fail", "null", "S_FALSE", "count:N" or "errno:ENOSPC" (fwprintf, fflush, fclose: their failure
 * value with errno ENOSPC, as on a full disk). */
QELMTPSIM_API int32_t QelMtpSim_AddFault(const char* call, uint32_t occurrence, const char* result);
/* Fails the nth call from now (1-based) among the calls that the result kind fits. */
QELMTPSIM_API int32_t QelMtpSim_FailNthCall(uint32_t n, const char* result);
QELMTPSIM_API int32_t QelMtpSim_ClearFaults(void);

/* Device events. afterCalls 0 = at once; otherwise after that many more method calls on the
 * device's objects (AddRef, Release and QueryInterface not counted). */
QELMTPSIM_API int32_t QelMtpSim_Unplug(const char* pnpId, uint32_t afterCalls);
QELMTPSIM_API int32_t QelMtpSim_Replug(const char* pnpId);
/* A pause in every device-stream Read and Write. */
QELMTPSIM_API int32_t QelMtpSim_SetStreamDelay(uint32_t microseconds);
/* The cost model: every device's latency per round trip (the calls the cost table names round trips
 * and data; the others stay on the computer) and bandwidth for stream bytes (0 = unlimited), also the
 * default of devices added later. The charged time counts in "roundTrips" and "deviceMicroseconds";
 * the calls sleep for it only when realTime is non-zero. Taken outside the simulation's own lock. */
QELMTPSIM_API int32_t QelMtpSim_SetDeviceCost(uint32_t latencyMicroseconds, uint64_t bytesPerSecond, int32_t realTime);
/* Every device's latency in real time (the bandwidth stays as it is). */
QELMTPSIM_API int32_t QelMtpSim_SetCallDelay(uint32_t microseconds);

/* Call log: a JSON array. Off and empty at load: nothing is recorded until QelMtpSim_SetCallLog(1);
 * QelMtpSim_Reset empties it and leaves the switch as it is. GetCallLog returns the bytes needed,
 * terminating NUL included; copies at most capacity bytes, always NUL-terminated when capacity > 0.
 * Like the counters, it first waits for a bulk operation that has called OnEnd to let go of what it held. */
QELMTPSIM_API size_t QelMtpSim_GetCallLog(char* buffer, size_t capacity);
QELMTPSIM_API int32_t QelMtpSim_ClearCallLog(void);
QELMTPSIM_API int32_t QelMtpSim_SetCallLog(int32_t on);

/* Counters: "objects", "taskmem", "taskmemPeak", "streams", "files", "allocations",
 * "allocationBytes", "allocationPeak", "bytesRead", "bytesWritten", "events", "roundTrips",
 * "deviceMicroseconds" (what the cost model charged since the last reset); -1 for an unknown name.
 * A bulk operation that has called OnEnd is waited for until it released what it held. */
QELMTPSIM_API int64_t QelMtpSim_GetCounter(const char* name);

/* Inspection of a device's objects: data bytes (-1 when there is no such object), and the
 * file name, else the name, by the call log's buffer rule (0 when there is no such object). */
QELMTPSIM_API int64_t QelMtpSim_GetObjectSize(const char* pnpId, const char* objectId);
QELMTPSIM_API size_t QelMtpSim_GetObjectName(const char* pnpId, const char* objectId, char* buffer, size_t capacity);

/* The bytes of an object's data from `offset`: at most `capacity` bytes copied; the count copied
 * (0 at or past the end), or -1 when there is no such object or it has no data stream (a folder). */
QELMTPSIM_API int64_t QelMtpSim_ReadObjectData(const char* pnpId, const char* objectId, uint64_t offset,
                                               void* buffer, size_t capacity);
/* Every object of a device below the device object, depth first in child order, as a JSON array of
 * {"id", "parent", "name", "originalFileName", "persistentUniqueId", "contentType", "format", "size",
 * "dataSize"} (absent properties left out), by the call log's buffer rule (0 when there is no such
 * device). */
QELMTPSIM_API size_t QelMtpSim_GetDeviceObjects(const char* pnpId, char* buffer, size_t capacity);

/* The reason of the last refusal on this thread, valid until the next control call. */
QELMTPSIM_API const char* QelMtpSim_LastError(void);

#ifdef __cplusplus
}
#endif

#endif /* QELMTPSIM_H */
