// A recursive copy's job, whichever way it goes: its plan (every entry of the source, parents
// before children, the children of one folder together), the walk over it depth first with the
// path of the folder being worked on built one level at a time, the filters, the names left out,
// and its account (closing line, --json, exit status; for a dry run, the plan itself).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "account.h"
#include "download.h"
#include "filter.h"
#include "host_platform.h"
#include "progress.h"
#include "session.h"

namespace qelmtp {

struct PlanNode {
    std::string name;
    std::string id;  // the device object: the source of get -r; on put -r the existing one, or the one made
    std::uint64_t size = 0;
    std::uint32_t parent = 0;
    std::uint32_t firstChild = 0, childCount = 0;  // folders
    std::uint32_t depth = 0;    // levels below the job's root
    std::uint32_t pathEnd = 0;  // folders: where their path ends in the walk's path, once entered
    bool folder = false;
    bool exists = false;  // on the destination side
    LocalKind local = LocalKind::None;  // get -r: what is at its place in the destination
    bool sameSize = false;     // a file that exists there with this size (get -r: and this date, to the second)
    bool sizeMatches = false;  // get -r: the size alone matches (for the report of a differing file)
    Likeness likeness = Likeness::Same;  // get -r: how the local file stands to it
    std::uint64_t localSize = 0;         // get -r: the local file's size
    std::int64_t modified = kNoDate;  // get -r: the device's date of the object
    bool failed = false;    // a folder that could not be made or entered: its children go with it
    bool leftOut = false;   // found unfit while the plan is made; dropped before it is used
};

struct Job {
    Session& session;
    const CommandLine& line;
    std::deque<PlanNode> plan;  // a deque: growing it never holds two copies
    Account account;
    Filter filter;
    ProgressBar progress;
    Job(Session& s, const CommandLine& l, bool download);

    // The path below the copied folder of the folder the walk is in, "/"-separated ("" for the
    // root); valid for that folder and the folders above it.
    std::string FolderPath(std::uint32_t folder) const { return here_.substr(0, plan[folder].pathEnd); }
    std::string ChildPath(std::uint32_t parent, const std::string& name) const;
    // The same with the copied folder's own name in front, for messages.
    std::string Shown(const std::string& relative) const;

    // Visits the folders of the plan depth first, each after its parent, with FolderPath set;
    // `visit` may add the folder's children to the plan (Adopt), which are visited next. False
    // from `visit` ends the walk.
    void Walk(const std::function<bool(std::uint32_t folder)>& visit);

    // Whether the filters let an entry take part (by its path below the copied folder).
    bool Included(const std::string& relative, bool folder) const { return filter.Includes(relative, folder); }
    // A child of `parent` for the plan, after the name checks: `problem` leaves it out.
    void Add(std::uint32_t parent, PlanNode n);

    void Fail(const std::string& relative, const std::string& id, const std::string& reason);
    void LeaveOut(const std::string& relative, const std::string& id, const std::string& reason);
    // A folder whose listing failed (told already): it fails, and what was read of its children
    // at plan[first...] goes.
    void FolderFailed(std::uint32_t folder, std::uint32_t first);

    // The decision on file `n` of folder `parent`, the same both ways: skipped (counted, its
    // warning told), refused (told; `where` ends the refusal), or to be copied (true).
    bool Decide(std::uint32_t parent, const PlanNode& n, const char* where);
    // The display shows `name` as the file being copied.
    void Sending(const std::string& name);
    // One file's transfer has ended: the display's counts and the job's account of it (a file
    // that was there counted as replaced). Aborted when Ctrl-C stopped it, which ends the job;
    // `lost` says what became of the partial copy. `warning`: the file was kept with a size other
    // than the announced one. `id`: the device object (on put -r the new one, when known).
    enum class Ended { Copied, Failed, Aborted };
    Ended FileEnded(std::uint32_t parent, const PlanNode& n, const std::string& id, const Status& status,
                    const std::string& error, const char* lost, const std::string& warning = "");

    // A file left as it is by --skip-existing: counted, and its warning given when there is one.
    void Skipped(std::uint32_t parent, const PlanNode& n);
    void Warn(const std::string& relative, const std::string& id, const std::string& warning);

    // The listing counter: entries as they are read (a big folder moves it too), folders when done.
    void Seen();
    void Listed();

    // Siblings at plan[first...] whose names are the same, or the same but for case where
    // `folding`: each one is left out.
    void DropClashes(std::uint32_t parent, std::uint32_t first, bool folding, const char* where);
    // Drops what was left out among the children at plan[first...] and makes them the folder's.
    void Adopt(std::uint32_t parent, std::uint32_t first);
    // The children at plan[first...] in the order of their names as compared (folded to upper
    // case where `folding`), so that equal names stand together.
    std::vector<std::uint32_t> ByName(std::uint32_t first, bool folding) const;

    // What becomes of a file: skipped, copied (replacing the one that is there), or refused. A
    // real run (Decide) and a dry run (PlanFiles) both take it from here.
    enum class Fate { Skip, Copy, Refuse };
    Fate FateOf(const PlanNode& n) const { return Skips(n) ? Fate::Skip : Copies(n) ? Fate::Copy : Fate::Refuse; }
    bool Copies(const PlanNode& n) const { return !n.exists || (!Skips(n) && line.overwrite); }
    bool Skips(const PlanNode& n) const { return n.exists && n.sameSize && line.skipExisting; }
    // A file that is there and neither skipped nor replaced: the refusal's text.
    std::string Refusal(const PlanNode& n, const char* where) const;
    // Every file the job copies: its count and bytes.
    std::uint64_t BytesToCopy(std::size_t& files) const;

    // A dry run: what a real run would do with one entry, as a line (or a JSON object).
    void Plan(const char* action, const std::string& relative, const std::string& id, std::uint64_t size);
    // A dry run's account of the plan: each file copied, replaced, skipped or refused, as a real
    // run would, and nothing written.
    void PlanFiles(const char* where);

    // The report: the closing line or the --json summary; the exit status.
    int Report();

private:
    std::string here_;  // the walk's path
    std::size_t unshown_ = 0;
};

}  // namespace qelmtp
