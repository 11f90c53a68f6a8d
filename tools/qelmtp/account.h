// The account of a transfer job, single or recursive: what was copied, skipped, left out (a name
// the destination cannot hold) and what failed; its closing line, its --json summary and the exit
// status a scheduler reads from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelmtp {

// An entry the job could not copy, or kept with a warning. `path`: relative to the copied folder,
// "/"-separated; `id`: the device object's ID, "" where it has none (a local entry of put -r).
struct AccountEntry {
    std::string path, id, reason;
};

struct Account {
    bool download = true;
    bool dryRun = false;  // the counts are what a real run would do
    std::size_t copied = 0, skipped = 0;
    std::size_t replaced = 0;  // of the copied: files that replace one (--overwrite)
    std::size_t folders = 0;   // folders made on the destination
    std::uint64_t bytes = 0;
    std::vector<AccountEntry> failed, leftOut, warnings;
    std::vector<AccountEntry> recovered;  // leftovers of an ended run, finished or undone
    bool interrupted = false;
};

// 130 interrupted, 1 something failed, 3 nothing failed but names were left out, else 0 (a kept
// file's warning included).
int ExitStatus(const Account& a);

// "downloaded 3 files, skipped 1, failed 0, left out 2: 9.1 MiB in 1.2 s (7.6 MiB/s)" (left out
// only when there are any), or for a dry run what a real run would do.
std::string ClosingLine(const Account& a, double seconds);

// One JSON object, the keys in a fixed order:
// {"dry_run", "copied", "replaced", "skipped", "folders", "failed": [{"path", "id", "reason"}],
//  "left_out": [...], "warnings": [...], "size_mismatch", "recovered": [...], "bytes", "seconds",
//  "interrupted"}; "id" is null where the entry has none.
std::string AccountJson(const Account& a, double seconds);

// The last object of a failed command under --json: {"error": TEXT, "hresult": N or null}, N
// the HRESULT as an unsigned 32-bit number.
std::string ErrorJson(const std::string& text, bool haveHresult, std::int32_t hresult);

}  // namespace qelmtp
