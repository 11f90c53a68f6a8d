// A recursive copy in named phases, the same for get -r and put -r: check the root, plan (the
// source read folder by folder, depth first), match the destination, then a dry run's account
// or, folder by folder, create folders and transfer the files; the report last. The phases are
// here once (copy_phases.cpp), the decisions both directions share in the job (job.h: the fate of
// a file, the names that clash, the refusals); a direction supplies only its own steps of each
// phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "job.h"

namespace qelmtp {

// A failure that ends the job before its transfer, reported once the listing's display is done
// (an empty text: reported already).
struct Failure {
    std::string text;
    bool haveHresult = false;
    std::int32_t hresult = 0;
};

// What the walk does with the folder or file a step was given: on with it, past it (its failure
// told), or the job ends (Ctrl-C, or a root that could not be made).
enum class Step { Go, Pass, End };

// One direction of a recursive copy: its steps of each phase, in the order the phases call them.
class CopyDirection {
public:
    CopyDirection(Job& j, const char* usageLine, bool foldsCase, const char* clash, const char* exists)
        : job(j), usage(usageLine), folding(foldsCase), clashWhere(clash), existsWhere(exists) {}
    virtual ~CopyDirection() = default;
    CopyDirection(const CopyDirection&) = delete;
    CopyDirection& operator=(const CopyDirection&) = delete;

    Job& job;
    const char* const usage;        // the command's usage line
    const bool folding;             // names that differ only in case are one name at the destination
    const char* const clashWhere;   // where names clash, for the report
    const char* const existsWhere;  // where a refused file exists, for the report

    // Check the root: the command's arguments as the plan's root (its name, ID); false when they
    // cannot be (told).
    virtual bool CheckRoot(PlanNode& root) = 0;
    // Match the destination, its root's place, before the plan is read.
    virtual std::optional<Failure> MatchRoot(PlanNode& /*root*/) { return std::nullopt; }
    // Plan: the source's children of `folder` added to the plan; false when it cannot be listed
    // (told).
    virtual bool ListSource(std::uint32_t folder) = 0;
    // Match the destination as the plan reaches a folder, right after its children at
    // plan[first...] are taken: what it leaves out is dropped before the walk goes deeper.
    virtual void MatchFolder(std::uint32_t /*folder*/, std::uint32_t /*first*/) {}
    // Match the destination once the whole plan is read.
    virtual std::optional<Failure> MatchDestination() { return std::nullopt; }
    // A dry run: what a real run does before it copies, told before the plan's files.
    virtual void DryRunExtras() {}
    // Create folders: as the transfer reaches `folder`, before its files.
    virtual Step CreateFolders(std::uint32_t folder) = 0;
    // Transfer: a file refused before the shared decision on it (Pass), or the job's end.
    virtual Step Admit(std::uint32_t /*folder*/, const PlanNode& /*file*/) { return Step::Go; }
    // Transfer: one file the decision lets through, plan entry `file`; false ends the job.
    virtual bool TransferFile(std::uint32_t folder, std::uint32_t file) = 0;
    // Transfer: the folder's files are through.
    virtual void FolderDone(std::uint32_t /*folder*/) {}
};

// Every phase but the report; an exit status when the job ends before it.
std::optional<int> RunPhases(CopyDirection& direction);

// A recursive copy in `Direction` (GetTree, PutTree): its phases, then the report. What the
// direction holds (get -r's private folders) goes before the closing line is printed.
template <typename Direction>
int RunCopy(Session& session, const CommandLine& line) {
    Job job(session, line, Direction::kDownload);
    {
        Direction direction(job);
        if (const std::optional<int> ended = RunPhases(direction)) return *ended;
    }
    return job.Report();
}

}  // namespace qelmtp
