#include "copy.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "download.h"
#include "host_platform.h"
#include "progress.h"
#include "replace.h"

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

// The texts of a recursive copy's reports, one per step that can fail (they also stand in the
// --json summary's reasons).
namespace msg {
constexpr char kEmptyName[] = "an empty name";
constexpr char kDotName[] = " stands for a folder itself";
constexpr char kHoldsSlash[] = "the name holds /";
constexpr char kHoldsBackslash[] = "the name holds \\";
constexpr char kHoldsNul[] = "the name holds NUL";
constexpr char kWindowsControl[] = "the name holds a control character, which Windows refuses";
constexpr char kWindowsRefuses[] = ", which Windows refuses";
constexpr char kWindowsTrailing[] = "the name ends in a dot or space, which Windows drops";
constexpr char kWindowsReserved[] = " is reserved by Windows";
constexpr char kLeftOut[] = "; left out";
constexpr char kClash[] = " entries of this folder would be one name ";
constexpr char kClashCase[] = " (names that differ only in letter case clash there)";
constexpr char kLoop[] = " was listed already); left out";
constexpr char kCannotList[] = "cannot list the folder: ";
constexpr char kFileInTheWay[] =
    "a file (or a link, a pipe, a device) of that name is in the way of the folder; its contents left out";
constexpr char kNotRegular[] = "not a regular file (a link, a pipe or a device); left as it is";
constexpr char kFolderChanged[] = "the folder was moved, removed or replaced during the run; its files left out";
constexpr char kCannotCreateDir[] = "cannot create the directory: ";
constexpr char kDirInTheWay[] = "a directory of that name is in the way";
constexpr char kCannotReadDir[] = "cannot read the directory: ";
constexpr char kCannotReadWholeDir[] = "cannot read the whole directory: ";
constexpr char kDirLink[] = "a symbolic link to a directory (which may loop); left out";
constexpr char kNotFileOrDir[] = "neither a file nor a directory; left out";
constexpr char kDeviceCase[] = "), one name with it but for letter case; left out";
constexpr char kDeviceTwice[] = "the device folder holds this name more than once; left out";
constexpr char kCannotListDevice[] = "cannot list the device folder: ";
constexpr char kCannotCreateFolder[] = "cannot create the folder: ";
constexpr char kNoFolderId[] = "created, but its ID cannot be told from the listing; left out";
constexpr char kNoRootId[] = "created, but its ID cannot be told from the listing of ";
}  // namespace msg

// Names that no system can take as one level of a path.
std::string BadNameProblem(const std::string& name) {
    // Empty has to be ruled out first, since the Windows checks that follow look at the last
    // character. An empty result means that the name is fit.
    if (name.empty()) return msg::kEmptyName;
    // Joined to a path, these would lead to the folder itself or out of it to its parent.
    if (name == "." || name == "..") return "the name " + name + msg::kDotName;
    if (name.find('/') != std::string::npos) return msg::kHoldsSlash;
    if (name.find('\\') != std::string::npos) return msg::kHoldsBackslash;
    // A std::string can carry NUL inside, but a path or name passed on as a C string would end
    // there and name something else.
    if (name.find('\0') != std::string::npos) return msg::kHoldsNul;
    return "";
}

#if defined(_WIN32)
// What Windows file systems refuse beyond the names above.
std::string WindowsNameProblem(const std::string& name) {
    for (char c : name) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters without the cast.
        if (static_cast<unsigned char>(c) < 0x20) return msg::kWindowsControl;
        if (std::string("<>:\"|?*").find(c) != std::string::npos)
            return std::string("the name holds ") + c + msg::kWindowsRefuses;
    }
    // Needs a name that is not empty, which BadNameProblem has made sure of.
    if (name.back() == '.' || name.back() == ' ') return msg::kWindowsTrailing;
    // Windows reserves a device name with any extension too, so only the part before the first dot
    // counts, without its trailing spaces: both nul.tar.gz and "con .txt" are refused.
    std::string stem = FoldCase(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL"};
    bool isReserved = std::find(std::begin(reserved), std::end(reserved), stem) != std::end(reserved);
    // The digits 1 to 9 only: COM1 is refused, COM0 and COM10 pass.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        isReserved = true;
    if (isReserved) return "the name " + stem + msg::kWindowsReserved;
    return "";
}
// Decides whether names that differ only in case clash when a device folder is copied to this
// system.
constexpr bool kLocalCaseInsensitive = true;
#else
constexpr bool kLocalCaseInsensitive = false;
#endif

}  // namespace

// For names that are to become local files. Uploads use BadNameProblem alone, since what Windows
// refuses is no obstacle on the device side.
std::string LocalNameProblem(const std::string& name) {
    std::string problem = BadNameProblem(name);
#if defined(_WIN32)
    if (problem.empty()) problem = WindowsNameProblem(name);
#endif
    return problem;
}

std::string TransferJson(std::size_t copied, std::size_t skipped, const std::vector<Failure>& failed,
                         const std::vector<Failure>& warnings, std::uint64_t bytes, double seconds) {
    const auto list = [](const std::vector<Failure>& entries) {
        std::string out;
        for (std::size_t i = 0; i < entries.size(); ++i)
            out += std::string(i ? "," : "") + "{\"path\":" + JsonString(entries[i].path) +
                   ",\"reason\":" + JsonString(entries[i].reason) + "}";
        return "[" + out + "]";
    };
    const bool mismatch =
        std::any_of(warnings.begin(), warnings.end(), [](const Failure& w) { return w.sizeMismatch; });
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    return "{\"copied\":" + std::to_string(copied) + ",\"skipped\":" + std::to_string(skipped) +
           ",\"failed\":" + list(failed) + ",\"warnings\":" + list(warnings) +
           ",\"size_mismatch\":" + (mismatch ? "true" : "false") + ",\"bytes\":" + std::to_string(bytes) +
           ",\"seconds\":" + secs + "}";
}

namespace {

// One entry of a recursive copy's plan. Parents come before their children, and the children of
// one folder stand together, so a path is the chain of parent indexes.
struct PlanNode {
    std::string name;
    std::string id;  // the device object: the source of get -r; on put -r the existing one, or the one made
    std::uint64_t size = 0;
    std::uint32_t parent = 0;
    std::uint32_t firstChild = 0, childCount = 0;  // folders
    bool folder = false;
    bool exists = false;  // on the destination side
    LocalKind local = LocalKind::None;  // get -r: what is at its place in the destination
    bool sameSize = false;  // a file that exists there with this size
    bool failed = false;  // a folder that could not be made or entered: its children go with it
    bool leftOut = false;  // found unfit while the plan is made; dropped before it is used
};

// The message with the result code and, if there is one, a hint, in the form "message (HRESULT
// code: hint)".
std::string StatusText(const Status& s) {
    std::string text = Visible(s.message) + " (HRESULT " + HexResult(s.hresult);
    const std::string hint = Hint(s.hresult, s.message);
    return text + (hint.empty() ? "" : ": " + hint) + ")";
}

// An abort has no code of its own: it is an error told apart by this exact text, so the comparison
// has to follow the library's wording.
bool Aborted(const Status& s) { return s.code == QelMtpStatus_Error && s.message == "StreamCopy:Abort"; }

struct Job {
    Session& session;
    const CommandLine& line;
    std::deque<PlanNode> plan;  // a deque: growing it never holds two copies
    std::vector<Failure> failures, warnings;
    std::size_t copied = 0, skipped = 0;
    std::uint64_t bytes = 0;
    bool interrupted = false;
    ProgressBar progress;
    Job(Session& s, const CommandLine& l) : session(s), line(l), progress(s.api(), StderrIsTerminal(), true) {}

    // The path of a plan entry below the job's root, "/"-separated, for messages.
    std::string RelativePath(std::uint32_t index) const {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = index; i != 0; i = plan[i].parent) chain.push_back(i);
        std::string out = plan[0].name.empty() ? "" : plan[0].name;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += (out.empty() ? "" : "/") + plan[*it].name;
        return out;
    }
    fs::path LocalPath(const fs::path& root, std::uint32_t index) const {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = index; i != 0; i = plan[i].parent) chain.push_back(i);
        fs::path out = root;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) out /= PathFromUtf8(plan[*it].name);
        return out;
    }
    void Fail(const std::string& path, const std::string& reason) {
        Err("qelmtp: error: " + Visible(path) + ": " + reason + "\n");
        failures.push_back({path, reason});
    }
    // One file's transfer has ended: the display's counts and the job's account of it. False
    // when Ctrl-C aborted it, which ends the job; `lost` says what became of the partial copy.
    // `warning`: the file was kept with a size other than the announced one.
    bool FileEnded(const std::string& shown, const Status& status, const std::string& error, const char* lost,
                   const std::string& warning = "") {
        progress.Update([&](JobState& j) {
            j.transferring = false;
            ++j.filesDone;
            j.bytesDone += status.code == QelMtpStatus_Success ? status.bytes : 0;
        });
        if (g_interrupted && Aborted(status)) {
            Err("qelmtp: " + Visible(shown) + ": aborted after " + std::to_string(status.bytes) + " of " +
                std::to_string(status.size) + " bytes; " + lost + "\n");
            interrupted = true;
            return false;
        }
        if (status.code != QelMtpStatus_Success) {
            Fail(shown, StatusText(status));
        } else if (!error.empty()) {
            Fail(shown, error);
        } else {
            ++copied;
            bytes += status.bytes;
            if (!warning.empty()) {
                Err("qelmtp: warning: " + Visible(shown) + ": " + warning + "\n");
                warnings.push_back({shown, warning, true});
            }
        }
        return true;
    }
    // The listing counter: entries as they are read (a big folder moves it too), folders when done.
    std::size_t unshown = 0;
    void Seen() {
        if (++unshown < 256) return;
        progress.Update([&](JobState& j) { j.entriesListed += unshown; });
        unshown = 0;
    }
    void Listed() {
        progress.Update([&](JobState& j) {
            ++j.foldersListed;
            j.entriesListed += unshown;
        });
        unshown = 0;
    }

    // The children of one folder stand at plan[first...]: indexes in the order of their names as
    // compared (folded to upper case where `folding`), so that equal names stand together.
    std::vector<std::uint32_t> ByName(std::uint32_t first, bool folding) const {
        // Everything from first to the end of the plan is taken as the folder's children, so this
        // has to run before another folder's entries are appended. With no children the result is
        // empty.
        std::vector<std::uint32_t> order(plan.size() - first);
        for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = first + k;
        if (folding)
            std::sort(order.begin(), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return FoldCase(plan[a].name) < FoldCase(plan[b].name); });
        else
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return plan[a].name < plan[b].name; });
        return order;
    }

    // Siblings whose names are the same, or the same but for case where `folding`: each one is
    // reported and left out.
    void DropClashes(std::uint32_t parent, std::uint32_t first, bool folding, const char* where) {
        const std::vector<std::uint32_t> order = ByName(first, folding);
        const std::string base = RelativePath(parent);
        // Has to judge equality just as ByName sorts; otherwise equal names would not stand side
        // by side and a clash would be missed.
        auto same = [&](std::uint32_t a, std::uint32_t b) {
            return folding ? FoldCase(plan[a].name) == FoldCase(plan[b].name) : plan[a].name == plan[b].name;
        };
        // Goes through the sorted children by runs of equal names. With folding, a, A and b give a
        // run of two, both marked and reported with the count 2, and a run of one, which the inner
        // loop passes over.
        for (std::size_t k = 0; k < order.size();) {
            std::size_t end = k + 1;
            while (end < order.size() && same(order[k], order[end])) ++end;
            for (std::size_t m = k; end - k > 1 && m < end; ++m) {
                plan[order[m]].leftOut = true;
                Fail(base + (base.empty() ? "" : "/") + plan[order[m]].name,
                     std::to_string(end - k) + msg::kClash + where +
                         (folding ? msg::kClashCase : "") + msg::kLeftOut);
            }
            k = end;
        }
    }

    // Drops what was left out among the children at plan[first...] and makes them the folder's.
    void Adopt(std::uint32_t parent, std::uint32_t first) {
        // Keeps the order of those that stay. Removing entries shifts the indexes behind them, so
        // this has to come before the children's own folders are listed, while no entry names one
        // of them as its parent; an index list made by ByName earlier no longer holds.
        const auto kept = std::stable_partition(plan.begin() + first, plan.end(), [](const PlanNode& n) { return !n.leftOut; });
        plan.erase(kept, plan.end());
        plan[parent].firstChild = first;
        plan[parent].childCount = static_cast<std::uint32_t>(plan.size() - first);
    }

    // What becomes of a file: copied, skipped, or an error (false, with the reason).
    bool Copies(const PlanNode& n) const { return !n.exists || (!Skips(n) && line.overwrite); }
    // A file of equal size is skipped even when --overwrite is given too, so the two options
    // together replace only files whose size differs. With --skip-existing alone, a file of
    // another size is neither skipped nor copied and becomes an error.
    bool Skips(const PlanNode& n) const { return n.exists && n.sameSize && line.skipExisting; }

    // The totals for the display. Files to be skipped or refused are left out, so that it measures
    // only what will be transferred.
    std::uint64_t BytesToCopy(std::size_t& files) const {
        std::uint64_t total = 0;
        files = 0;
        for (const PlanNode& n : plan)
            if (!n.folder && Copies(n)) {
                total += n.size;
                ++files;
            }
        return total;
    }

    int Close(bool download) {
        progress.Finish();
        const double seconds = progress.Seconds();
        if (line.json) {
            Out(TransferJson(copied, skipped, failures, warnings, bytes, seconds) + "\n");
        } else {
            char text[256];
            std::snprintf(text, sizeof text, "%s %zu %s, skipped %zu, failed %zu: %s in %.1f s (%s/s)%s%s\n",
                          download ? "downloaded" : "uploaded", copied, copied == 1 ? "file" : "files", skipped,
                          failures.size(), HumanSize(bytes).c_str(), seconds,
                          HumanSize(seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds) : 0)
                              .c_str(),
                          warnings.empty() ? ""
                          : warnings.size() == 1
                              ? "; 1 warning"
                              : ("; " + std::to_string(warnings.size()) + " warnings").c_str(),
                          interrupted ? "; interrupted" : "");
            Out(text);
        }
        if (interrupted || g_interrupted) return kExitInterrupted;
        return failures.empty() ? kExitOk : kExitError;
    }
};

// The local side of get -r: the plan's folders below LOCAL-DIR, each walked from it by handle,
// one level at a time and through no link. Once recording, each level must stay the folder that
// was first found or made there: a folder moved, removed or replaced meanwhile is refused.
class LocalTree {
public:
    LocalTree(const std::deque<PlanNode>& plan, const LocalFolder& base) : plan_(plan), base_(base) {}
    void Record() { recording_ = true; }

    // The folder of plan entry `index`; `create` makes it when missing (its parent is there).
    bool Open(std::uint32_t index, bool create, LocalFolder& out, std::string& error) {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = index;; i = plan_[i].parent) {
            chain.push_back(i);
            if (i == 0) break;
        }
        LocalFolder here;
        const LocalFolder* from = &base_;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            LocalFolder next;
            const std::string& name = plan_[*it].name;
            if (!from->OpenChild(name.empty() ? "." : name, create && *it == index, next, error)) {
                if (recording_ && identities_.count(*it) != 0) error = msg::kFolderChanged;
                return false;
            }
            if (recording_) {
                const auto known = identities_.emplace(*it, next.Identity());
                if (!known.second && known.first->second != next.Identity()) {
                    error = msg::kFolderChanged;
                    return false;
                }
            }
            here = std::move(next);
            from = &here;
        }
        out = std::move(here);
        return true;
    }

    // Whether `folder`, opened as plan entry `index`, is still where the job found it.
    bool InPlace(std::uint32_t index, const LocalFolder& folder) {
        LocalFolder again;
        std::string error;
        return Open(index, false, again, error) && again.Identity() == folder.Identity();
    }

private:
    const std::deque<PlanNode>& plan_;
    const LocalFolder& base_;
    bool recording_ = false;
    std::unordered_map<std::uint32_t, LocalIdentity> identities_;
};

}  // namespace

int CopyFromDevice(Session& session, const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: get -r FOLDER LOCAL-DIR\n");
        return kExitUsage;
    }
    if (!session.EnsureOpen()) return kExitError;
    Target root;
    if (!session.Resolve(line.args[0], root)) return kExitError;
    if (root.byPath && !root.entry.IsFolder()) {
        Err("qelmtp: error: " + Visible(line.args[0]) + " is a file (get without -r copies one file)\n");
        return kExitError;
    }
    std::error_code ec;
    fs::path localRoot = PathFromUtf8(line.args[1]);
    if (fs::exists(localRoot, ec) && !fs::is_directory(localRoot, ec)) {
        Err("qelmtp: error: " + Visible(line.args[1]) + " is not a directory\n");
        return kExitError;
    }
    Job job(session, line);
    PlanNode top;
    top.folder = true;
    top.id = root.id;
    if (root.byPath && !root.entry.name.empty()) {
        const std::string problem = LocalNameProblem(root.entry.name);
        if (!problem.empty()) {
            Err("qelmtp: error: " + Visible(line.args[0]) + ": " + problem + "; copy its folders one by one\n");
            return kExitError;
        }
        top.name = root.entry.name;
    }
    job.plan.push_back(top);

    // The plan: every folder listed once, before any byte moves.
    job.progress.Update([](JobState& j) { j.listing = true; });
    job.progress.Start();
    std::unordered_set<std::string> visited{root.id};
    for (std::uint32_t i = 0; i < job.plan.size() && !g_interrupted; ++i) {
        if (!job.plan[i].folder) continue;
        // The children go straight into the plan (the listing may grow it: no reference into it).
        const std::uint32_t first = static_cast<std::uint32_t>(job.plan.size());
        const std::string id = job.plan[i].id;
        const std::string base = job.RelativePath(i);
        const auto where = [&](const std::string& name) { return base + (base.empty() ? "" : "/") + name; };
        const Status s = session.ForEachChild(id, [&](ObjectEntry& e) {
            job.Seen();
            const std::string problem = LocalNameProblem(e.name);
            if (!problem.empty()) {
                job.Fail(where(e.name) + " (ID " + e.id + ")", problem + msg::kLeftOut);
                return;
            }
            if (e.IsFolder() && !visited.insert(e.id).second) {
                job.Fail(where(e.name), "the device's tree loops here (ID " + e.id + msg::kLoop);
                return;
            }
            PlanNode n;
            n.name = std::move(e.name);
            n.id = std::move(e.id);
            n.size = e.size;
            n.folder = e.IsFolder();
            n.parent = i;
            job.plan.push_back(std::move(n));
        });
        job.Listed();
        if (s.code != QelMtpStatus_Success) {
            job.Fail(base.empty() ? "." : base, msg::kCannotList + StatusText(s));
            job.plan[i].failed = true;
            job.plan.resize(first);
            continue;
        }
        job.DropClashes(i, first, kLocalCaseInsensitive, "here");
        job.Adopt(i, first);
    }
    // The destination: LOCAL-DIR as the user named it (made when missing), and below it every
    // folder by handle, each checked against the folder first found there.
    LocalFolder base;
    std::string error;
    if (!g_interrupted && !fs::exists(localRoot, ec)) fs::create_directories(localRoot, ec);
    if (!base.OpenNamed(localRoot, error)) {
        job.progress.Finish();
        Err("qelmtp: error: " + Visible(line.args[1]) + ": " + error + "\n");
        return kExitError;
    }
    LocalTree tree(job.plan, base);
    // What is there already.
    {
        LocalFolder folder;
        std::uint32_t held = UINT32_MAX;
        bool there = false;
        for (std::uint32_t i = 0; i < job.plan.size(); ++i) {
            PlanNode& n = job.plan[i];
            LocalKind kind = LocalKind::Folder;
            std::uint64_t size = 0;
            if (i == 0) {
                if (!top.name.empty()) kind = base.KindOf(top.name);
            } else {
                if (held != n.parent) {
                    held = n.parent;
                    there = tree.Open(n.parent, false, folder, error);
                }
                kind = there ? folder.KindOf(n.name, &size) : LocalKind::None;
            }
            n.exists = kind != LocalKind::None;
            n.local = kind;
            n.sameSize = kind == LocalKind::File && size == n.size;
        }
    }
    std::size_t files = 0;
    const std::uint64_t total = job.BytesToCopy(files);
    job.progress.EndListing(files, total);

    tree.Record();
    Stagings stagings;
    LocalFolder folder;  // the folder whose files are being copied
    std::uint32_t held = UINT32_MAX;
    for (std::uint32_t i = 0; i < job.plan.size() && !g_interrupted; ++i) {
        PlanNode& n = job.plan[i];
        if (i != 0 && job.plan[n.parent].failed) {
            n.failed = true;
            continue;
        }
        const std::string shown = job.RelativePath(i);
        if (n.folder) {
            LocalFolder made;
            if (n.exists && n.local != LocalKind::Folder) {
                job.Fail(shown.empty() ? "." : shown, msg::kFileInTheWay);
                n.failed = true;
            } else if (!tree.Open(i, true, made, error) || stagings.For(made, error) == nullptr) {
                job.Fail(shown.empty() ? "." : shown, error);
                n.failed = true;
            }
            continue;
        }
        if (held != n.parent) {
            held = n.parent;
            if (!tree.Open(n.parent, false, folder, error)) {
                job.Fail(job.RelativePath(n.parent), error);
                job.plan[n.parent].failed = true;
                continue;
            }
        }
        if (n.local == LocalKind::Folder || n.local == LocalKind::Other) {
            job.Fail(shown, n.local == LocalKind::Folder ? msg::kDirInTheWay : msg::kNotRegular);
            continue;
        }
        if (job.Skips(n)) {
            ++job.skipped;
            continue;
        }
        if (!job.Copies(n)) {
            job.Fail(shown, std::string(n.sameSize || !line.skipExisting ? "exists" : "exists with another size") +
                                " (--skip-existing skips a file of the same size, --overwrite replaces it)");
            continue;
        }
        Staging* staging = stagings.For(folder, error);
        if (staging == nullptr) {
            job.Fail(shown, error);
            continue;
        }
        job.progress.Update([&](JobState& j) {
            j.current = Visible(shown);
            j.transferring = true;
        });
        const std::uint32_t parent = n.parent;
        const DownloadResult r = DownloadInto(session.api(), n.id, *staging, folder, n.name, n.exists,
                                              [&] { return tree.InPlace(parent, folder); });
        if (!job.FileEnded(shown, r.status, r.localError, "not written", r.warning)) break;
    }
    if (g_interrupted) job.interrupted = true;
    return job.Close(true);
}

int CopyToDevice(Session& session, const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: put -r PARENT LOCAL-DIR\n");
        return kExitUsage;
    }
    std::error_code ec;
    fs::path localRoot = fs::absolute(PathFromUtf8(line.args[1]), ec).lexically_normal();
    if (!localRoot.has_filename() && localRoot != localRoot.root_path()) localRoot = localRoot.parent_path();
    if (!fs::is_directory(localRoot, ec)) {
        Err("qelmtp: error: " + Visible(line.args[1]) + " is not a directory (put without -r uploads one file)\n");
        return kExitError;
    }
    const std::string rootName = PathToUtf8(localRoot.filename());
    if (!BadNameProblem(rootName).empty()) {
        Err("qelmtp: error: " + Visible(line.args[1]) + ": a directory without a name of its own\n");
        return kExitError;
    }
    if (!session.EnsureOpen()) return kExitError;
    Target parent;
    if (!session.Resolve(line.args[0], parent)) return kExitError;
    if (parent.byPath && !parent.entry.IsFolder()) {
        Err("qelmtp: error: " + Visible(line.args[0]) + " is a file, not a folder\n");
        return kExitError;
    }

    Job job(session, line);
    job.progress.Update([](JobState& j) { j.listing = true; });
    job.progress.Start();
    // The root's place in the parent: entered when a folder of that name is there.
    PlanNode top;
    top.folder = true;
    top.name = rootName;
    bool clash = false;
    std::size_t sameName = 0;
    Status s = session.ForEachChild(parent.id, [&](ObjectEntry& e) {
        if (e.name == rootName) {
            ++sameName;
            top.exists = true;
            top.id = e.id;
            top.failed = !e.IsFolder();
        } else if (FoldCase(e.name) == FoldCase(rootName)) {
            clash = true;
            top.id = e.id;
        }
    });
    job.Listed();
    if (s.code != QelMtpStatus_Success) {
        job.progress.Finish();
        ReportError(s, "GetObjects");
        return kExitError;
    }
    if (sameName > 1 || top.failed || (clash && !top.exists)) {
        job.progress.Finish();
        Err("qelmtp: error: " + Visible(rootName) + ": " +
            (sameName > 1    ? std::to_string(sameName) + " objects of that name are in " + Visible(line.args[0])
             : top.failed ? std::string("a file of that name is in ") + Visible(line.args[0])
                          : "the folder's object " + Visible(top.id) +
                                " has that name but for letter case, which is one name on the device") +
            "\n");
        return kExitError;
    }
    job.plan.push_back(top);

    // The plan: the local tree, and the device folders that are there already, each listed once.
    std::map<std::uint32_t, std::set<std::string>> taken;  // the names of our form, in the folders that have any
    for (std::uint32_t i = 0; i < job.plan.size() && !g_interrupted; ++i) {
        if (!job.plan[i].folder) continue;
        const fs::path dir = job.LocalPath(localRoot, i);
        const std::string base = job.RelativePath(i);
        const std::uint32_t first = static_cast<std::uint32_t>(job.plan.size());
        fs::directory_iterator it(dir, ec), end;
        if (ec) {
            job.Fail(base, msg::kCannotReadDir + ec.message());
            job.plan[i].failed = true;
            continue;
        }
        for (; it != end; it.increment(ec)) {
            job.Seen();
            const std::string name = PathToUtf8(it->path().filename());
            const std::string shown = base + "/" + name;
            const std::string problem = BadNameProblem(name);
            if (!problem.empty()) {
                job.Fail(shown, problem + msg::kLeftOut);
                continue;
            }
            std::error_code sec;
            const fs::file_status link = it->symlink_status(sec);
            const fs::file_status st = it->status(sec);
            PlanNode n;
            n.name = name;
            if (fs::is_directory(st)) {
                if (fs::is_symlink(link)) {
                    job.Fail(shown, msg::kDirLink);
                    continue;
                }
                n.folder = true;
            } else if (fs::is_regular_file(st)) {
                n.size = it->file_size(sec);
            } else {
                job.Fail(shown, msg::kNotFileOrDir);
                continue;
            }
            n.parent = i;
            job.plan.push_back(std::move(n));
        }
        if (ec) job.Fail(base, msg::kCannotReadWholeDir + ec.message());
        job.DropClashes(i, first, true, "on the device");
        job.Adopt(i, first);
        // What the device folder holds already: the same name is that object, the same but for
        // case a clash.
        if (job.plan[i].exists) {
            const std::vector<std::uint32_t> order = job.ByName(first, true);
            const auto child = [&](const std::string& name) -> PlanNode* {
                const std::string key = FoldCase(name);
                const auto found = std::lower_bound(order.begin(), order.end(), key, [&](std::uint32_t c, const std::string& k) {
                    return FoldCase(job.plan[c].name) < k;
                });
                return found == order.end() || FoldCase(job.plan[*found].name) != key ? nullptr : &job.plan[*found];
            };
            Leftovers leftovers;
            s = session.ForEachChild(job.plan[i].id, [&](ObjectEntry& e) {
                leftovers.Note(e);
                PlanNode* const match = child(e.name);
                if (match == nullptr) return;
                PlanNode& c = *match;
                if (c.name != e.name || c.folder != e.IsFolder() || c.exists) {
                    if (!c.leftOut)
                        job.Fail(base + "/" + c.name,
                                 c.name != e.name ? "the device has " + Visible(e.name) + " (ID " + Visible(e.id) +
                                                        msg::kDeviceCase
                                 : c.exists ? msg::kDeviceTwice
                                            : std::string("the device has a ") + (e.IsFolder() ? "folder" : "file") +
                                                  " of that name (ID " + Visible(e.id) + "); left out");
                    c.leftOut = true;
                    return;
                }
                c.exists = true;
                c.id = e.id;
                c.sameSize = !c.folder && e.size == c.size;
            });
            job.Listed();
            if (s.code != QelMtpStatus_Success) {
                job.Fail(base, msg::kCannotListDevice + StatusText(s));
                job.plan[i].failed = true;
                job.plan.resize(first);
                job.plan[i].childCount = 0;
                continue;
            }
            // A replace here that did not end is settled first; the names it gave are the plan's.
            if (leftovers.Any()) {
                const auto changed = leftovers.Settle(
                    session, job.plan[i].id, [&](const std::string& name, const std::string& text, bool failed) {
                        if (failed) job.Fail(base + "/" + name, text);
                        else Err("qelmtp: " + Visible(base + "/" + name) + ": " + text + "\n");
                    });
                for (const auto& [name, now] : changed) {
                    PlanNode* const c = child(name);
                    if (c == nullptr || c->name != name || c->folder || c->leftOut) continue;
                    c->exists = true;
                    c->id = now.entry.id;
                    c->sameSize = now.entry.size == c->size;
                }
                if (!leftovers.Taken().empty()) taken[i] = leftovers.Taken();
            }
            job.Adopt(i, first);
        } else {
            job.Listed();
        }
    }
    std::size_t files = 0;
    const std::uint64_t total = job.BytesToCopy(files);
    job.progress.EndListing(files, total);

    const Api& api = session.api();
    for (std::uint32_t f = 0; f < job.plan.size() && !g_interrupted && !job.interrupted; ++f) {
        PlanNode& folder = job.plan[f];
        if (!folder.folder) continue;
        if (f != 0 && job.plan[folder.parent].failed) folder.failed = true;
        const std::string base = job.RelativePath(f);
        if (f == 0 && !folder.exists) {
            const WString parentId = Wide(parent.id);
            const WString name = Wide(folder.name);
            s = CallApi(api, [&] { api.CreateFolder(parentId.c_str(), name.c_str()); });
            if (s.code != QelMtpStatus_Success) {
                job.Fail(base, msg::kCannotCreateFolder + StatusText(s));
                break;
            }
            folder.id = FindCreated(session, parent.id, folder.name);
            if (folder.id.empty()) {
                job.Fail(base, msg::kNoRootId + Visible(line.args[0]));
                break;
            }
            folder.exists = true;
        }
        if (folder.failed || folder.id.empty()) continue;
        // The missing subfolders first, then one listing gives their IDs (CreateFolder hands out none).
        std::size_t made = 0;
        const WString folderId = Wide(folder.id);
        for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
            PlanNode& child = job.plan[c];
            if (!child.folder || child.exists) continue;
            const WString name = Wide(child.name);
            s = CallApi(api, [&] { api.CreateFolder(folderId.c_str(), name.c_str()); });
            if (s.code != QelMtpStatus_Success) {
                job.Fail(base + "/" + child.name, msg::kCannotCreateFolder + StatusText(s));
                child.failed = true;
            } else {
                ++made;
            }
        }
        if (made > 0) {
            std::map<std::string, std::uint32_t> wanted;
            std::map<std::uint32_t, std::size_t> seen;
            for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c)
                if (job.plan[c].folder && !job.plan[c].exists && !job.plan[c].failed) wanted[job.plan[c].name] = c;
            s = session.ForEachChild(folder.id, [&](ObjectEntry& e) {
                auto w = wanted.find(e.name);
                if (w == wanted.end() || !e.IsFolder()) return;
                job.plan[w->second].id = e.id;
                ++seen[w->second];
            });
            for (const auto& [name, c] : wanted)
                if (seen[c] != 1) {
                    job.Fail(base + "/" + name, msg::kNoFolderId);
                    job.plan[c].failed = true;
                }
        }
        for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
            PlanNode& child = job.plan[c];
            if (child.folder) continue;
            const std::string shown = base + "/" + child.name;
            if (job.Skips(child)) {
                ++job.skipped;
                continue;
            }
            if (!job.Copies(child)) {
                job.Fail(shown, std::string(child.sameSize || !line.skipExisting ? "exists" : "exists with another size") +
                                    " on the device (--skip-existing skips a file of the same size, --overwrite "
                                    "replaces it)");
                continue;
            }
            const bool replace = child.exists;
            if (g_interrupted) break;
            job.progress.Update([&](JobState& j) {
                j.current = Visible(shown);
                j.transferring = true;
            });
            const std::string local = PathToUtf8(job.LocalPath(localRoot, c));
            const auto ours = taken.find(f);
            const UploadResult r = UploadOne(session, folder.id, local, child.name, replace ? child.id : "",
                                             ours == taken.end() ? std::set<std::string>{} : ours->second, false);
            if (!job.FileEnded(shown, r.status, r.error, "the object was not committed")) break;
        }
    }
    if (g_interrupted) job.interrupted = true;
    return job.Close(false);
}

}  // namespace qelmtp
