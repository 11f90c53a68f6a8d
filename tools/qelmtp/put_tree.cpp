// put -r: a local directory and everything under it into a device folder. The plan reads the
// local tree and lists the device folders that are there already, each once, depth first; the
// copy then makes the missing folders (one listing of a parent gives their IDs) and uploads.
#include <filesystem>
#include <map>

#include "put_tree.h"

#include "edits.h"
#include "job.h"
#include "messages.h"
#include "names.h"
#include "replace.h"

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

bool TooLong(const std::error_code& ec) { return ec == std::errc::filename_too_long; }

struct PutTree {
    Job& job;
    const fs::path& localRoot;
    std::map<std::uint32_t, std::set<std::string>> taken;  // the names of our form, in the folders that have any

    fs::path LocalPath(const std::string& relative) const {
        return relative.empty() ? localRoot : localRoot / PathFromUtf8(relative);
    }

    // One local directory's entries for the plan.
    bool ReadLocal(std::uint32_t f) {
        const std::string base = job.FolderPath(f);
        std::error_code ec;
        fs::directory_iterator it(LocalPath(base), ec), end;
        if (ec) {
            if (TooLong(ec)) job.LeaveOut(base, "", msg::kPathTooLong);
            else job.Fail(base, "", msg::kCannotReadDir + ec.message());
            job.plan[f].failed = true;
            return false;
        }
        for (; it != end; it.increment(ec)) {
            job.Seen();
            const std::string name = PathToUtf8(it->path().filename());
            const std::string relative = job.ChildPath(f, name);
            const std::string problem = IsPrivateFolderName(name) ? std::string(msg::kPutPrivateName) : DeviceNameProblem(name);
            if (!problem.empty()) {
                job.LeaveOut(relative, "", problem);
                continue;
            }
            std::error_code sec;
            const fs::file_status link = it->symlink_status(sec);
            const fs::file_status st = it->status(sec);
            if (TooLong(sec)) {
                job.LeaveOut(relative, "", msg::kPathTooLong);
                continue;
            }
            PlanNode n;
            n.name = name;
            if (fs::is_directory(st)) {
                if (fs::is_symlink(link)) {
                    job.Fail(relative, "", msg::kDirLink);
                    continue;
                }
                n.folder = true;
            } else if (fs::is_regular_file(st)) {
                n.size = it->file_size(sec);
            } else {
                job.Fail(relative, "", msg::kNotFileOrDir);
                continue;
            }
            if (!job.filter.empty() && !job.Included(relative, n.folder)) continue;
            job.Add(f, std::move(n));
        }
        if (ec) job.Fail(base, "", msg::kCannotReadWholeDir + ec.message());
        return true;
    }

    // What the device folder of `f` holds already: the same name is that object, the same but
    // for case a clash. Replaces that did not end there are settled first (a dry run tells them).
    void ListDevice(std::uint32_t f, std::uint32_t first) {
        const std::string base = job.FolderPath(f);
        const std::vector<std::uint32_t> order = job.ByName(first, true);
        const auto child = [&](const std::string& name) -> PlanNode* {
            const std::string key = FoldCase(name);
            const auto found = std::lower_bound(order.begin(), order.end(), key, [&](std::uint32_t c, const std::string& k) {
                return FoldCase(job.plan[c].name) < k;
            });
            return found == order.end() || FoldCase(job.plan[*found].name) != key ? nullptr : &job.plan[*found];
        };
        Leftovers leftovers;
        const Status s = job.session.ForEachChild(job.plan[f].id, [&](ObjectEntry& e) {
            leftovers.Note(e);
            PlanNode* const match = child(e.name);
            if (match == nullptr) return;
            PlanNode& c = *match;
            if (c.name != e.name || c.folder != e.IsFolder() || c.exists) {
                if (!c.leftOut)
                    job.LeaveOut(job.ChildPath(f, c.name), e.id,
                                 c.name != e.name ? msg::kDeviceHas + Visible(e.name) + msg::kId + Visible(e.id) +
                                                        msg::kDeviceCase
                                 : c.exists ? msg::kDeviceTwice
                                            : std::string(msg::kDeviceHasA) + (e.IsFolder() ? msg::kKindFolder : msg::kKindFile) +
                                                  msg::kDeviceKind + Visible(e.id) + ")");
                c.leftOut = true;
                return;
            }
            c.exists = true;
            c.id = e.id;
            c.sameSize = !c.folder && e.size == c.size;
        });
        job.Listed();
        if (s.code != QelMtpStatus_Success) {
            job.Fail(base, job.plan[f].id, msg::kCannotListDevice + StatusText(s));
            job.plan[f].failed = true;
            job.plan.resize(first);
            job.plan[f].childCount = 0;
            return;
        }
        if (leftovers.Any()) {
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
                PlanNode* const c = child(name);
                if (c == nullptr || c->name != name || c->folder || c->leftOut) continue;
                c->exists = true;
                c->id = now.entry.id;
                c->sameSize = now.entry.size == c->size;
            }
            if (!leftovers.Taken().empty()) taken[f] = leftovers.Taken();
        }
        job.Adopt(f, first);
    }

    // The plan, depth first.
    void Plan() {
        job.Walk([&](std::uint32_t f) {
            const std::uint32_t first = static_cast<std::uint32_t>(job.plan.size());
            if (!ReadLocal(f)) return true;
            job.DropClashes(f, first, true, msg::kClashOnTheDevice);
            job.Adopt(f, first);
            if (job.plan[f].exists) ListDevice(f, first);
            else job.Listed();
            return true;
        });
    }

    // The copy, depth first: a folder's missing subfolders made first, then one listing gives
    // their IDs (CreateFolder hands out none), then its files.
    void Copy(const std::string& parentId, const std::string& parentArg) {
        const Api& api = job.session.api();
        job.Walk([&](std::uint32_t f) {
            PlanNode& folder = job.plan[f];
            const std::string base = job.FolderPath(f);
            if (f == 0 && !folder.exists) {
                const WString pid = Wide(parentId);
                const WString name = Wide(folder.name);
                const Status s = CallApi(api, [&] { api.CreateFolder(pid.c_str(), name.c_str()); });
                if (s.code != QelMtpStatus_Success) {
                    job.Fail(base, "", msg::kCannotCreateFolder + StatusText(s));
                    return false;
                }
                folder.id = FindCreated(job.session, parentId, folder.name);
                if (folder.id.empty()) {
                    job.Fail(base, "", msg::kNoRootId + Visible(parentArg));
                    return false;
                }
                folder.exists = true;
                ++job.account.folders;
            }
            if (folder.failed || folder.id.empty()) return true;
            std::size_t made = 0;
            const WString folderId = Wide(folder.id);
            for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
                PlanNode& child = job.plan[c];
                if (!child.folder || child.exists) continue;
                const WString name = Wide(child.name);
                const Status s = CallApi(api, [&] { api.CreateFolder(folderId.c_str(), name.c_str()); });
                if (s.code != QelMtpStatus_Success) {
                    job.Fail(job.ChildPath(f, child.name), "", msg::kCannotCreateFolder + StatusText(s));
                    child.failed = true;
                } else {
                    ++made;
                }
            }
            job.account.folders += made;
            if (made > 0) {
                std::map<std::string, std::uint32_t> wanted;
                std::map<std::uint32_t, std::size_t> seen;
                for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c)
                    if (job.plan[c].folder && !job.plan[c].exists && !job.plan[c].failed) wanted[job.plan[c].name] = c;
                job.session.ForEachChild(folder.id, [&](ObjectEntry& e) {
                    auto w = wanted.find(e.name);
                    if (w == wanted.end() || !e.IsFolder()) return;
                    job.plan[w->second].id = e.id;
                    ++seen[w->second];
                });
                for (const auto& [name, c] : wanted)
                    if (seen[c] != 1) {
                        job.Fail(job.ChildPath(f, name), "", msg::kNoFolderId);
                        job.plan[c].failed = true;
                    }
            }
            std::vector<std::uint32_t> uploaded;  // the folder's new files, to be found in its listing
            for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
                PlanNode& child = job.plan[c];
                if (child.folder) continue;
                const std::string relative = job.ChildPath(f, child.name);
                if (job.Skips(child)) {
                    ++job.account.skipped;
                    continue;
                }
                if (!job.Copies(child)) {
                    job.Fail(relative, child.id, job.Refusal(child, msg::kOnTheDevice));
                    continue;
                }
                if (g_interrupted) return false;
                const fs::path local = LocalPath(relative);
                if (local.native().size() >= kLocalPathMax) {
                    job.LeaveOut(relative, "", msg::kPathTooLong);
                    continue;
                }
                job.progress.Update([&](JobState& j) {
                    j.current = Visible(child.name);
                    j.transferring = true;
                });
                const auto ours = taken.find(f);
                const UploadResult r =
                    UploadOne(job.session, folder.id, PathToUtf8(local), child.name, child.exists ? child.id : "",
                              ours == taken.end() ? std::set<std::string>{} : ours->second, false);
                const std::size_t copied = job.account.copied;
                if (!job.FileEnded(f, child.name, r.id, r.status, r.error, msg::kLostNotCommitted)) return false;
                if (job.account.copied > copied) {
                    if (child.exists) ++job.account.replaced;
                    else uploaded.push_back(c);
                }
            }
            Shown(f, uploaded);
            return true;
        });
    }

    // The new files of folder `f` as the device shows them: one listing of the folder after its
    // uploads gives their IDs; a file it does not show under the name asked for is told.
    void Shown(std::uint32_t f, const std::vector<std::uint32_t>& uploaded) {
        if (uploaded.empty()) return;
        std::map<std::string, std::uint32_t> wanted;
        std::map<std::uint32_t, std::size_t> seen;
        for (const std::uint32_t c : uploaded) wanted[job.plan[c].name] = c;
        const Status s = job.session.ForEachChild(job.plan[f].id, [&](ObjectEntry& e) {
            const auto w = wanted.find(e.name);
            if (w == wanted.end() || e.IsFolder()) return;
            job.plan[w->second].id = e.id;
            ++seen[w->second];
        });
        for (const std::uint32_t c : uploaded) {
            PlanNode& n = job.plan[c];
            if (s.code == QelMtpStatus_Success && seen[c] == 1) continue;
            n.id.clear();
            job.Warn(job.ChildPath(f, n.name), "",
                     s.code == QelMtpStatus_Success ? msg::kNotShown : msg::kDeviceNameUntold + std::string(msg::kCannotListDevice) + StatusText(s));
        }
    }
};

}  // namespace

int CopyToDevice(Session& session, const CommandLine& line) {
    if (line.args.size() != 2) {
        Err(msg::kUsagePutTree);
        return kExitUsage;
    }
    std::error_code ec;
    fs::path localRoot = fs::absolute(PathFromUtf8(line.args[1]), ec).lexically_normal();
    if (!localRoot.has_filename() && localRoot != localRoot.root_path()) localRoot = localRoot.parent_path();
    if (!fs::is_directory(localRoot, ec)) {
        ReportFailure(Visible(line.args[1]) + msg::kPutTreeOfFile);
        return kExitError;
    }
    const std::string rootName = PathToUtf8(localRoot.filename());
    if (rootName.empty() || rootName == "." || rootName == ".." || !DeviceNameProblem(rootName).empty()) {
        ReportFailure(Visible(line.args[1]) + msg::kNoDeviceName);
        return kExitError;
    }
    if (!session.EnsureOpen()) return kExitError;
    Target parent;
    if (!session.Resolve(line.args[0], parent)) return kExitError;
    if (parent.byPath && !parent.entry.IsFolder()) {
        ReportFailure(Visible(line.args[0]) + msg::kParentIsFile);
        return kExitError;
    }

    Job job(session, line, false);
    job.progress.Update([](JobState& j) { j.listing = true; });
    job.progress.Start();
    // The root's place in the parent: entered when a folder of that name is there.
    PlanNode top;
    top.folder = true;
    top.name = rootName;
    bool clash = false, notFolder = false;
    std::size_t sameName = 0;
    const Status s = session.ForEachChild(parent.id, [&](ObjectEntry& e) {
        if (e.name == rootName) {
            ++sameName;
            top.exists = true;
            top.id = e.id;
            notFolder = !e.IsFolder();
        } else if (FoldCase(e.name) == FoldCase(rootName)) {
            clash = true;
            top.id = e.id;
        }
    });
    job.Listed();
    if (s.code != QelMtpStatus_Success) {
        job.progress.Finish();
        ReportError(s, "GetObjectDetails");
        return kExitError;
    }
    if (sameName > 1 || notFolder || (clash && !top.exists)) {
        job.progress.Finish();
        ReportFailure(Visible(rootName) + ": " +
                      (sameName > 1 ? std::to_string(sameName) + msg::kObjectsOfThatName + Visible(line.args[0])
                       : notFolder  ? msg::kFileOfThatName + Visible(line.args[0])
                                    : msg::kFoldersObject + Visible(top.id) + msg::kNameButForCase));
        return kExitError;
    }
    job.plan.push_back(top);
    PutTree tree{job, localRoot, {}};
    tree.Plan();
    if (line.dryRun) {
        job.progress.Finish();
        job.PlanFiles(msg::kOnTheDevice);
        return job.Close();
    }
    std::size_t files = 0;
    const std::uint64_t total = job.BytesToCopy(files);
    job.progress.EndListing(files, total);
    tree.Copy(parent.id, line.args[0]);
    return job.Close();
}

}  // namespace qelmtp
