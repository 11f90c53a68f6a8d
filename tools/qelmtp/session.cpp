/*
 * Routes a command line to its handler and gives handlers their device access: opening the device
 * when first needed, listing folders and turning a path or ID argument into an object. Device
 * operations here go through CallApi, which pairs a call with the status it left. A listing is
 * written by the library to a temporary file, which is then parsed entry by entry. Paths are
 * resolved with one listing per level, so EnsureOpen must have succeeded before Resolve is given a
 * path. The current folder persists between commands and is changed only after the new one has
 * been found.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>

#include "account.h"
#include "download.h"
#include "replace.h"
#include "host_platform.h"
#include "messages.h"
#include "progress.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qelmtp {
namespace {

// At most nine digits, so the value fits an unsigned long and std::stoul in DeviceByNumber cannot
// overflow. A longer run of digits is not a number here, and EnsureOpen passes it on as a PnP ID.
bool IsNumber(const std::string& s) {
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void WarnMalformed(const MalformedLine& m, const char* which, std::size_t expected) {
    Err(msg::kMalformedIn + std::string(which) + msg::kMalformedLine + std::to_string(m.number) +
        ": " + std::to_string(m.fields) + msg::kMalformedFields + std::to_string(expected) +
        msg::kMalformedSkipped + Visible(m.raw) + "\n");
}

// The operation returns nothing; its outcome is only in the library's status record. Clearing
// first keeps an earlier call's result from being read as this one's, and the record is copied out
// before another call can replace it.
Status CallApi(const Api& api, const std::function<void()>& operation) {
    api.ClearStatus();
    // The clear also lowers the abort request, so a Ctrl-C that came just before it is raised again.
    if (g_interrupted) api.Abort();
    operation();
    return ReadStatus(api);
}

WString Wide(const std::string& utf8) {
    WString out;
    Utf8ToUtf16(utf8, out);  // arguments were checked before the command ran
    return out;
}

// GetDevices into `file`, its record in `s`; false (reported) when there is no file to write.
bool ListDevices(const Api& api, const TempFile& file, Status& s) {
    if (!file.ok()) {
        // True means only that GetDevices was called; whether it succeeded is for the caller to
        // read from `s`.
        ReportFailure(msg::kNoTempDeviceList);
        return false;
    }
    const WString path = LibraryPath(file.path());
    s = CallApi(api, [&] { api.GetDevices(path.c_str()); });
    return true;
}

namespace {
// A missing date is a bare null, while a real one is a quoted string.
std::string DateJson(std::int64_t date) { return date == kNoDate ? "null" : JsonString(DateText(date)); }
}  // namespace

std::string NameOf(const ObjectEntry& e) { return e.name.empty() ? msg::kNoName : Visible(e.name); }

std::string ObjectJson(const ObjectEntry& e) {
    return "{\"id\":" + JsonString(e.id) + ",\"is_folder\":" + (e.IsFolder() ? "true" : "false") +
           ",\"name\":" + JsonString(e.name) + ",\"parent_id\":" + JsonString(e.parentId) +
           ",\"persistent_id\":" + JsonString(e.persistentId) + ",\"content_type\":" + JsonString(e.ContentType()) +
           ",\"format\":" + JsonString(e.Format()) + ",\"size\":" + std::to_string(e.size) +
           ",\"modified\":" + DateJson(e.modified) + ",\"created\":" + DateJson(e.created) + "}";
}


Session::Session(const Api& api, std::string deviceChoice) : api_(api), deviceChoice_(std::move(deviceChoice)) {}

int Session::Run(const CommandLine& line) {
    // A session can run several commands, so a failure left by the previous one must not become
    // this one's JSON text.
    ClearLastFailure();
    const int rc = Dispatch(line);
    // Under --json a command that failed ends with one object saying why; where standard output is
    // the data (get OBJECT -), on standard error.
    if (line.json && rc != kExitOk && rc != kExitLeftOut) {
        // The text of a reported failure comes first; the exit code picks a general text only when
        // nothing was reported.
        const LastError& last = LastFailure();
        const std::string text = last.any                  ? last.text
                                 : rc == kExitInterrupted ? std::string(msg::kInterrupted)
                                 : rc == kExitUsage       ? std::string(msg::kUsageError)
                                                          : std::string(msg::kFailed);
        const std::string object = ErrorJson(text, last.haveHresult, last.hresult) + "\n";
        const bool toStdout = line.command == "get" && !line.recursive && line.args.size() == 2 && line.args[1] == "-";
        if (toStdout) Err(object);
        else Out(object);
    }
    return rc;
}

int Session::Dispatch(const CommandLine& line) {
    // Checked for every command before any handler runs, because Wide ignores a failed conversion.
    // The arguments are stopped here, before the device is opened.
    for (const std::string& arg : line.args) {
        WString check;
        if (!Utf8ToUtf16(arg, check)) {
            Err(msg::kNotUtf8 + Visible(arg) + "\n");
            return kExitUsage;
        }
    }
    // cd and pwd are not in this list and end as unknown commands here; ChangeFolder and
    // PrintFolder have to be called directly.
    const std::string& c = line.command;
    if (c == "devices") return Devices(line);
    if (c == "ls") return List(line);
    if (c == "tree") return Tree(line);
    if (c == "get") return Get(line);
    if (c == "put") return Put(line);
    if (c == "mkdir") return MakeFolder(line);
    if (c == "rename") return Rename(line);
    if (c == "rm") return Remove(line);
    Err(msg::kUnknownCommand + Visible(c) + msg::kUnknownCommandEnd);
    return kExitUsage;
}

namespace {

// The device --device names by its number as `devices` shows it (the first without it), or a
// PnP ID made of digits; false (reported) when the list cannot tell.
bool DeviceByNumber(const Api& api, const std::string& choice, std::string& pnpId) {
    TempFile file;
    Status s;
    if (!ListDevices(api, file, s)) return false;
    if (s.code == QelMtpStatus_Warning) {
        // For `devices` this is a warning; a command that needs a device cannot go on.
        ReportFailure(Visible(s.message) + msg::kHresult + HexResult(s.hresult) + msg::kNoDeviceAttachedEnd);
        return false;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetDevices");
        return false;
    }
    // Numbered as `devices` shows them: the well-formed entries. That command reports the rest.
    std::vector<DeviceEntry> list;
    ReadDeviceList(file.path(), list, [](const MalformedLine&) {});
    // `choice` must be empty or pass IsNumber, as EnsureOpen ensures, or std::stoul could throw.
    // Numbers count from 1: with three devices, "2" takes list[1], while "0" and "4" fall through
    // to the PnP ID test.
    const std::size_t index = choice.empty() ? 1 : std::stoul(choice);
    // Looked at only when the number is out of range, so a position in the list wins over a PnP ID
    // of the same digits.
    const bool isPnpId = std::any_of(list.begin(), list.end(), [&](const DeviceEntry& d) { return d.pnpId == choice; });
    if (index >= 1 && index <= list.size()) {
        pnpId = list[index - 1].pnpId;
    } else if (choice.empty()) {
        ReportFailure(msg::kNoUsableDevice);
        return false;
    } else if (isPnpId) {
        pnpId = choice;  // digits that number no device but are a PnP ID
    } else {
        ReportFailure(msg::kDeviceOption + choice + ": " +
                      (list.size() == 1 ? std::string(msg::kOnlyOneDevice)
                                        : msg::kOnlyDevices + std::to_string(list.size()) + msg::kOnlyDevicesEnd) +
                      msg::kDevicesListThem);
        return false;
    }
    return true;
}

}  // namespace

// Opens at most once per session. A failure leaves open_ false, so the next command tries again; a
// warning is reported and still counts as open.
bool Session::EnsureOpen() {
    if (open_) return true;
    std::string pnpId = deviceChoice_;
    // Only an empty or numeric choice needs the device list; anything else goes to OpenDevice as
    // the PnP ID itself.
    if ((deviceChoice_.empty() || IsNumber(deviceChoice_)) && !DeviceByNumber(api_, deviceChoice_, pnpId)) return false;
    const WString id = Wide(pnpId);
    const Status s = CallApi(api_, [&] { api_.OpenDevice(id.c_str()); });
    if (s.code == QelMtpStatus_Warning) ReportWarning(s);
    else if (s.code != QelMtpStatus_Success) {
        ReportError(s, "OpenDevice");
        return false;
    }
    open_ = true;
    return true;
}

Status Session::ListRaw(const std::string& parentId,
                        const std::function<void(ObjectEntry&, std::string_view raw)>& each, bool warn) {
    TempFile file;
    if (!file.ok()) {
        Status s;
        s.code = QelMtpStatus_Error;
        s.message = msg::kNoTempObjectList;
        return s;
    }
    const WString path = LibraryPath(file.path());
    const WString parent = Wide(parentId);
    // The status is taken before the entries are handed out, so a callback that makes its own
    // library call cannot change what is returned.
    const Status s = CallApi(api_, [&] { api_.GetObjectDetails(parent.c_str(), path.c_str()); });
    // Runs whatever the status was, so `each` may see entries of a listing that failed. Callers
    // must check the returned status before relying on what they collected.
    ForEachDetailLine(file.path(), each, [&](const MalformedLine& m) {
        if (warn) WarnMalformed(m, msg::kObjectListName, kDetailFields);
    });
    return s;
}

Status Session::ForEachChild(const std::string& parentId, const std::function<void(ObjectEntry&)>& each,
                             bool warn) {
    return ListRaw(parentId, [&](ObjectEntry& e, std::string_view) { each(e); }, warn);
}

Status Session::ListChildren(const std::string& parentId, std::vector<ObjectEntry>& out) {
    // Appends without clearing `out`; a caller that wants just this folder passes an empty vector.
    return ForEachChild(parentId, [&](ObjectEntry& e) { out.push_back(std::move(e)); });
}

// The levels of a path, "." and ".." applied; false when a ".." climbs above the device.
bool PathLevels(const std::string& path, std::vector<std::string>& levels) {
    levels.clear();
    std::size_t start = 0;
    // The bound is inclusive so that `start` may stand at the end after a trailing slash; the last
    // part then sets `start` to size + 1 and ends the loop. Empty parts are dropped: "/a//b/../c/"
    // gives "a", "c".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (levels.empty()) return false;
            levels.pop_back();
        } else if (!part.empty() && part != ".") {
            levels.push_back(part);
        }
        start = slash + 1;
    }
    return true;
}

// The first `count` levels, which must not exceed the vector's size: "a", "b" with count 1 gives
// "/a", and count 0 gives "/".
std::string JoinLevels(const std::vector<std::string>& levels, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + levels[i];
    return out.empty() ? "/" : out;
}

// An empty result means the argument is not written as a path; Resolve then takes it as an ID. The
// result may still hold "." or "..", which PathLevels removes: "../b" in "/a" becomes "/a/../b",
// then "/b".
std::string Session::AbsolutePath(const std::string& arg) const {
    if (!arg.empty() && arg[0] == '/') return arg;
    if (arg == "." || arg == ".." || arg.rfind("./", 0) == 0 || arg.rfind("../", 0) == 0)
        return cwd_ + (cwd_.back() == '/' ? "" : "/") + arg;
    return "";
}

// The one child of `parentId` named `name`, level `level` of the path `arg` names; false
// (reported) when there is none, or more than one.
bool Session::ResolveLevel(const std::string& arg, const std::vector<std::string>& levels, std::size_t level,
                           const std::string& parentId, ObjectEntry& out) {
    const std::string& name = levels[level];
    std::vector<ObjectEntry> matches;
    // A malformed line is the listing command's to report; it names no object here.
    const Status s = ForEachChild(
        parentId, [&](ObjectEntry& e) {
            // Matches are collected instead of stopping at the first, since a device folder can
            // hold several objects of one name. The comparison is exact, including case.
            if (e.name == name) matches.push_back(std::move(e));
        },
        false);
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetObjectDetails");
        return false;
    }
    // The levels before this one, so the message names the folder that was searched; for level 0
    // that is "/".
    const std::string where = JoinLevels(levels, level);
    if (matches.empty()) {
        ReportFailure(Visible(arg) + msg::kNoObjectNamed + Visible(name) + msg::kIn + Visible(where));
        return false;
    }
    if (matches.size() > 1) {
        std::string ids;
        for (const ObjectEntry& m : matches) ids += (ids.empty() ? "" : ", ") + Visible(m.id);
        ReportFailure(Visible(arg) + ": " + std::to_string(matches.size()) + msg::kObjectsIn + Visible(where) +
                      msg::kAreNamed + Visible(name) + msg::kIds + ids + msg::kNameOneById);
        return false;
    }
    out = std::move(matches[0]);
    return true;
}

// An argument is an ID after "id:", a path if AbsolutePath accepts it, and otherwise an ID as it
// stands. For an ID the device is not asked: byPath keeps its default, `entry` stays blank, and
// whether the object exists is not yet known.
bool Session::Resolve(const std::string& arg, Target& out) {
    out = Target{};
    if (arg.rfind("id:", 0) == 0) {
        out.id = arg.substr(3);
        return true;
    }
    const std::string path = AbsolutePath(arg);
    if (path.empty()) {
        out.id = arg;
        return true;
    }
    std::vector<std::string> levels;
    if (!PathLevels(path, levels)) {
        ReportFailure(Visible(arg) + msg::kAboveDevice);
        return false;
    }
    out.byPath = true;
    // The root appears in no listing, so its entry is filled in by hand. "/" has no levels and
    // ends with this entry.
    out.id = "DEVICE";
    out.entry.id = "DEVICE";
    out.entry.folder = true;
    // One listing per level; only the children of that name are kept.
    for (std::size_t level = 0; level < levels.size(); ++level) {
        // out.id is the parent during the call and moves down only afterwards. For "/a/b", "a" is
        // sought under DEVICE, then "b" under the ID found for "a".
        if (!ResolveLevel(arg, levels, level, out.id, out.entry)) return false;
        out.id = out.entry.id;
    }
    return true;
}

int Session::ChangeFolder(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err(msg::kUsageCd);
        return kExitUsage;
    }
    std::string arg = line.args.empty() ? "/" : line.args[0];
    // cd takes paths only; a plain name is one inside the current folder.
    if (arg.rfind("id:", 0) == 0) {
        Err(msg::kUsageCdPath);
        return kExitUsage;
    }
    // Without the "./" Resolve would take a plain name such as "Music" for an object ID.
    if (AbsolutePath(arg).empty()) arg = "./" + arg;
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(arg, t)) return kExitError;
    if (!t.entry.IsFolder()) {
        ReportFailure(Visible(line.args[0]) + msg::kNotAFolder);
        return kExitError;
    }
    std::vector<std::string> levels;
    // Cannot fail here, as Resolve has already accepted the same path. Storing the joined levels
    // keeps "." and ".." out of cwd_, so it does not grow with each relative cd; an earlier return
    // leaves the old folder in place.
    PathLevels(AbsolutePath(arg), levels);
    cwd_ = JoinLevels(levels, levels.size());
    return kExitOk;
}

int Session::PrintFolder(const CommandLine& line) {
    if (!line.args.empty()) {
        Err(msg::kUsagePwd);
        return kExitUsage;
    }
    // Answered from the stored path without opening the device, so a folder deleted since the last
    // cd is still printed.
    Out(cwd_ + "\n");
    return kExitOk;
}

}  // namespace qelmtp
