/*
 * Keeps the books of a recursive copy over a tree stored flat in one deque, where nodes refer to
 * each other by index. Walk visits the folders; while the plan is made, a visitor can append
 * children with Add, mark equal names with DropClashes and link the rest to their folder with
 * Adopt, in that order. Later passes take a file's fate from the flags on its node, and the
 * outcome goes to the account, which Report prints. Paths are cut from the one string Walk
 * maintains, so they hold only for the folder being visited and those above it.
 */
#include "job.h"

#include <algorithm>

#include "errors.h"
#include "messages.h"

namespace qelmtp {

Job::Job(Session& s, const CommandLine& l, bool download)
    : session(s), line(l), progress(s.api(), StderrIsTerminal(), true) {
    account.download = download;
    account.dryRun = l.dryRun;
    for (const auto& [include, pattern] : l.filters) filter.Add(include, pattern);
}

// Cuts the parent's path out of the walk's: with here_ at "a/b/c" and a parent whose pathEnd is 3,
// the child x gives "a/b/x". For a folder the walk has left, the cut would return a piece of
// another folder's path.
std::string Job::ChildPath(std::uint32_t parent, const std::string& name) const {
    const std::uint32_t end = plan[parent].pathEnd;
    return end == 0 ? name : here_.substr(0, end) + "/" + name;
}

// With a root named Music, "" gives Music and "a/x" gives Music/a/x; with an unnamed root they
// give "." and "a/x". The root must be in the plan before anything is reported.
std::string Job::Shown(const std::string& relative) const {
    const std::string& root = plan[0].name;
    if (root.empty()) return relative.empty() ? "." : relative;
    return relative.empty() ? root : root + "/" + relative;
}

void Job::Walk(const std::function<bool(std::uint32_t folder)>& visit) {
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty() && !g_interrupted) {
        const std::uint32_t f = pending.back();
        pending.pop_back();
        PlanNode& n = plan[f];
        // Depth first, the parent's path is a prefix of the walk's path: one level is added.
        here_.resize(f == 0 ? 0 : plan[n.parent].pathEnd);
        if (f != 0) here_ += (here_.empty() ? "" : "/") + n.name;
        n.pathEnd = static_cast<std::uint32_t>(here_.size());
        // A folder that failed in its own visit has no children queued; this passes on a failure
        // marked after they were queued.
        if (f != 0 && plan[n.parent].failed) n.failed = true;
        if (!visit(f)) break;
        if (plan[f].failed) continue;
        // Queued last to first, because the stack gives back the newest: children 5, 6 and 7 are
        // pushed as 7, 6, 5 and visited as 5, 6, 7. The plan is read afresh, as the visit may have
        // set firstChild and childCount.
        for (std::uint32_t c = plan[f].firstChild + plan[f].childCount; c-- > plan[f].firstChild;)
            if (plan[c].folder) pending.push_back(c);
    }
}

void Job::Add(std::uint32_t parent, PlanNode n) {
    n.parent = parent;
    n.depth = plan[parent].depth + 1;
    plan.push_back(std::move(n));
}

void Job::Fail(const std::string& relative, const std::string& id, const std::string& reason) {
    ReportFailure(Visible(Shown(relative)) + ": " + reason);
    account.failed.push_back({relative.empty() ? "." : relative, id, reason});
}

void Job::LeaveOut(const std::string& relative, const std::string& id, const std::string& reason) {
    Err(msg::kLeftOut + Visible(Shown(relative)) + ": " + reason + "\n");
    account.leftOut.push_back({relative, id, reason});
}

// Everything from first to the end of the plan is dropped, so first must be where this folder's
// children began. The zero count keeps a later walk from following indexes that are gone.
void Job::FolderFailed(std::uint32_t folder, std::uint32_t first) {
    plan[folder].failed = true;
    plan.resize(first);
    plan[folder].childCount = 0;
}

bool Job::Decide(std::uint32_t parent, const PlanNode& n, const char* where) {
    switch (FateOf(n)) {
        case Fate::Skip: Skipped(parent, n); return false;
        case Fate::Copy: return true;
        case Fate::Refuse: break;
    }
    Fail(ChildPath(parent, n.name), n.id, Refusal(n, where));
    return false;
}

void Job::Sending(const std::string& name) {
    progress.Update([&](JobState& j) {
        j.current = Visible(name);
        j.transferring = true;
    });
}

Job::Ended Job::FileEnded(std::uint32_t parent, const PlanNode& n, const std::string& id, const Status& status,
                          const std::string& error, const char* lost, const std::string& warning) {
    const auto relative = [&] { return ChildPath(parent, n.name); };
    progress.Update([&](JobState& j) {
        j.transferring = false;
        ++j.filesDone;
        j.bytesDone += status.code == QelMtpStatus_Success ? status.bytes : 0;
    });
    // Both tests are needed: a file that finished just before the flag was raised is still a copy,
    // and a transfer aborted without Ctrl-C is a failure of that file.
    if (g_interrupted && Aborted(status)) {
        Err(msg::kTool + Visible(Shown(relative())) + ": " + msg::kAbortedAfter + std::to_string(status.bytes) +
            msg::kOf + std::to_string(status.size) + msg::kBytes + "; " + lost + "\n");
        account.interrupted = true;
        return Ended::Aborted;
    }
    // The transfer can succeed and error still be set, which also makes the file a failure; the
    // status text wins when both are there.
    if (status.code != QelMtpStatus_Success || !error.empty()) {
        Fail(relative(), id, status.code != QelMtpStatus_Success ? StatusText(status) : error);
        return Ended::Failed;
    }
    ++account.copied;
    if (n.exists) ++account.replaced;
    account.bytes += status.bytes;
    if (!warning.empty()) Warn(relative(), id, warning);
    return Ended::Copied;
}

void Job::Skipped(std::uint32_t parent, const PlanNode& n) {
    ++account.skipped;
    const std::string warning = SkipWarning(n.likeness, n.localSize, n.size);
    if (!warning.empty()) Warn(ChildPath(parent, n.name), n.id, warning);
}

void Job::Warn(const std::string& relative, const std::string& id, const std::string& warning) {
    Err(msg::kWarning + Visible(Shown(relative)) + ": " + warning + "\n");
    account.warnings.push_back({relative, id, warning});
}

// Entries are gathered to update the display once per 256: from zero, a folder of 600 makes two
// updates here, and Listed adds the other 88.
void Job::Seen() {
    if (++unshown_ < 256) return;
    progress.Update([&](JobState& j) { j.entriesListed += unshown_; });
    unshown_ = 0;
}

void Job::Listed() {
    progress.Update([&](JobState& j) {
        ++j.foldersListed;
        j.entriesListed += unshown_;
    });
    unshown_ = 0;
}

std::vector<std::uint32_t> Job::ByName(std::uint32_t first, bool folding) const {
    std::vector<std::uint32_t> order(plan.size() - first);
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = first + k;
    if (folding)
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return FoldCase(plan[a].name) < FoldCase(plan[b].name); });
    else
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return plan[a].name < plan[b].name; });
    return order;
}

void Job::DropClashes(std::uint32_t parent, std::uint32_t first, bool folding, const char* where) {
    const std::vector<std::uint32_t> order = ByName(first, folding);
    auto same = [&](std::uint32_t a, std::uint32_t b) {
        return folding ? FoldCase(plan[a].name) == FoldCase(plan[b].name) : plan[a].name == plan[b].name;
    };
    // Takes one run of equal names per round. With folding, A.txt, a.txt and b give a run of two,
    // where both are left out and neither is preferred, then a run of one, which the inner loop's
    // condition passes over.
    for (std::size_t k = 0; k < order.size();) {
        std::size_t end = k + 1;
        while (end < order.size() && same(order[k], order[end])) ++end;
        for (std::size_t m = k; end - k > 1 && m < end; ++m) {
            PlanNode& n = plan[order[m]];
            // Only marked here, since erasing would shift the indexes in order; Adopt removes the
            // marked nodes.
            n.leftOut = true;
            LeaveOut(ChildPath(parent, n.name), n.id,
                     std::to_string(end - k) + msg::kClash + where + (folding ? msg::kClashCase : ""));
        }
        k = end;
    }
}

void Job::Adopt(std::uint32_t parent, std::uint32_t first) {
    const auto kept = std::stable_partition(plan.begin() + first, plan.end(), [](const PlanNode& n) { return !n.leftOut; });
    plan.erase(kept, plan.end());
    // The whole tail becomes this folder's children: with first at 7, a plan of 10 and one node
    // left out, they are 7 and 8.
    plan[parent].firstChild = first;
    plan[parent].childCount = static_cast<std::uint32_t>(plan.size() - first);
}

std::string Job::Refusal(const PlanNode& n, const char* where) const {
    // Only a download compares times (sizeMatches is set on get -r alone).
    const bool timed = account.download;
    // Under --skip-existing the text names the difference that kept the file from being skipped;
    // without it, the file being there is reason enough.
    return std::string(n.sameSize || !line.skipExisting ? msg::kExists
                       : n.sizeMatches                 ? msg::kExistsOtherTime
                                                       : msg::kExistsOtherSize) +
           where + (timed ? msg::kExistsTimeHint : msg::kExistsHint);
}

std::uint64_t Job::BytesToCopy(std::size_t& files) const {
    std::uint64_t total = 0;
    files = 0;
    for (const PlanNode& n : plan)
        if (!n.folder && Copies(n)) {
            total += n.size;
            ++files;
        }
    return total;
}

void Job::Plan(const char* action, const std::string& relative, const std::string& id, std::uint64_t size) {
    if (line.json) {
        Out("{\"action\":" + JsonString(action) + ",\"path\":" + JsonString(relative.empty() ? "." : relative) +
            ",\"id\":" + (id.empty() ? std::string("null") : JsonString(id)) + ",\"size\":" + std::to_string(size) +
            "}\n");
        return;
    }
    Out(PadRight(action, 8) + PadLeft(HumanSize(size), 10) + "  " + Visible(Shown(relative)) + "\n");
}

void Job::PlanFiles(const char* where) {
    Walk([&](std::uint32_t f) {
        const PlanNode& folder = plan[f];
        // A folder is counted, not listed: a line per folder would make the plan of a deep tree
        // as long as the square of its depth.
        if (!folder.exists) ++account.folders;
        for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
            const PlanNode& n = plan[c];
            if (n.folder) continue;
            const std::string relative = ChildPath(f, n.name);
            switch (FateOf(n)) {
                case Fate::Skip:
                    Skipped(f, n);
                    Plan(msg::kActionSkip, relative, n.id, n.size);
                    break;
                case Fate::Copy:
                    ++account.copied;
                    account.bytes += n.size;
                    if (n.exists) ++account.replaced;
                    Plan(n.exists ? msg::kActionReplace : msg::kActionCopy, relative, n.id, n.size);
                    break;
                case Fate::Refuse:
                    Plan(msg::kExists, relative, n.id, n.size);
                    // Put into the account without Fail, whose message would tell the refusal a
                    // second time beside the plan line.
                    account.failed.push_back({relative, n.id, Refusal(n, where)});
                    break;
            }
        }
        return true;
    });
}

int Job::Report() {
    progress.Finish();
    // Ctrl-C between two files stops the walk without FileEnded seeing an abort, so the flag is
    // read once more before the account is printed.
    if (g_interrupted) account.interrupted = true;
    const double seconds = progress.Seconds();
    Out((line.json ? AccountJson(account, seconds) : ClosingLine(account, seconds)) + "\n");
    return ExitStatus(account);
}

}  // namespace qelmtp
