// get -r: a device folder and everything under it into LOCAL-DIR/NAME. The plan lists every
// folder once before a byte moves; the copy then walks it depth first, each local folder opened
// by handle from its parent's, so that no path is resolved again from the root.
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "get_tree.h"

#include "download.h"
#include "job.h"
#include "messages.h"
#include "names.h"

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

// Local folders held at once, at most: deeper walks close the ones furthest up and open them again
// from their parent should they be needed.
constexpr std::size_t kHeldFolders = 256;
// Levels above the folder being filled that are checked before each move into it.
constexpr std::size_t kCheckedLevels = 16;

// The local side of get -r: the plan's folders below LOCAL-DIR, each opened by handle from its
// parent, one level at a time and through no link. The folders from LOCAL-DIR down to the last one
// opened are held, so that a walk depth first opens each folder once. Once recording, each
// level must stay the folder that was first found or made there: a folder moved, removed or
// replaced meanwhile is refused.
class LocalTree {
public:
    LocalTree(const std::deque<PlanNode>& plan, const LocalFolder& base) : plan_(plan), base_(base) {}
    void Record() { recording_ = true; }

    // The folder of plan entry `index` (null, with the reason, when it cannot be opened); valid
    // until the next call. `create` makes it when missing (its parent is there).
    const LocalFolder* Open(std::uint32_t index, bool create, std::string& error) {
        std::vector<std::uint32_t> chain;  // from `index` up to the first level held
        std::uint32_t i = index;
        bool reachedTop = false;
        while (!Held(i)) {
            chain.push_back(i);
            if (i == 0) {
                reachedTop = true;
                break;
            }
            i = plan_[i].parent;
        }
        held_.resize(reachedTop ? 0 : plan_[i].depth + 1);  // the finished subtrees' folders go
        if (!Reopen(held_.size(), error)) return nullptr;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            held_.push_back({*it, LocalFolder{}});
            if (!OpenLevel(held_.size() - 1, create && *it == index, error)) {
                held_.pop_back();
                return nullptr;
            }
            if (held_.size() > kHeldFolders) held_[held_.size() - 1 - kHeldFolders].folder = LocalFolder{};
        }
        return &held_.back().folder;
    }

    // Whether the folder of `index` (the last opened) is still where the job found it, and the
    // levels above it.
    bool InPlace(std::uint32_t index) {
        if (!Held(index)) return false;
        const std::size_t level = plan_[index].depth;
        for (std::size_t k = level + 1; k-- > 0 && level - k < kCheckedLevels;) {
            const LocalFolder* parent = k == 0 ? &base_ : &held_[k - 1].folder;
            if (!parent->ok()) break;  // closed by the depth: checked when it was opened
            LocalFolder again;
            std::string error;
            if (!parent->OpenChild(NameAt(k), false, again, error) || again.Identity() != held_[k].folder.Identity())
                return false;
        }
        return true;
    }

private:
    struct Level {
        std::uint32_t index;
        LocalFolder folder;
    };

    bool Held(std::uint32_t i) const {
        const std::size_t d = plan_[i].depth;
        return d < held_.size() && held_[d].index == i;
    }
    std::string NameAt(std::size_t level) const {
        const std::string& name = plan_[held_[level].index].name;
        return name.empty() ? "." : name;
    }
    // The levels below `count` whose folder was closed for the depth, opened again.
    bool Reopen(std::size_t count, std::string& error) {
        std::size_t k = count;
        while (k > 0 && !held_[k - 1].folder.ok()) --k;
        for (; k < count; ++k)
            if (!OpenLevel(k, false, error)) return false;
        return true;
    }
    bool OpenLevel(std::size_t level, bool create, std::string& error) {
        const LocalFolder& from = level == 0 ? base_ : held_[level - 1].folder;
        const std::uint32_t index = held_[level].index;
        LocalFolder next;
        if (!from.OpenChild(NameAt(level), create, next, error)) {
            if (recording_ && identities_.count(index) != 0) error = msg::kFolderMoved;
            return false;
        }
        if (recording_) {
            const auto known = identities_.emplace(index, next.Identity());
            if (!known.second && known.first->second != next.Identity()) {
                error = msg::kFolderMoved;
                return false;
            }
        }
        held_[level].folder = std::move(next);
        return true;
    }

    const std::deque<PlanNode>& plan_;
    const LocalFolder& base_;
    bool recording_ = false;
    std::vector<Level> held_;
    std::unordered_map<std::uint32_t, LocalIdentity> identities_;
};

// LOCAL-DIR: an existing directory, or one made in an existing folder; false with the reason told.
bool PrepareLocalRoot(const std::string& arg, bool make, bool& exists) {
    std::error_code ec;
    const fs::path root = PathFromUtf8(arg);
    exists = fs::exists(root, ec);
    if (exists) {
        if (fs::is_directory(root, ec)) return true;
        ReportFailure(Visible(arg) + msg::kIsNotADirectory);
        return false;
    }
    fs::path parent = root.parent_path();
    if (!root.has_filename()) parent = parent.parent_path();  // "dir/": the folder holding dir
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec)) {
        ReportFailure(Visible(arg) + msg::kNoParent + Visible(PathToUtf8(parent)) + msg::kNoParentEnd);
        return false;
    }
    if (!make) return true;
    if (!fs::create_directory(root, ec) && ec) {
        ReportFailure(Visible(arg) + msg::kCannotCreateDirectory + ec.message());
        return false;
    }
    return true;
}

// The plan: every folder listed once, depth first, before any byte moves. Names this system
// cannot hold are left out, and so is what the filters exclude (an excluded folder is not listed).
void ListTree(Job& job, const std::string& rootId, std::size_t nameMax) {
    std::unordered_set<std::string> visited{rootId};
    job.Walk([&](std::uint32_t f) {
        const std::uint32_t first = static_cast<std::uint32_t>(job.plan.size());
        const std::string id = job.plan[f].id;
        const Status s = job.session.ForEachChild(id, [&](ObjectEntry& e) {
            job.Seen();
            // A TAB, CR or LF is a name here like any other (on Windows LocalNameProblem refuses it).
            const std::string problem =
                IsPrivateFolderName(e.name) ? std::string(msg::kGetPrivateName) : LocalNameProblem(e.name, nameMax);
            if (!problem.empty()) {
                job.LeaveOut(job.ChildPath(f, e.name), e.id, problem);
                return;
            }
            if (!job.filter.empty() && !job.Included(job.ChildPath(f, e.name), e.IsFolder())) return;
            if (e.IsFolder() && !visited.insert(e.id).second) {
                job.Fail(job.ChildPath(f, e.name), e.id, msg::kTreeLoop + e.id + msg::kTreeLoopEnd);
                return;
            }
            PlanNode n;
            n.name = std::move(e.name);
            n.id = std::move(e.id);
            n.size = e.size;
            n.modified = e.modified;
            n.folder = e.IsFolder();
            job.Add(f, std::move(n));
        });
        job.Listed();
        if (s.code != QelMtpStatus_Success) {
            job.Fail(job.FolderPath(f), id, msg::kCannotListTheFolder + StatusText(s));
            job.plan[f].failed = true;
            job.plan.resize(first);
            return true;
        }
        job.DropClashes(f, first, kLocalNamesFoldCase, msg::kClashHere);
        job.Adopt(f, first);
        return true;
    });
}

// What is at each entry's place in the destination already.
void FindExisting(Job& job, LocalTree& tree, const LocalFolder& base) {
    const std::string& top = job.plan[0].name;
    job.plan[0].local = top.empty() ? LocalKind::Folder : base.KindOf(top);
    job.plan[0].exists = job.plan[0].local != LocalKind::None;
    job.Walk([&](std::uint32_t f) {
        PlanNode& folder = job.plan[f];
        std::string error;
        const LocalFolder* here = folder.local == LocalKind::Folder ? tree.Open(f, false, error) : nullptr;
        for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
            PlanNode& n = job.plan[c];
            std::uint64_t size = 0;
            std::int64_t modified = 0;
            n.local = here != nullptr ? here->KindOf(n.name, &size, &modified) : LocalKind::None;
            n.exists = n.local != LocalKind::None;
            n.localSize = size;
            n.likeness = CompareFile(size, modified, n.size, n.modified, job.line.sizeOnly);
            n.sizeMatches = n.local == LocalKind::File && n.likeness != Likeness::OtherSize;
            n.sameSize = n.local == LocalKind::File && Skippable(n.likeness);
        }
        return true;
    });
}

// The copy, depth first: each folder made (or entered), then its files.
void CopyTree(Job& job, LocalTree& tree) {
    tree.Record();
    Stagings stagings;
    job.Walk([&](std::uint32_t f) {
        PlanNode& folder = job.plan[f];
        if (folder.failed) return true;
        std::string error;
        const LocalFolder* here = nullptr;
        if (folder.exists && folder.local != LocalKind::Folder) error = msg::kFileInTheWay;
        else if ((here = tree.Open(f, true, error)) != nullptr && stagings.For(*here, error) == nullptr) here = nullptr;
        if (here == nullptr) {
            job.Fail(job.FolderPath(f), folder.id, error);
            folder.failed = true;
            return true;
        }
        if (!folder.exists) ++job.account.folders;
        for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount && !g_interrupted; ++c) {
            PlanNode& n = job.plan[c];
            if (n.folder) continue;
            if (n.local == LocalKind::Folder || n.local == LocalKind::Other) {
                job.Fail(job.ChildPath(f, n.name), n.id, n.local == LocalKind::Folder ? msg::kDirInTheWay : msg::kNotRegularLeft);
                continue;
            }
            if (job.Skips(n)) {
                job.Skipped(f, n);
                continue;
            }
            if (!job.Copies(n)) {
                job.Fail(job.ChildPath(f, n.name), n.id, job.Refusal(n, ""));
                continue;
            }
            Staging* staging = stagings.For(*here, error);
            if (staging == nullptr) {
                job.Fail(job.ChildPath(f, n.name), n.id, error);
                continue;
            }
            job.progress.Update([&](JobState& j) {
                j.current = Visible(n.name);
                j.transferring = true;
            });
            const DownloadResult r =
                DownloadInto(job.session.api(), n.id, *staging, *here, n.name, n.exists, n.modified,
                             [&] { return tree.InPlace(f); });
            const std::size_t copied = job.account.copied;
            if (!job.FileEnded(f, n.name, n.id, r.status, r.localError, msg::kLostNotWritten, r.warning)) return false;
            if (n.exists && job.account.copied > copied) ++job.account.replaced;
        }
        return true;
    });
}

}  // namespace

int CopyFromDevice(Session& session, const CommandLine& line) {
    if (line.args.size() != 2) {
        Err(msg::kUsageGetTree);
        return kExitUsage;
    }
    if (!session.EnsureOpen()) return kExitError;
    Target root;
    if (!session.Resolve(line.args[0], root)) return kExitError;
    if (root.byPath && !root.entry.IsFolder()) {
        ReportFailure(Visible(line.args[0]) + msg::kGetTreeOfFile);
        return kExitError;
    }
    bool rootExists = false;
    if (!PrepareLocalRoot(line.args[1], false, rootExists)) return kExitError;
    const std::size_t nameMax = LocalNameMax(rootExists ? PathFromUtf8(line.args[1]) : PathFromUtf8(line.args[1]).parent_path());
    Job job(session, line, true);
    PlanNode top;
    top.folder = true;
    top.id = root.id;
    if (root.byPath && !root.entry.name.empty()) {
        const std::string problem = LocalNameProblem(root.entry.name, nameMax);
        if (!problem.empty()) {
            ReportFailure(Visible(line.args[0]) + ": " + problem + msg::kCopyFoldersOneByOne);
            return kExitError;
        }
        top.name = root.entry.name;
    }
    job.plan.push_back(top);

    job.progress.Update([](JobState& j) { j.listing = true; });
    job.progress.Start();
    ListTree(job, root.id, nameMax);
    // The destination: LOCAL-DIR (made now when missing, in its existing parent), and below it
    // every folder by handle. A dry run makes nothing and reads what is there.
    LocalFolder base;
    std::string error;
    if (!g_interrupted && (rootExists || !line.dryRun)) {
        if (!PrepareLocalRoot(line.args[1], !line.dryRun, rootExists) || !base.OpenNamed(PathFromUtf8(line.args[1]), error)) {
            job.progress.Finish();
            if (!error.empty()) ReportFailure(Visible(line.args[1]) + ": " + error);
            return kExitError;
        }
    }
    LocalTree tree(job.plan, base);
    if (base.ok()) FindExisting(job, tree, base);
    if (line.dryRun) {
        job.progress.Finish();
        // A real run first removes the private folders that ended runs left where it downloads.
        std::string unused;
        const LocalFolder* top = base.ok() && job.plan[0].local == LocalKind::Folder ? tree.Open(0, false, unused) : nullptr;
        for (const std::string& name : top != nullptr ? RemoveLeftovers(*top, false) : std::vector<std::string>{}) {
            job.Plan(msg::kActionRecover, name, "", 0);
            job.account.recovered.push_back({name, "", msg::kDeadStaging});
        }
        job.PlanFiles("");
        return job.Close();
    }
    std::size_t files = 0;
    const std::uint64_t total = job.BytesToCopy(files);
    job.progress.EndListing(files, total);
    CopyTree(job, tree);
    return job.Close();
}

}  // namespace qelmtp
