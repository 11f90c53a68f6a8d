#include "session.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "copy.h"
#include "download.h"
#include "replace.h"
#include "host_platform.h"
#include "progress.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qelmtp {
namespace {

const char kStorageType[] = "{99ED0160-17FF-4C44-9D98-1D7A6F941921}";  // WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT

void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& rightAligned) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            if (c > 0) line += "  ";
            if (c < rightAligned.size() && rightAligned[c]) line += PadLeft(row[c], widths[c]);
            else line += last ? row[c] : PadRight(row[c], widths[c]);
        }
        out += line + "\n";
    }
    Out(out);
}

std::string KindOf(const ObjectEntry& e) {
    if (!e.IsFolder()) return "file";
    return e.ContentType() == kStorageType ? "storage" : "folder";
}

std::string SizeOf(const ObjectEntry& e) { return e.IsFolder() ? "-" : HumanSize(e.size); }

void WarnMalformed(const MalformedLine& m, const char* which, std::size_t expected) {
    Err("qelmtp: warning: malformed entry in the " + std::string(which) + " list, line " + std::to_string(m.number) +
        ": " + std::to_string(m.fields) + " fields where " + std::to_string(expected) +
        " belong (a TAB, CR or LF inside a name?); skipped: " + Visible(m.raw) + "\n");
}

// The file name that an upload gives its object: the last component of the name path.
std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') name = name.substr(2);
    return name;
}

bool IsNumber(const std::string& s) {
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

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

std::string NameOf(const ObjectEntry& e) { return e.name.empty() ? "(no name)" : Visible(e.name); }

std::string ObjectJson(const ObjectEntry& e) {
    return "{\"id\":" + JsonString(e.id) + ",\"is_folder\":" + (e.IsFolder() ? "true" : "false") +
           ",\"name\":" + JsonString(e.name) + ",\"parent_id\":" + JsonString(e.parentId) +
           ",\"persistent_id\":" + JsonString(e.persistentId) + ",\"content_type\":" + JsonString(e.ContentType()) +
           ",\"format\":" + JsonString(e.Format()) + ",\"size\":" + std::to_string(e.size) + "}";
}

std::string Hint(std::int32_t hr, const std::string& message) {
    switch (static_cast<std::uint32_t>(hr)) {
        case 0x80070005u: return "access denied";
        case 0x80070002u: return "file not found";
        case 0x80070003u: return "path not found";
        case 0x802A0002u: return "device not open";
        case 0x80070490u: return "no such object";
        case 0x80070091u: return "the folder is not empty";
        case 0x80070050u: return "the name exists already";
        case 0x8007007Bu: return "invalid name";
        case 0x8007001Fu: return "the device is not working";
        case 0x80070032u: return "not supported by the device";
        case 0x80030070u: return "disk full";
        case 0x80070070u: return "disk full";
        case 0x8007000Eu: return "out of memory";
        case 0x800401F0u: return "COM not initialised";
        case 0xFFFFFFFFu: return "aborted";
        default: break;
    }
    if (hr == 0 && message.size() > 5 && message.compare(message.size() - 5, 5, ":NULL") == 0 &&
        message.find(":IPortableDevice:NULL") != std::string::npos)
        return "device not open";
    return "";
}

// A refused local file says little by its HRESULT (a directory is access denied): the host
// looks at the local path itself.
std::string LocalHint(const std::string& message, const std::string& localPath) {
    if (localPath.empty()) return "";
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = PathFromUtf8(localPath);
    if (message == "UploadFile:SHCreateStreamOnFile") {
        if (!fs::exists(path, ec)) return fs::is_directory(path.parent_path(), ec) || !path.has_parent_path()
                                              ? "file not found"
                                              : "path not found";
        if (fs::is_directory(path, ec)) return "the local path is a directory";
        return "cannot read the local file";
    }
    return "";
}

std::string ErrorText(const Status& s, const char* operation, const std::string& localPath) {
    const std::string what = s.message.empty() ? std::string(operation) + " failed" : Visible(s.message);
    std::string hint = Hint(s.hresult, s.message);
    const std::string local = LocalHint(s.message, localPath);
    const std::string stream = ":GetStream";
    const bool refusedStream = s.message.size() > stream.size() &&
                               s.message.compare(s.message.size() - stream.size(), stream.size(), stream) == 0;
    if (!local.empty() && (hint.empty() || s.hresult == static_cast<std::int32_t>(0x80070005u))) hint = local;
    else if (refusedStream && (s.hresult >= 0 || s.hresult == static_cast<std::int32_t>(0x80070032u)))
        hint = "the object has no data; is it a folder?";
    // An Error that carries a success code: the step's own answer, as when a device renames in part.
    else if (hint.empty() && s.hresult == 1) hint = "S_FALSE: the device did not carry out all of it";
    return what + " (HRESULT " + HexResult(s.hresult) + (hint.empty() ? "" : ": " + hint) + ")";
}

void ReportError(const Status& s, const char* operation, const std::string& localPath) {
    Err("qelmtp: error: " + ErrorText(s, operation, localPath) + "\n");
}

namespace {

// A single transfer that failed: with --json, its summary too.
void JsonFailure(const CommandLine& line, const std::string& path, const std::string& reason) {
    if (line.json) Out(TransferJson(0, 0, {{path, reason}}, {}, 0, 0) + "\n");
}

}  // namespace

void ReportWarning(const Status& s) {
    std::string note;
    if (s.message.find("PnpDeviceIDs:0") != std::string::npos) note = " (no device attached)";
    else if (s.message.find("E_ACCESSDENIED") != std::string::npos) note = " (the device is open for reading only)";
    Err("qelmtp: warning: " + Visible(s.message) + note + "\n");
}

Session::Session(const Api& api, std::string deviceChoice) : api_(api), deviceChoice_(std::move(deviceChoice)) {}

int Session::Run(const CommandLine& line) {
    for (const std::string& arg : line.args) {
        WString check;
        if (!Utf8ToUtf16(arg, check)) {
            Err("qelmtp: argument is not valid UTF-8: " + Visible(arg) + "\n");
            return kExitUsage;
        }
    }
    const std::string& c = line.command;
    if (c == "devices") return Devices(line);
    if (c == "ls") return List(line);
    if (c == "tree") return Tree(line);
    if (c == "get") return Get(line);
    if (c == "put") return Put(line);
    if (c == "mkdir") return MakeFolder(line);
    if (c == "rename") return Rename(line);
    if (c == "rm") return Remove(line);
    Err("qelmtp: unknown command: " + Visible(c) + " (qelmtp --help lists them)\n");
    return kExitUsage;
}

int Session::Devices(const CommandLine& line) {
    TempFile file;
    if (!file.ok()) {
        Err("qelmtp: error: cannot create a temporary file for the device list\n");
        return kExitError;
    }
    const WString path = LibraryPath(file.path());
    const Status s = CallApi(api_, [&] { api_.GetDevices(path.c_str()); });
    if (s.code == QelMtpStatus_Warning) {
        ReportWarning(s);
        return kExitOk;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetDevices");
        return kExitError;
    }
    std::vector<std::vector<std::string>> rows{{"#", "NAME", "MANUFACTURER", "DESCRIPTION", "PNP-ID"}};
    const bool read = ForEachDeviceLine(
        file.path(),
        [&](const DeviceEntry& d, std::string_view raw) {
            if (line.tsv) Out(std::string(raw) + "\n");
            else if (line.json)
                Out("{\"pnp_id\":" + JsonString(d.pnpId) + ",\"friendly_name\":" + JsonString(d.friendlyName) +
                    ",\"manufacturer\":" + JsonString(d.manufacturer) + ",\"description\":" +
                    JsonString(d.description) + "}\n");
            else
                rows.push_back({std::to_string(rows.size()), Visible(d.friendlyName), Visible(d.manufacturer),
                                Visible(d.description), Visible(d.pnpId)});
        },
        [](const MalformedLine& m) { WarnMalformed(m, "device", 4); });
    if (!read) {
        Err("qelmtp: error: cannot read the device list the library wrote\n");
        return kExitError;
    }
    if (!line.tsv && !line.json) PrintTable(rows, {true});
    return kExitOk;
}

bool Session::EnsureOpen() {
    if (open_) return true;
    std::string pnpId;
    if (deviceChoice_.empty() || IsNumber(deviceChoice_)) {
        TempFile file;
        if (!file.ok()) {
            Err("qelmtp: error: cannot create a temporary file for the device list\n");
            return false;
        }
        const WString path = LibraryPath(file.path());
        const Status s = CallApi(api_, [&] { api_.GetDevices(path.c_str()); });
        if (s.code == QelMtpStatus_Warning) {
            // For `devices` this is a warning; a command that needs a device cannot go on.
            Err("qelmtp: error: " + Visible(s.message) + " (HRESULT " + HexResult(s.hresult) + ": no device attached)\n");
            return false;
        }
        if (s.code != QelMtpStatus_Success) {
            ReportError(s, "GetDevices");
            return false;
        }
        // Numbered as `devices` shows them: the well-formed entries. That command reports the rest.
        std::vector<DeviceEntry> list;
        ReadDeviceList(file.path(), list, [](const MalformedLine&) {});
        const std::size_t index = deviceChoice_.empty() ? 1 : std::stoul(deviceChoice_);
        const bool isPnpId = std::any_of(list.begin(), list.end(),
                                         [&](const DeviceEntry& d) { return d.pnpId == deviceChoice_; });
        if (index >= 1 && index <= list.size()) {
            pnpId = list[index - 1].pnpId;
        } else if (deviceChoice_.empty()) {
            Err("qelmtp: error: the device list holds no usable entry\n");
            return false;
        } else if (isPnpId) {
            pnpId = deviceChoice_;  // digits that number no device but are a PnP ID
        } else {
            Err("qelmtp: error: --device " + deviceChoice_ + ": " +
                (list.size() == 1 ? std::string("there is only one device")
                                  : "there are only " + std::to_string(list.size()) + " devices") +
                " (qelmtp devices lists them)\n");
            return false;
        }
    } else {
        pnpId = deviceChoice_;
    }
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
        s.message = "cannot create a temporary file for the object list";
        return s;
    }
    const WString path = LibraryPath(file.path());
    const WString parent = Wide(parentId);
    const Status s = CallApi(api_, [&] { api_.GetObjects(parent.c_str(), path.c_str()); });
    ForEachObjectLine(file.path(), each, [&](const MalformedLine& m) {
        if (warn) WarnMalformed(m, "object", 8);
    });
    return s;
}

Status Session::ForEachChild(const std::string& parentId, const std::function<void(ObjectEntry&)>& each,
                             bool warn) {
    return ListRaw(parentId, [&](ObjectEntry& e, std::string_view) { each(e); }, warn);
}

Status Session::ListChildren(const std::string& parentId, std::vector<ObjectEntry>& out) {
    return ForEachChild(parentId, [&](ObjectEntry& e) { out.push_back(std::move(e)); });
}

namespace {

// The levels of a path, "." and ".." applied; false when a ".." climbs above the device.
bool PathLevels(const std::string& path, std::vector<std::string>& levels) {
    levels.clear();
    std::size_t start = 0;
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

std::string JoinLevels(const std::vector<std::string>& levels, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + levels[i];
    return out.empty() ? "/" : out;
}

}  // namespace

std::string Session::AbsolutePath(const std::string& arg) const {
    if (!arg.empty() && arg[0] == '/') return arg;
    if (arg == "." || arg == ".." || arg.rfind("./", 0) == 0 || arg.rfind("../", 0) == 0)
        return cwd_ + (cwd_.back() == '/' ? "" : "/") + arg;
    return "";
}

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
        Err("qelmtp: error: " + Visible(arg) + ": .. above the device object\n");
        return false;
    }
    out.byPath = true;
    out.id = "DEVICE";
    out.entry.id = "DEVICE";
    out.entry.folder = true;
    // One listing per level; only the children of that name are kept.
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const std::string& name = levels[level];
        std::vector<ObjectEntry> matches;
        // A malformed line is the listing command's to report; it names no object here.
        const Status s = ForEachChild(
            out.id, [&](ObjectEntry& e) {
                if (e.name == name) matches.push_back(std::move(e));
            },
            false);
        if (s.code != QelMtpStatus_Success) {
            ReportError(s, "GetObjects");
            return false;
        }
        const std::string where = JoinLevels(levels, level);
        if (matches.empty()) {
            Err("qelmtp: error: " + Visible(arg) + ": no object named " + Visible(name) + " in " + Visible(where) +
                "\n");
            return false;
        }
        if (matches.size() > 1) {
            std::string ids;
            for (const ObjectEntry& m : matches) ids += (ids.empty() ? "" : ", ") + Visible(m.id);
            Err("qelmtp: error: " + Visible(arg) + ": " + std::to_string(matches.size()) + " objects in " +
                Visible(where) + " are named " + Visible(name) + ": IDs " + ids + " (name one as id:ID)\n");
            return false;
        }
        out.entry = std::move(matches[0]);
        out.id = out.entry.id;
    }
    return true;
}

int Session::ChangeFolder(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err("qelmtp: usage: cd [PATH]\n");
        return kExitUsage;
    }
    std::string arg = line.args.empty() ? "/" : line.args[0];
    // cd takes paths only; a plain name is one inside the current folder.
    if (arg.rfind("id:", 0) == 0) {
        Err("qelmtp: usage: cd takes a path, not an ID\n");
        return kExitUsage;
    }
    if (AbsolutePath(arg).empty()) arg = "./" + arg;
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(arg, t)) return kExitError;
    if (!t.entry.IsFolder()) {
        Err("qelmtp: error: " + Visible(line.args[0]) + " is not a folder\n");
        return kExitError;
    }
    std::vector<std::string> levels;
    PathLevels(AbsolutePath(arg), levels);
    cwd_ = JoinLevels(levels, levels.size());
    return kExitOk;
}

int Session::PrintFolder(const CommandLine& line) {
    if (!line.args.empty()) {
        Err("qelmtp: usage: pwd\n");
        return kExitUsage;
    }
    Out(cwd_ + "\n");
    return kExitOk;
}

namespace {

// The object table's columns, measured over every row before the first is printed.
struct ObjectColumns {
    std::size_t kind = 4, size = 4, name = 4;
    void Measure(const std::string& k, const std::string& z, const std::string& n) {
        kind = std::max(kind, DisplayWidth(k));
        size = std::max(size, DisplayWidth(z));
        name = std::max(name, DisplayWidth(n));
    }
    std::string Row(const std::string& k, const std::string& z, const std::string& n, const std::string& id) const {
        return PadRight(k, kind) + "  " + PadLeft(z, size) + "  " + PadRight(n, name) + "  " + id + "\n";
    }
};

}  // namespace

int Session::List(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err("qelmtp: usage: ls [OBJECT]\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target target;
    if (!Resolve(line.args.empty() ? (cwd_ == "/" ? std::string("DEVICE") : cwd_) : line.args[0], target))
        return kExitError;
    // --tsv and --json print each line as it is read; the table reads the list file twice,
    // once for the column widths, so that neither holds the listing.
    TempFile file;
    if (!file.ok()) {
        Err("qelmtp: error: cannot create a temporary file for the object list\n");
        return kExitError;
    }
    const WString path = LibraryPath(file.path());
    const WString parent = Wide(target.id);
    const Status s = CallApi(api_, [&] { api_.GetObjects(parent.c_str(), path.c_str()); });
    auto warn = [](const MalformedLine& m) { WarnMalformed(m, "object", 8); };
    std::size_t count = 0;
    if (line.tsv || line.json) {
        ForEachObjectLine(
            file.path(), [&](ObjectEntry& e, std::string_view raw) { Out((line.tsv ? std::string(raw) : ObjectJson(e)) + "\n"); },
            warn);
    } else {
        ObjectColumns columns;
        ForEachObjectLine(
            file.path(),
            [&](ObjectEntry& e, std::string_view) {
                ++count;
                columns.Measure(KindOf(e), SizeOf(e), NameOf(e));
            },
            warn);
        if (count > 0) {
            Out(columns.Row("KIND", "SIZE", "NAME", "ID"));
            ForEachObjectLine(
                file.path(),
                [&](ObjectEntry& e, std::string_view) { Out(columns.Row(KindOf(e), SizeOf(e), NameOf(e), Visible(e.id))); },
                [](const MalformedLine&) {});
        } else if (s.code == QelMtpStatus_Success) {
            Out("(empty)\n");
        }
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetObjects");
        return kExitError;
    }
    return kExitOk;
}

namespace {

// A tree row: what the table shows of an entry, and where its children stand. The rows are kept
// in listing order (a folder's children together, after it); the table is drawn depth first from
// the child ranges, so a row keeps no drawing of its own.
struct TreeRow {
    std::string id, name;
    std::uint64_t size = 0;
    std::uint32_t firstChild = 0, childCount = 0;
    std::uint32_t level = 0;
    std::uint16_t contentType = 0;
    bool folder = false;
};

// Drawn indentation stops at this many levels; deeper rows show their level in brackets.
constexpr unsigned kIndentLevels = 24;

// The drawing before a row's name. open[l]: the row at level l has siblings still to come, so
// its column carries a line down.
std::string TreePrefix(unsigned level, bool last, std::vector<bool>& open) {
    if (open.size() <= level) open.resize(level + 1);
    std::string p;
    if (level > 0) {
        const unsigned drawn = std::min(level - 1, kIndentLevels);
        for (unsigned l = 1; l <= drawn; ++l) p += open[l] ? "\u2502   " : "    ";
        if (level - 1 > kIndentLevels) p += "[" + std::to_string(level) + "] ";
        p += last ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 ";
    }
    open[level] = !last;
    return p;
}

ObjectEntry RowEntry(const TreeRow& r) {
    ObjectEntry e;
    e.id = r.id;
    e.name = r.name;
    e.size = r.size;
    e.folder = r.folder;
    e.contentType = r.contentType;
    return e;
}

}  // namespace

int Session::Tree(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err("qelmtp: usage: tree [OBJECT]\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target root;
    if (!Resolve(line.args.empty() ? (cwd_ == "/" ? std::string("DEVICE") : cwd_) : line.args[0], root))
        return kExitError;
    // Level after level with a list of its own (no recursion, so no depth overflows the stack).
    // --tsv and --json print each line as it is read and keep only the folders to walk into.
    const bool streaming = line.tsv || line.json;
    std::deque<TreeRow> rows(1);  // a deque: growing it never holds two copies
    rows[0].id = root.id;
    rows[0].folder = true;
    std::set<std::string> visited{root.id};
    std::size_t cutOff = 0;
    Status failure;
    bool ok = true;
    for (std::uint32_t i = 0; i < rows.size() && ok && !g_interrupted; ++i) {
        if (!rows[i].folder) continue;
        if (i != 0) {
            if (!visited.insert(rows[i].id).second) {
                Err("qelmtp: warning: " + Visible(rows[i].id) + " (" + NameOf(RowEntry(rows[i])) +
                    ") was listed already: the device's tree loops there; not listed again\n");
                continue;
            }
            if (rows[i].level + 1 >= line.depth) {
                ++cutOff;
                continue;
            }
        }
        const std::uint32_t level = i == 0 ? 0 : rows[i].level + 1;
        const std::uint32_t first = static_cast<std::uint32_t>(rows.size());
        const std::string id = rows[i].id;
        const Status s = ListRaw(id, [&](ObjectEntry& e, std::string_view raw) {
            if (line.tsv) Out(std::string(raw) + "\n");
            else if (line.json) Out(ObjectJson(e) + "\n");
            if (streaming && !e.IsFolder()) return;
            TreeRow r;
            r.id = std::move(e.id);
            if (!streaming) r.name = std::move(e.name);
            r.size = e.size;
            r.level = level;
            r.contentType = e.contentType;
            r.folder = e.IsFolder();
            rows.push_back(std::move(r));
        });
        rows[i].firstChild = first;
        rows[i].childCount = static_cast<std::uint32_t>(rows.size() - first);
        if (s.code != QelMtpStatus_Success) {
            // The lines written before the failure are still shown, but the walk ends.
            failure = s;
            ok = false;
        }
    }
    if (!streaming) {
        if (rows.size() == 1 && ok) {
            Out("(empty)\n");
        } else if (rows.size() > 1) {
            // Depth first over the child ranges: once to measure the columns, once to print.
            auto walk = [&](const std::function<void(const TreeRow&, const std::string&)>& row) {
                std::vector<bool> open;
                std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{0, 0}};  // (row, next child)
                while (!stack.empty()) {
                    auto& [index, next] = stack.back();
                    const TreeRow& parent = rows[index];
                    if (next >= parent.childCount) {
                        stack.pop_back();
                        continue;
                    }
                    const std::uint32_t child = parent.firstChild + next++;
                    const TreeRow& r = rows[child];
                    row(r, TreePrefix(r.level, next == parent.childCount, open) + NameOf(RowEntry(r)));
                    if (r.childCount > 0) stack.push_back({child, 0});
                }
            };
            ObjectColumns columns;
            walk([&](const TreeRow& r, const std::string& name) {
                const ObjectEntry e = RowEntry(r);
                columns.Measure(KindOf(e), SizeOf(e), name);
            });
            std::string out = columns.Row("KIND", "SIZE", "NAME", "ID");
            walk([&](const TreeRow& r, const std::string& name) {
                const ObjectEntry e = RowEntry(r);
                out += columns.Row(KindOf(e), SizeOf(e), name, Visible(r.id));
                if (out.size() > 65536) {
                    Out(out);
                    out.clear();
                }
            });
            Out(out);
        }
    }
    if (cutOff > 0)
        Err("qelmtp: warning: depth limit of " + std::to_string(line.depth) + " levels reached: " +
            std::to_string(cutOff) + (cutOff == 1 ? " folder" : " folders") + " not listed (--depth N changes it)\n");
    if (!ok) {
        ReportError(failure, "GetObjects");
        return kExitError;
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// Single transfers.

namespace {

std::string AbortText(const Status& s) {
    return "aborted after " + std::to_string(s.bytes) + " of " + std::to_string(s.size) + " bytes sent";
}

bool Aborted(const Status& s) { return s.code == QelMtpStatus_Error && s.message == "StreamCopy:Abort"; }

// Copies a finished temporary file to standard output.
bool CopyToStdout(const std::filesystem::path& path) {
    std::FILE* in =
#if defined(_WIN32)
        _wfopen(path.wstring().c_str(), L"rb");
#else
        std::fopen(path.c_str(), "rb");
#endif
    if (in == nullptr) return false;
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR before LF
#endif
    char buffer[65536];
    std::size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, stdout) == n;
    ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
    std::fclose(in);
    return ok;
}

}  // namespace

namespace {

// The local file of a single download: its folder, held, and its name there.
struct LocalTarget {
    LocalFolder folder;
    std::string name, shown;
};

// Where `get OBJECT LOCAL` lands: LOCAL itself, or the object's name inside LOCAL when that is
// an existing directory. Reports its own error.
bool FindLocalTarget(const std::string& localArg, const Target& t, const CommandLine& line, LocalTarget& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dest = PathFromUtf8(localArg);
    fs::path folder;
    out.shown = localArg;
    if (fs::is_directory(dest, ec)) {
        if (!t.byPath) {
            Err("qelmtp: error: " + Visible(localArg) +
                " is a directory, and an object ID gives no name for a file in it: name the local file, or the "
                "object by its path\n");
            return false;
        }
        const std::string bad = LocalNameProblem(t.entry.name);
        if (!bad.empty()) {
            Err("qelmtp: error: " + NameOf(t.entry) + ": " + bad + "; name the local file\n");
            return false;
        }
        folder = dest;
        out.name = t.entry.name;
        out.shown = PathToUtf8(dest / PathFromUtf8(t.entry.name));
    } else {
        out.name = PathToUtf8(dest.filename());
        folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
        if (!LocalNameProblem(out.name).empty()) {
            Err("qelmtp: error: " + Visible(localArg) + ": names no file\n");
            return false;
        }
    }
    std::string error;
    if (!out.folder.OpenNamed(folder, error)) {
        Err("qelmtp: error: " + Visible(localArg) + ": " + Visible(PathToUtf8(folder)) + ": " + error + "\n");
        return false;
    }
    const LocalKind kind = out.folder.KindOf(out.name);
    std::string refusal;
    if (kind == LocalKind::Folder) refusal = "is a directory";
    else if (kind == LocalKind::Other) refusal = "is not a regular file (--overwrite replaces only a regular file)";
    else if (kind == LocalKind::File && !line.overwrite) refusal = "exists (--overwrite replaces it)";
    if (refusal.empty()) return true;
    Err("qelmtp: error: " + Visible(out.shown) + " " + refusal + "\n");
    JsonFailure(line, out.shown, refusal);
    return false;
}

}  // namespace

int Session::Get(const CommandLine& line) {
    if (line.recursive) return CopyFromDevice(*this, line);
    if (line.args.size() != 2) {
        Err("qelmtp: usage: get OBJECT LOCAL-PATH\n");
        return kExitUsage;
    }
    const std::string& localArg = line.args[1];
    const bool toStdout = localArg == "-";
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    if (t.byPath && t.entry.IsFolder()) {
        Err("qelmtp: error: " + Visible(line.args[0]) + " is a folder (get -r copies a folder and what it holds)\n");
        return kExitError;
    }
    LocalTarget target;
    if (!toStdout && !FindLocalTarget(localArg, t, line, target)) return kExitError;
    const std::string& shown = target.shown;
    const bool existed = !toStdout && target.folder.KindOf(target.name) != LocalKind::None;
    TempFile spool;  // for -, the bytes wait here until the download has ended well
    Stagings stagings;
    Staging* staging = nullptr;
    std::string error;
    if (toStdout ? !spool.ok() : (staging = stagings.For(target.folder, error)) == nullptr) {
        Err("qelmtp: error: " + (toStdout ? std::string("cannot create a temporary file for the download") : error) +
            "\n");
        return kExitError;
    }
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    DownloadResult r;
    if (toStdout) {
        const WString objectId = Wide(t.id);
        const WString local = LibraryPath(spool.path());
        r.status = CallApi(api_, [&] { api_.DownloadFile(objectId.c_str(), local.c_str()); });
        if (r.status.code == QelMtpStatus_Success) r.localError = ShortDownload(r.status);
        if (r.localError.empty()) r.warning = SizeWarning(r.status);
    } else {
        r = DownloadInto(api_, t.id, *staging, target.folder, target.name, line.overwrite && existed);
    }
    bar.Finish();
    const Status& s = r.status;
    if (g_interrupted && Aborted(s)) {
        Err("qelmtp: " + AbortText(s) + "; " +
            (toStdout ? std::string("nothing written to standard output\n")
                      : Visible(shown) + (existed ? " left as it was\n" : " not written\n")));
        return kExitInterrupted;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "DownloadFile");
        if (!toStdout) JsonFailure(line, shown, ErrorText(s, "DownloadFile"));
        return kExitError;
    }
    if (!r.localError.empty()) {
        Err("qelmtp: error: " + Visible(toStdout ? line.args[0] : shown) + ": " + r.localError + "\n");
        JsonFailure(line, shown, r.localError);
        return kExitError;
    }
    std::vector<Failure> warnings;
    if (!r.warning.empty()) {
        Err("qelmtp: warning: " + Visible(toStdout ? line.args[0] : shown) + ": " + r.warning + "\n");
        warnings.push_back({shown, r.warning, true});
    }
    if (toStdout) {
        if (!CopyToStdout(spool.path())) {
            Err("qelmtp: error: cannot write to standard output\n");
            return kExitError;
        }
        Err("downloaded " + Visible(line.args[0]) + " to standard output: " + std::to_string(s.bytes) + " bytes\n");
        return kExitOk;
    }
    const std::string done = "downloaded " + Visible(line.args[0]) + " to " + Visible(shown) + ": " +
                             std::to_string(s.bytes) + " bytes";
    if (line.json) Out(TransferJson(1, 0, {}, warnings, s.bytes, bar.Seconds()) + "\n");
    else Out(done + "\n");
    return kExitOk;
}

int Session::Put(const CommandLine& line) {
    if (line.recursive) return CopyToDevice(*this, line);
    if (line.args.size() != 2 && line.args.size() != 3) {
        Err("qelmtp: usage: put PARENT LOCAL-PATH [NAME]\n");
        return kExitUsage;
    }
    namespace fs = std::filesystem;
    const std::string& localPath = line.args[1];
    std::string name = LastComponent(localPath);
    if (line.args.size() == 3) {
        name = line.args[2];
        // The library takes the new name from a path; a separator would silently cut it.
        if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
            Err("qelmtp: usage: NAME must be a plain name without / or \\\n");
            return kExitUsage;
        }
    }
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(localPath), ec)) {
        Err("qelmtp: error: " + Visible(localPath) + " is a directory (put -r uploads a folder and what it holds)\n");
        return kExitError;
    }
    if (!EnsureOpen()) return kExitError;
    Target parent;
    if (!Resolve(line.args[0], parent)) return kExitError;
    // The parent's listing first: a name that is there already is refused before a byte is sent.
    // A replace into this folder that did not end is settled before anything else.
    std::vector<std::string> existing;
    Leftovers leftovers;
    const Status listed = ForEachChild(parent.id, [&](ObjectEntry& e) {
        if (e.name == name) existing.push_back(e.id);
        leftovers.Note(e);
    });
    if (listed.code != QelMtpStatus_Success) {
        ReportError(listed, "GetObjects");
        return kExitError;
    }
    bool settleFailed = false;
    if (leftovers.Any()) {
        const auto changed = leftovers.Settle(*this, parent.id, [&](const std::string& n, const std::string& text, bool failed) {
            Err("qelmtp: " + std::string(failed ? "error: " : "") + Visible(n) + ": " + text + "\n");
            settleFailed = settleFailed || failed;
        });
        const auto now = changed.find(name);
        if (now != changed.end()) existing.assign(1, now->second.entry.id);
    }
    if (!existing.empty() && !line.overwrite) {
        Err("qelmtp: error: " + Visible(name) + " exists in " + Visible(line.args[0]) + " (ID " + Visible(existing[0]) +
            "; --overwrite replaces it)\n");
        JsonFailure(line, localPath, "exists on the device (--overwrite replaces it)");
        return kExitError;
    }
    if (existing.size() > 1) {
        Err("qelmtp: error: " + std::to_string(existing.size()) + " objects in " + Visible(line.args[0]) +
            " are named " + Visible(name) + "; remove one first\n");
        return kExitError;
    }
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    const UploadResult r = UploadOne(*this, parent.id, localPath, name, existing.empty() ? "" : existing[0],
                                     leftovers.Taken(), true, [&] { bar.Finish(); });
    bar.Finish();
    const Status& s = r.status;
    if (g_interrupted && Aborted(s)) {
        Err("qelmtp: " + AbortText(s) + "; the object was not committed\n");
        return kExitInterrupted;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "UploadFile", localPath);
        JsonFailure(line, localPath, ErrorText(s, "UploadFile", localPath));
        return kExitError;
    }
    if (!r.error.empty()) {
        Err("qelmtp: error: " + r.error + "\n");
        JsonFailure(line, localPath, r.error);
        return kExitError;
    }
    lastCreated_ = r.id;
    if (settleFailed) return kExitError;
    if (line.json) Out(TransferJson(1, 0, {}, {}, s.bytes, bar.Seconds()) + "\n");
    else
        Out("uploaded " + Visible(localPath) + " to " + Visible(line.args[0]) + " as " + Visible(name) + ": " +
            std::to_string(s.bytes) + " bytes" + (r.id.empty() ? "" : " (ID " + Visible(r.id) + ")") + "\n");
    return kExitOk;
}

std::string FindCreated(Session& session, const std::string& parentId, const std::string& name) {
    std::string found;
    bool twice = false;
    const Status s = session.ForEachChild(parentId, [&](ObjectEntry& e) {
        if (e.name != name) return;
        if (!found.empty()) twice = true;
        found = e.id;
    });
    return s.code != QelMtpStatus_Success || twice ? "" : found;
}

int Session::MakeFolder(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: mkdir PARENT NAME\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target parent;
    if (!Resolve(line.args[0], parent)) return kExitError;
    const WString parentId = Wide(parent.id);
    const WString name = Wide(line.args[1]);
    const Status s = CallApi(api_, [&] { api_.CreateFolder(parentId.c_str(), name.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "CreateFolder");
        return kExitError;
    }
    lastCreated_ = FindCreated(*this, parent.id, line.args[1]);
    Out("created folder " + Visible(line.args[1]) + " in " + Visible(line.args[0]) +
        (lastCreated_.empty() ? "" : " (ID " + Visible(lastCreated_) + ")") + "\n");
    return kExitOk;
}

int Session::Rename(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: rename OBJECT NAME\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    const WString id = Wide(t.id);
    const WString name = Wide(line.args[1]);
    const Status s = CallApi(api_, [&] { api_.RenameObject(id.c_str(), name.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "RenameObject");
        return kExitError;
    }
    Out("renamed " + Visible(line.args[0]) + " to " + Visible(line.args[1]) + "\n");
    return kExitOk;
}

int Session::Remove(const CommandLine& line) {
    if (line.args.size() != 1) {
        Err("qelmtp: usage: rm OBJECT\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    const WString id = Wide(t.id);
    const Status s = CallApi(api_, [&] { api_.RemoveObject(id.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "RemoveObject");
        return kExitError;
    }
    Out("removed " + Visible(line.args[0]) + "\n");
    return kExitOk;
}

}  // namespace qelmtp
