// get -r: a device folder and everything under it into LOCAL-DIR/NAME. The plan lists every
// folder once before a byte moves; the copy then walks it depth first, each local folder opened
// by handle from its parent's, so that no path is resolved again from the root.
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "get_tree.h"

#include "copy_phases.h"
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

// get -r's steps of the phases. The plan lists the whole device tree before LOCAL-DIR is made;
// the destination is then matched folder by folder, through held local folders.
class GetTree final : public CopyDirection {
public:
    static constexpr bool kDownload = true;
    explicit GetTree(Job& job)
        : CopyDirection(job, msg::kUsageGetTree, kLocalNamesFoldCase, msg::kClashHere, ""), tree_(job.plan, base_) {}

    bool CheckRoot(PlanNode& root) override;
    bool ListSource(std::uint32_t folder) override;
    std::optional<Failure> MatchDestination() override;
    void DryRunExtras() override;
    Step CreateFolders(std::uint32_t folder) override;
    Step Admit(std::uint32_t folder, const PlanNode& file) override;
    bool TransferFile(std::uint32_t folder, std::uint32_t file) override;

private:
    void Take(std::uint32_t folder, ObjectEntry& e);
    void MatchFiles(std::uint32_t folder);

    bool rootExists_ = false;  // LOCAL-DIR
    std::size_t nameMax_ = 0;  // the longest name LOCAL-DIR's file system holds
    std::unordered_set<std::string> visited_;  // the folders listed, by ID: a tree that loops is caught
    // Declared in the reverse of their release: the private folders go first, LOCAL-DIR last.
    LocalFolder base_;  // LOCAL-DIR, once it is there
    LocalTree tree_;
    Stagings stagings_;
    const LocalFolder* here_ = nullptr;  // the folder the transfer is in
};

// The device folder (by path: a folder, whose name LOCAL-DIR can hold) and LOCAL-DIR (a directory,
// or missing in an existing one).
bool GetTree::CheckRoot(PlanNode& root) {
    const std::string& folderArg = job.line.args[0];
    Target target;
    if (!job.session.EnsureOpen() || !job.session.Resolve(folderArg, target)) return false;
    if (target.byPath && !target.entry.IsFolder()) {
        ReportFailure(Visible(folderArg) + msg::kGetTreeOfFile);
        return false;
    }
    if (!PrepareLocalRoot(job.line.args[1], false, rootExists_)) return false;
    const fs::path local = PathFromUtf8(job.line.args[1]);
    nameMax_ = LocalNameMax(rootExists_ ? local : local.parent_path());
    root.id = target.id;
    visited_.insert(target.id);
    if (!target.byPath || target.entry.name.empty()) return true;
    const std::string problem = LocalNameProblem(target.entry.name, nameMax_);
    if (!problem.empty()) {
        ReportFailure(Visible(folderArg) + ": " + problem + msg::kCopyFoldersOneByOne);
        return false;
    }
    root.name = target.entry.name;
    return true;
}

// The device folder's listing, each folder once.
bool GetTree::ListSource(std::uint32_t f) {
    const std::string id = job.plan[f].id;
    const Status s = job.session.ForEachChild(id, [&](ObjectEntry& e) { Take(f, e); });
    job.Listed();
    if (s.code == QelMtpStatus_Success) return true;
    job.Fail(job.FolderPath(f), id, msg::kCannotListTheFolder + StatusText(s));
    return false;
}

// One listed child for the plan: names this system cannot hold are left out, and so is what the
// filters exclude (an excluded folder is not listed).
void GetTree::Take(std::uint32_t f, ObjectEntry& e) {
    job.Seen();
    // A TAB, CR or LF is a name here like any other (on Windows LocalNameProblem refuses it).
    const std::string problem =
        IsPrivateFolderName(e.name) ? std::string(msg::kGetPrivateName) : LocalNameProblem(e.name, nameMax_);
    if (!problem.empty()) {
        job.LeaveOut(job.ChildPath(f, e.name), e.id, problem);
        return;
    }
    if (!job.filter.empty() && !job.Included(job.ChildPath(f, e.name), e.IsFolder())) return;
    if (e.IsFolder() && !visited_.insert(e.id).second) {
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
}

// LOCAL-DIR (made now when missing, in its existing parent), then what is at each entry's place
// below it. A dry run makes nothing and reads what is there.
std::optional<Failure> GetTree::MatchDestination() {
    const std::string& localArg = job.line.args[1];
    std::string error;
    if (!g_interrupted && (rootExists_ || !job.line.dryRun) &&
        (!PrepareLocalRoot(localArg, !job.line.dryRun, rootExists_) || !base_.OpenNamed(PathFromUtf8(localArg), error)))
        return Failure{error.empty() ? "" : Visible(localArg) + ": " + error};
    if (!base_.ok()) return std::nullopt;
    const std::string& top = job.plan[0].name;
    job.plan[0].local = top.empty() ? LocalKind::Folder : base_.KindOf(top);
    job.plan[0].exists = job.plan[0].local != LocalKind::None;
    job.Walk([&](std::uint32_t f) {
        MatchFiles(f);
        return true;
    });
    return std::nullopt;
}

// What is at the place of each child of `f` in the destination, and how a file there compares.
void GetTree::MatchFiles(std::uint32_t f) {
    const PlanNode& folder = job.plan[f];
    std::string error;
    const LocalFolder* here = folder.local == LocalKind::Folder ? tree_.Open(f, false, error) : nullptr;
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
}

// A real run first removes the private folders that ended runs left where it downloads.
void GetTree::DryRunExtras() {
    std::string unused;
    const LocalFolder* top = base_.ok() && job.plan[0].local == LocalKind::Folder ? tree_.Open(0, false, unused) : nullptr;
    if (top == nullptr) return;
    for (const std::string& name : RemoveLeftovers(*top, false)) {
        job.Plan(msg::kActionRecover, name, "", 0);
        job.account.recovered.push_back({name, "", msg::kDeadStaging});
    }
}

// The folder itself, made or entered as the walk reaches it, with the private folder of its
// mount; from the root on, each level must stay the folder first found or made there.
Step GetTree::CreateFolders(std::uint32_t f) {
    if (f == 0) tree_.Record();
    PlanNode& folder = job.plan[f];
    if (folder.failed) return Step::Pass;
    std::string error;
    here_ = nullptr;
    if (folder.exists && folder.local != LocalKind::Folder) error = msg::kFileInTheWay;
    else if ((here_ = tree_.Open(f, true, error)) != nullptr && stagings_.For(*here_, error) == nullptr) here_ = nullptr;
    if (here_ == nullptr) {
        job.Fail(job.FolderPath(f), folder.id, error);
        folder.failed = true;
        return Step::Pass;
    }
    if (!folder.exists) ++job.account.folders;
    return Step::Go;
}

// A directory or anything but a regular file at the file's place is refused; after Ctrl-C
// nothing more is decided.
Step GetTree::Admit(std::uint32_t f, const PlanNode& n) {
    if (g_interrupted) return Step::End;
    if (n.local != LocalKind::Folder && n.local != LocalKind::Other) return Step::Go;
    job.Fail(job.ChildPath(f, n.name), n.id, n.local == LocalKind::Folder ? msg::kDirInTheWay : msg::kNotRegularLeft);
    return Step::Pass;
}

// One download, through the private folder, into the folder the walk is in.
bool GetTree::TransferFile(std::uint32_t f, std::uint32_t c) {
    const PlanNode& n = job.plan[c];
    std::string error;
    Staging* staging = stagings_.For(*here_, error);
    if (staging == nullptr) {
        job.Fail(job.ChildPath(f, n.name), n.id, error);
        return true;
    }
    job.Sending(n.name);
    const DownloadResult r = DownloadInto(job.session.api(), n.id, *staging, *here_, n.name, n.exists, n.modified,
                                          [&] { return tree_.InPlace(f); });
    return job.FileEnded(f, n, n.id, r.status, r.localError, msg::kLostNotWritten, r.warning) != Job::Ended::Aborted;
}

}  // namespace

int CopyFromDevice(Session& session, const CommandLine& line) { return RunCopy<GetTree>(session, line); }

}  // namespace qelmtp
