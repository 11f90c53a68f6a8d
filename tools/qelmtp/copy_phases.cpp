#include "copy_phases.h"

#include "errors.h"
#include "host_platform.h"

namespace qelmtp {
namespace {

// The listing counter runs from the root's check to the end of the plan.
void StartListing(Job& job) {
    job.progress.Update([](JobState& j) { j.listing = true; });
    job.progress.Start();
}

// The job ends before its transfer: the display first, then the failure.
int Stop(Job& job, const Failure& failure) {
    job.progress.Finish();
    if (!failure.text.empty()) ReportFailure(failure.text, failure.haveHresult, failure.hresult);
    return kExitError;
}

// Plan: depth first, each folder's children read from the source, the names that would be one
// at the destination left out, the rest taken as the folder's, then matched where the direction
// matches as it goes.
void Plan(CopyDirection& d) {
    Job& job = d.job;
    job.Walk([&](std::uint32_t f) {
        const std::uint32_t first = static_cast<std::uint32_t>(job.plan.size());
        if (!d.ListSource(f)) {
            job.FolderFailed(f, first);
            return true;
        }
        job.DropClashes(f, first, d.folding, d.clashWhere);
        job.Adopt(f, first);
        d.MatchFolder(f, first);
        return true;
    });
}

// A dry run: the plan's account, each file as a real run would take it, and nothing written.
void DryRun(CopyDirection& d) {
    d.job.progress.Finish();
    d.DryRunExtras();
    d.job.PlanFiles(d.existsWhere);
}

// The plan is read: the display takes the totals of what will be copied.
void EndListing(Job& job) {
    std::size_t files = 0;
    const std::uint64_t total = job.BytesToCopy(files);
    job.progress.EndListing(files, total);
}

// Transfer, for one folder: each file skipped, refused or copied; false when the job ends.
bool TransferFiles(CopyDirection& d, std::uint32_t f) {
    Job& job = d.job;
    const PlanNode& folder = job.plan[f];
    for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
        const PlanNode& n = job.plan[c];
        if (n.folder) continue;
        const Step admitted = d.Admit(f, n);
        if (admitted == Step::End) return false;
        if (admitted == Step::Pass || !job.Decide(f, n, d.existsWhere)) continue;
        if (!d.TransferFile(f, c)) return false;
    }
    return true;
}

// Create folders and transfer: depth first, each folder's folders made (or it entered) before
// its files.
void Transfer(CopyDirection& d) {
    d.job.Walk([&](std::uint32_t f) {
        const Step step = d.CreateFolders(f);
        if (step != Step::Go) return step == Step::Pass;
        if (!TransferFiles(d, f)) return false;
        d.FolderDone(f);
        return true;
    });
}

}  // namespace

std::optional<int> RunPhases(CopyDirection& d) {
    Job& job = d.job;
    if (job.line.args.size() != 2) {
        Err(d.usage);
        return kExitUsage;
    }
    PlanNode root;
    root.folder = true;
    if (!d.CheckRoot(root)) return kExitError;
    StartListing(job);
    if (const std::optional<Failure> failure = d.MatchRoot(root)) return Stop(job, *failure);
    job.plan.push_back(std::move(root));
    Plan(d);
    if (const std::optional<Failure> failure = d.MatchDestination()) return Stop(job, *failure);
    if (job.line.dryRun) {
        DryRun(d);
        return std::nullopt;
    }
    EndListing(job);
    Transfer(d);
    return std::nullopt;
}

}  // namespace qelmtp
