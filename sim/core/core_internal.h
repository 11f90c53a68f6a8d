// Private seams between the files of sim/core and sim/runtime: fault consultation, the log's
// storage, the block headers of task memory and of the heap, and the caller-fault report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "calls.h"

namespace sim {

// The faults for one outer call that reached inject(); counts it for every fault it matches.
Injection ConsultFaults(const CallSpec& spec);

// Appends one finished entry (a JSON object) to the log.
void LogAppend(const std::string& entry);

// The result kinds a call name accepts, merged over every CallSpec of that name; 0 when unknown.
uint32_t RegisteredFits(const std::string& name);

// Blocks carry a header, so that a free knows the size and a block given back to the wrong
// allocator (or twice) is caught instead of corrupting the heap.
enum class BlockKind : uint32_t { Task = 0x5441534Bu, Heap = 0x48454150u, Freed = 0x46524545u };
struct alignas(16) BlockHeader {
    BlockKind kind;
    uint32_t reserved;
    size_t bytes;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps malloc's alignment");
void* BlockAlloc(BlockKind kind, size_t bytes, bool zero);  // null when memory is out
// Returns the block's size; reports and aborts when `block` is not a live block of `kind`.
size_t BlockFree(BlockKind kind, void* block, const char* call);

// One of the control API's counter names.
bool IsCounterName(const char* name);

// The reason of the last refusal on this thread (QelMtpSim_LastError).
const char* LastErrorText();

// A call that Windows would hand to its invalid-parameter handler: report it and abort.
[[noreturn]] void FatalCallerFault(const char* call, const std::string& what);

}  // namespace sim
