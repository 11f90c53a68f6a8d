// put -r: a local directory and everything under it into a device folder. The plan reads the
// local tree and lists the device folders that are there already, each once, depth first; the
// copy then makes the missing folders (one listing of a parent gives their IDs) and uploads.
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "put_tree.h"

#include "copy_phases.h"
#include "edits.h"
#include "job.h"
#include "messages.h"
#include "names.h"
#include "replace.h"

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

bool TooLong(const std::error_code& ec) { return ec == std::errc::filename_too_long; }

// put -r's steps of the phases. Each device folder is matched as the plan reaches it: the
// listing may leave children out, which Adopt drops while they are still the plan's last entries.
class PutTree final : public CopyDirection {
public:
    static constexpr bool kDownload = false;
    explicit PutTree(Job& job) : CopyDirection(job, msg::kUsagePutTree, true, msg::kClashOnTheDevice, msg::kOnTheDevice) {}

    bool CheckRoot(PlanNode& root) override;
    std::optional<Failure> MatchRoot(PlanNode& root) override;
    bool ListSource(std::uint32_t folder) override;
    void MatchFolder(std::uint32_t folder, std::uint32_t first) override;
    Step CreateFolders(std::uint32_t folder) override;
    bool TransferFile(std::uint32_t folder, std::uint32_t file) override;
    void FolderDone(std::uint32_t folder) override;

private:
    fs::path LocalPath(const std::string& relative) const {
        return relative.empty() ? localRoot_ : localRoot_ / PathFromUtf8(relative);
    }
    void Take(std::uint32_t folder, const fs::directory_entry& entry);
    void MatchDevice(std::uint32_t folder, std::uint32_t first);
    void Match(std::uint32_t folder, PlanNode& child, const ObjectEntry& e);
    void Settle(std::uint32_t folder, const std::vector<std::uint32_t>& byName, Leftovers& leftovers);
    PlanNode* Child(const std::vector<std::uint32_t>& byName, const std::string& name);
    bool CreateRoot();
    Status CreateFolder(const std::string& parentId, const std::string& name);
    std::size_t MakeSubfolders(std::uint32_t folder);
    void FindSubfolders(std::uint32_t folder);
    Status FindIds(std::uint32_t folder, const std::map<std::string, std::uint32_t>& wanted, bool folders,
                   std::map<std::uint32_t, std::size_t>& seen);

    fs::path localRoot_;  // LOCAL-DIR, absolute
    Target parent_;       // PARENT
    std::map<std::uint32_t, std::set<std::string>> taken_;  // the names of our form, in the folders that have any
    std::vector<std::uint32_t> uploaded_;  // the folder's new files, to be found in its listing
};

// LOCAL-DIR (a directory whose name the device can take) and PARENT (a folder).
bool PutTree::CheckRoot(PlanNode& root) {
    const std::string& localArg = job.line.args[1];
    std::error_code ec;
    localRoot_ = fs::absolute(PathFromUtf8(localArg), ec).lexically_normal();
    if (!localRoot_.has_filename() && localRoot_ != localRoot_.root_path()) localRoot_ = localRoot_.parent_path();
    if (!fs::is_directory(localRoot_, ec)) {
        ReportFailure(Visible(localArg) + msg::kPutTreeOfFile);
        return false;
    }
    root.name = PathToUtf8(localRoot_.filename());
    if (root.name.empty() || root.name == "." || root.name == ".." || !DeviceNameProblem(root.name).empty()) {
        ReportFailure(Visible(localArg) + msg::kNoDeviceName);
        return false;
    }
    if (!job.session.EnsureOpen() || !job.session.Resolve(job.line.args[0], parent_)) return false;
    if (parent_.byPath && !parent_.entry.IsFolder()) {
        ReportFailure(Visible(job.line.args[0]) + msg::kParentIsFile);
        return false;
    }
    return true;
}

// The root's place in PARENT: entered when a folder of that name is there. Another object of the
// name, two of them, or one of the name but for case end the job.
std::optional<Failure> PutTree::MatchRoot(PlanNode& root) {
    bool clash = false, notFolder = false;
    std::size_t sameName = 0;
    const Status s = job.session.ForEachChild(parent_.id, [&](ObjectEntry& e) {
        if (e.name == root.name) {
            ++sameName;
            root.exists = true;
            root.id = e.id;
            notFolder = !e.IsFolder();
        } else if (FoldCase(e.name) == FoldCase(root.name)) {
            clash = true;
            root.id = e.id;
        }
    });
    job.Listed();
    if (s.code != QelMtpStatus_Success) return Failure{ErrorText(s, "GetObjectDetails"), true, s.hresult};
    if (sameName <= 1 && !notFolder && (!clash || root.exists)) return std::nullopt;
    const std::string& parentArg = job.line.args[0];
    return Failure{Visible(root.name) + ": " +
                   (sameName > 1 ? std::to_string(sameName) + msg::kObjectsOfThatName + Visible(parentArg)
                    : notFolder  ? msg::kFileOfThatName + Visible(parentArg)
                                 : msg::kFoldersObject + Visible(root.id) + msg::kNameButForCase)};
}

// One local directory's entries for the plan.
bool PutTree::ListSource(std::uint32_t f) {
    const std::string base = job.FolderPath(f);
    std::error_code ec;
    fs::directory_iterator it(LocalPath(base), ec), end;
    if (ec) {
        if (TooLong(ec)) job.LeaveOut(base, "", msg::kPathTooLong);
        else job.Fail(base, "", msg::kCannotReadDir + ec.message());
        return false;
    }
    for (; it != end; it.increment(ec)) Take(f, *it);
    if (ec) job.Fail(base, "", msg::kCannotReadWholeDir + ec.message());
    return true;
}

// One local entry for the plan, unless the device cannot take its name, it is neither a file nor
// a directory (a link to a directory may loop), or the filters exclude it.
void PutTree::Take(std::uint32_t f, const fs::directory_entry& entry) {
    job.Seen();
    const std::string name = PathToUtf8(entry.path().filename());
    const std::string relative = job.ChildPath(f, name);
    const std::string problem = IsPrivateFolderName(name) ? std::string(msg::kPutPrivateName) : DeviceNameProblem(name);
    if (!problem.empty()) {
        job.LeaveOut(relative, "", problem);
        return;
    }
    std::error_code sec;
    const fs::file_status link = entry.symlink_status(sec);
    const fs::file_status st = entry.status(sec);
    if (TooLong(sec)) {
        job.LeaveOut(relative, "", msg::kPathTooLong);
        return;
    }
    PlanNode n;
    n.name = name;
    n.folder = fs::is_directory(st);
    if (n.folder && fs::is_symlink(link)) {
        job.Fail(relative, "", msg::kDirLink);
        return;
    }
    if (!n.folder && !fs::is_regular_file(st)) {
        job.Fail(relative, "", msg::kNotFileOrDir);
        return;
    }
    if (!n.folder) n.size = entry.file_size(sec);
    if (!job.filter.empty() && !job.Included(relative, n.folder)) return;
    job.Add(f, std::move(n));
}

// The folder on the device, when it is there, as the plan reaches it.
void PutTree::MatchFolder(std::uint32_t f, std::uint32_t first) {
    if (job.plan[f].exists) MatchDevice(f, first);
    else job.Listed();
}

// What the device folder of `f` holds already: the same name is that object, the same but for
// case a clash. Replaces that did not end there are settled first (a dry run tells them).
void PutTree::MatchDevice(std::uint32_t f, std::uint32_t first) {
    const std::vector<std::uint32_t> byName = job.ByName(first, true);
    Leftovers leftovers;
    const Status s = job.session.ForEachChild(job.plan[f].id, [&](ObjectEntry& e) {
        leftovers.Note(e);
        if (PlanNode* const child = Child(byName, e.name)) Match(f, *child, e);
    });
    job.Listed();
    if (s.code != QelMtpStatus_Success) {
        job.Fail(job.FolderPath(f), job.plan[f].id, msg::kCannotListDevice + StatusText(s));
        job.FolderFailed(f, first);
        return;
    }
    if (leftovers.Any()) Settle(f, byName, leftovers);
    job.Adopt(f, first);
}

// A device entry named like plan entry `c`: that object, or a clash that leaves `c` out.
void PutTree::Match(std::uint32_t f, PlanNode& c, const ObjectEntry& e) {
    if (c.name == e.name && c.folder == e.IsFolder() && !c.exists) {
        c.exists = true;
        c.id = e.id;
        c.sameSize = !c.folder && e.size == c.size;
        return;
    }
    if (!c.leftOut)
        job.LeaveOut(job.ChildPath(f, c.name), e.id,
                     c.name != e.name ? msg::kDeviceHas + Visible(e.name) + msg::kId + Visible(e.id) + msg::kDeviceCase
                     : c.exists       ? msg::kDeviceTwice
                                      : std::string(msg::kDeviceHasA) + (e.IsFolder() ? msg::kKindFolder : msg::kKindFile) +
                                      msg::kDeviceKind + Visible(e.id) + ")");
    c.leftOut = true;
}

// The folder's replaces that did not end, settled (or, in a dry run, told); a file whose object
// the settling changed is matched again.
void PutTree::Settle(std::uint32_t f, const std::vector<std::uint32_t>& byName, Leftovers& leftovers) {
    const auto changed = leftovers.Settle(
        job.session, job.plan[f].id,
        [&](const std::string& name, const std::string& text, bool failed) {
            const std::string relative = job.ChildPath(f, name);
            if (failed) job.Fail(relative, "", text);
            else if (job.line.dryRun) job.Plan(msg::kActionRecover, relative, "", 0);
            else Err(msg::kTool + Visible(job.Shown(relative)) + ": " + text + "\n");
            if (!failed) job.account.recovered.push_back({relative, "", text});
        },
        !job.line.dryRun);
    for (const auto& [name, now] : changed) {
        PlanNode* const c = Child(byName, name);
        if (c == nullptr || c->name != name || c->folder || c->leftOut) continue;
        c->exists = true;
        c->id = now.entry.id;
        c->sameSize = now.entry.size == c->size;
    }
    if (!leftovers.Taken().empty()) taken_[f] = leftovers.Taken();
}

// The child of that name but for case, among the children in `byName` (ordered by ByName).
PlanNode* PutTree::Child(const std::vector<std::uint32_t>& byName, const std::string& name) {
    const std::string key = FoldCase(name);
    const auto found = std::lower_bound(byName.begin(), byName.end(), key, [&](std::uint32_t c, const std::string& k) {
        return FoldCase(job.plan[c].name) < k;
    });
    return found == byName.end() || FoldCase(job.plan[*found].name) != key ? nullptr : &job.plan[*found];
}

// The folder's missing subfolders made (the root itself first, when it is missing), then one
// listing gives their IDs: CreateFolder hands out none.
Step PutTree::CreateFolders(std::uint32_t f) {
    if (f == 0 && !job.plan[0].exists && !CreateRoot()) return Step::End;
    const PlanNode& folder = job.plan[f];
    if (folder.failed || folder.id.empty()) return Step::Pass;
    const std::size_t made = MakeSubfolders(f);
    job.account.folders += made;
    if (made > 0) FindSubfolders(f);
    return Step::Go;
}

// The root in PARENT; false when it cannot be made or found, which ends the job.
bool PutTree::CreateRoot() {
    PlanNode& root = job.plan[0];
    const Status s = CreateFolder(parent_.id, root.name);
    if (s.code != QelMtpStatus_Success) {
        job.Fail(job.FolderPath(0), "", msg::kCannotCreateFolder + StatusText(s));
        return false;
    }
    root.id = FindCreated(job.session, parent_.id, root.name);
    if (root.id.empty()) {
        job.Fail(job.FolderPath(0), "", msg::kNoRootId + Visible(job.line.args[0]));
        return false;
    }
    root.exists = true;
    ++job.account.folders;
    return true;
}

Status PutTree::CreateFolder(const std::string& parentId, const std::string& name) {
    const Api& api = job.session.api();
    const WString wideParent = Wide(parentId);
    const WString wideName = Wide(name);
    return CallApi(api, [&] { api.CreateFolder(wideParent.c_str(), wideName.c_str()); });
}

// The subfolders of `f` that are not on the device; how many were made.
std::size_t PutTree::MakeSubfolders(std::uint32_t f) {
    const PlanNode& folder = job.plan[f];
    std::size_t made = 0;
    for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
        PlanNode& child = job.plan[c];
        if (!child.folder || child.exists) continue;
        const Status s = CreateFolder(folder.id, child.name);
        if (s.code == QelMtpStatus_Success) {
            ++made;
            continue;
        }
        job.Fail(job.ChildPath(f, child.name), "", msg::kCannotCreateFolder + StatusText(s));
        child.failed = true;
    }
    return made;
}

// The IDs of the subfolders just made, from one listing; one it does not show once is left out.
void PutTree::FindSubfolders(std::uint32_t f) {
    const PlanNode& folder = job.plan[f];
    std::map<std::string, std::uint32_t> wanted;
    std::map<std::uint32_t, std::size_t> seen;
    for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c)
        if (job.plan[c].folder && !job.plan[c].exists && !job.plan[c].failed) wanted[job.plan[c].name] = c;
    FindIds(f, wanted, true, seen);
    for (const auto& [name, c] : wanted) {
        if (seen[c] == 1) continue;
        job.Fail(job.ChildPath(f, name), "", msg::kNoFolderId);
        job.plan[c].failed = true;
    }
}

// One listing of folder `f`: the ID of each entry of `wanted` (folders or files, by name), and
// how many times its name was seen.
Status PutTree::FindIds(std::uint32_t f, const std::map<std::string, std::uint32_t>& wanted, bool folders,
                        std::map<std::uint32_t, std::size_t>& seen) {
    return job.session.ForEachChild(job.plan[f].id, [&](ObjectEntry& e) {
        const auto w = wanted.find(e.name);
        if (w == wanted.end() || e.IsFolder() != folders) return;
        job.plan[w->second].id = e.id;
        ++seen[w->second];
    });
}

// One upload into the folder the walk is in (a replace when the file is there); after Ctrl-C
// none starts.
bool PutTree::TransferFile(std::uint32_t f, std::uint32_t c) {
    if (g_interrupted) return false;
    const PlanNode& child = job.plan[c];
    const std::string relative = job.ChildPath(f, child.name);
    const fs::path local = LocalPath(relative);
    if (local.native().size() >= kLocalPathMax) {
        job.LeaveOut(relative, "", msg::kPathTooLong);
        return true;
    }
    job.Sending(child.name);
    const auto ours = taken_.find(f);
    const UploadResult r =
        UploadOne(job.session, job.plan[f].id, PathToUtf8(local), child.name, child.exists ? child.id : "",
                  ours == taken_.end() ? std::set<std::string>{} : ours->second, false);
    const Job::Ended ended = job.FileEnded(f, child, r.id, r.status, r.error, msg::kLostNotCommitted);
    if (ended == Job::Ended::Copied && !child.exists) uploaded_.push_back(c);
    return ended != Job::Ended::Aborted;
}

// The folder's new files as the device shows them: one listing after its uploads gives their
// IDs; a file it does not show under the name asked for is told.
void PutTree::FolderDone(std::uint32_t f) {
    if (uploaded_.empty()) return;
    std::map<std::string, std::uint32_t> wanted;
    std::map<std::uint32_t, std::size_t> seen;
    for (const std::uint32_t c : uploaded_) wanted[job.plan[c].name] = c;
    const Status s = FindIds(f, wanted, false, seen);
    for (const std::uint32_t c : uploaded_) {
        PlanNode& n = job.plan[c];
        if (s.code == QelMtpStatus_Success && seen[c] == 1) continue;
        n.id.clear();
        job.Warn(job.ChildPath(f, n.name), "",
                 s.code == QelMtpStatus_Success ? std::string(msg::kNotShown)
                                                : msg::kDeviceNameUntold + std::string(msg::kCannotListDevice) + StatusText(s));
    }
    uploaded_.clear();
}

}  // namespace

int CopyToDevice(Session& session, const CommandLine& line) { return RunCopy<PutTree>(session, line); }

}  // namespace qelmtp
