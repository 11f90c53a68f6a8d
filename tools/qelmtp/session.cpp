#include "session.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host_platform.h"
#include "progress.h"

namespace qelmtp {
namespace {

const char kStorageType[] = "{99ED0160-17FF-4C44-9D98-1D7A6F941921}";  // WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT

// Every operation the same way: clear, call, read the record.
template <typename F>
Status Call(const Api& api, F&& operation) {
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
    return e.contentType == kStorageType ? "storage" : "folder";
}

std::string SizeOf(const ObjectEntry& e) { return e.IsFolder() ? "-" : HumanSize(e.size); }

std::string NameOf(const ObjectEntry& e) { return e.name.empty() ? "(no name)" : Visible(e.name); }

template <typename Entry>
void WarnMalformed(const ListFile<Entry>& list, const char* which, std::size_t expected) {
    for (const MalformedLine& m : list.malformed)
        Err("qelmtp: warning: malformed entry in the " + std::string(which) + " list, line " +
            std::to_string(m.number) + ": " + std::to_string(m.fields) + " fields where " + std::to_string(expected) +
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
    if (message == "DownloadFile:SHCreateStreamOnFile") {
        if (fs::is_directory(path, ec)) return "the local path is a directory";
        const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
        if (!fs::is_directory(parent, ec)) return "path not found";
        return "cannot create the local file";
    }
    if (message == "UploadFile:SHCreateStreamOnFile") {
        if (!fs::exists(path, ec)) return fs::is_directory(path.parent_path(), ec) || !path.has_parent_path()
                                              ? "file not found"
                                              : "path not found";
        if (fs::is_directory(path, ec)) return "the local path is a directory";
        return "cannot read the local file";
    }
    return "";
}

void ReportError(const Status& s, const char* operation, const std::string& localPath) {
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
    Err("qelmtp: error: " + what + " (HRESULT " + HexResult(s.hresult) + (hint.empty() ? "" : ": " + hint) + ")\n");
}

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
    const Status s = Call(api_, [&] { api_.GetDevices(path.c_str()); });
    if (s.code == QelMtpStatus_Warning) {
        ReportWarning(s);
        return kExitOk;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetDevices");
        return kExitError;
    }
    ListFile<DeviceEntry> list;
    if (!ReadDeviceList(file.path(), list)) {
        Err("qelmtp: error: cannot read the device list the library wrote\n");
        return kExitError;
    }
    WarnMalformed(list, "device", 4);
    if (line.tsv) {
        for (const std::string& raw : list.rawLines) Out(raw + "\n");
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{{"#", "NAME", "MANUFACTURER", "DESCRIPTION", "PNP-ID"}};
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const DeviceEntry& d = list.entries[i];
        rows.push_back({std::to_string(i + 1), Visible(d.friendlyName), Visible(d.manufacturer),
                        Visible(d.description), Visible(d.pnpId)});
    }
    PrintTable(rows, {true});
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
        const Status s = Call(api_, [&] { api_.GetDevices(path.c_str()); });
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
        ListFile<DeviceEntry> list;
        ReadDeviceList(file.path(), list);
        const std::size_t index = deviceChoice_.empty() ? 1 : std::stoul(deviceChoice_);
        if (index >= 1 && index <= list.entries.size()) {
            pnpId = list.entries[index - 1].pnpId;
        } else if (deviceChoice_.empty()) {
            Err("qelmtp: error: the device list holds no usable entry\n");
            return false;
        } else {
            // Digits that number no device may still be a PnP ID.
            pnpId = deviceChoice_;
        }
    } else {
        pnpId = deviceChoice_;
    }
    const WString id = Wide(pnpId);
    const Status s = Call(api_, [&] { api_.OpenDevice(id.c_str()); });
    if (s.code == QelMtpStatus_Warning) ReportWarning(s);
    else if (s.code != QelMtpStatus_Success) {
        ReportError(s, "OpenDevice");
        return false;
    }
    open_ = true;
    return true;
}

Status Session::ReadChildren(const WString& parentId, ListFile<ObjectEntry>& list) {
    TempFile file;
    if (!file.ok()) {
        Status s;
        s.code = QelMtpStatus_Error;
        s.message = "cannot create a temporary file for the object list";
        return s;
    }
    const WString path = LibraryPath(file.path());
    const Status s = Call(api_, [&] { api_.GetObjects(parentId.c_str(), path.c_str()); });
    ReadObjectList(file.path(), list);
    WarnMalformed(list, "object", 8);
    return s;
}

int Session::List(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err("qelmtp: usage: ls [OBJECT-ID]\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const std::string parent = line.args.empty() ? "DEVICE" : line.args[0];
    ListFile<ObjectEntry> list;
    const Status s = ReadChildren(Wide(parent), list);
    if (line.tsv) {
        for (const std::string& raw : list.rawLines) Out(raw + "\n");
    } else if (!list.entries.empty()) {
        std::vector<std::vector<std::string>> rows{{"KIND", "SIZE", "NAME", "ID"}};
        for (const ObjectEntry& e : list.entries) rows.push_back({KindOf(e), SizeOf(e), NameOf(e), Visible(e.id)});
        PrintTable(rows, {false, true});
    } else if (s.code == QelMtpStatus_Success) {
        Out("(empty)\n");
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetObjects");
        return kExitError;
    }
    return kExitOk;
}

bool Session::Walk(const std::string& id, unsigned level, const std::string& prefix, const CommandLine& line,
                   std::vector<TreeRow>& rows, std::set<std::string>& visited, std::size_t& cutOff, Status& failure) {
    ListFile<ObjectEntry> list;
    const Status s = ReadChildren(Wide(id), list);
    if (line.tsv)
        for (const std::string& raw : list.rawLines) Out(raw + "\n");
    const std::size_t n = list.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        const ObjectEntry& e = list.entries[i];
        const bool last = i + 1 == n;
        rows.push_back({level == 0 ? prefix : prefix + (last ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 "), e});
        if (!e.IsFolder() || s.code != QelMtpStatus_Success) continue;
        if (visited.count(e.id) != 0) {
            Err("qelmtp: warning: " + Visible(e.id) + " (" + NameOf(e) +
                ") was listed already: the device's tree loops there; not listed again\n");
            continue;
        }
        if (level + 1 >= line.depth) {
            ++cutOff;
            continue;
        }
        visited.insert(e.id);
        const std::string childPrefix = level == 0 ? prefix : prefix + (last ? "    " : "\u2502   ");
        if (!Walk(e.id, level + 1, childPrefix, line, rows, visited, cutOff, failure)) return false;
        if (g_interrupted) return true;
    }
    if (s.code != QelMtpStatus_Success) {
        failure = s;
        return false;
    }
    return true;
}

int Session::Tree(const CommandLine& line) {
    if (line.args.size() > 1) {
        Err("qelmtp: usage: tree [OBJECT-ID]\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const std::string root = line.args.empty() ? "DEVICE" : line.args[0];
    std::vector<TreeRow> rows;
    std::set<std::string> visited{root};
    std::size_t cutOff = 0;
    Status failure;
    const bool ok = Walk(root, 0, "", line, rows, visited, cutOff, failure);
    if (!line.tsv) {
        if (rows.empty() && ok) {
            Out("(empty)\n");
        } else if (!rows.empty()) {
            std::vector<std::vector<std::string>> table{{"KIND", "SIZE", "NAME", "ID"}};
            for (const TreeRow& r : rows)
                table.push_back({KindOf(r.entry), SizeOf(r.entry), r.prefix + NameOf(r.entry), Visible(r.entry.id)});
            PrintTable(table, {false, true});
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

int Session::ReportTransfer(const Status& s, const std::string& what, const std::string& suffix,
                            const std::string& localPath, bool download) {
    if (g_interrupted && s.code == QelMtpStatus_Error && s.message == "StreamCopy:Abort") {
        std::string text = "qelmtp: aborted after " + std::to_string(s.bytes) + " of " + std::to_string(s.size) +
                           " bytes sent; ";
        text += download ? Visible(localPath) + " holds the " + std::to_string(s.bytes) + " bytes copied\n"
                         : "the object was not committed\n";
        Err(text);
        return kExitInterrupted;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, download ? "DownloadFile" : "UploadFile", localPath);
        return kExitError;
    }
    Out(what + ": " + std::to_string(s.bytes) + " bytes" + suffix + "\n");
    return kExitOk;
}

int Session::Get(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: get OBJECT-ID LOCAL-PATH\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const WString id = Wide(line.args[0]);
    const WString local = LibraryPath(PathFromUtf8(line.args[1]));
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    const Status s = Call(api_, [&] { api_.DownloadFile(id.c_str(), local.c_str()); });
    bar.Finish();
    return ReportTransfer(s, "downloaded " + Visible(line.args[0]) + " to " + Visible(line.args[1]), "", line.args[1],
                          true);
}

int Session::Put(const CommandLine& line) {
    if (line.args.size() != 2 && line.args.size() != 3) {
        Err("qelmtp: usage: put PARENT-ID LOCAL-PATH [NAME]\n");
        return kExitUsage;
    }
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
    if (!EnsureOpen()) return kExitError;
    const WString parent = Wide(line.args[0]);
    const WString namePath = line.args.size() == 3 ? Wide(name) : LibraryPath(PathFromUtf8(localPath));
    const WString local = LibraryPath(PathFromUtf8(localPath));
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    const Status s = Call(api_, [&] { api_.UploadFile(parent.c_str(), namePath.c_str(), local.c_str()); });
    bar.Finish();
    std::string suffix;
    if (s.code == QelMtpStatus_Success) {
        lastCreated_ = FindCreated(parent, name);
        if (!lastCreated_.empty()) suffix = " (ID " + Visible(lastCreated_) + ")";
    }
    return ReportTransfer(s, "uploaded " + Visible(localPath) + " to " + Visible(line.args[0]) + " as " + Visible(name),
                          suffix, localPath, false);
}

std::string Session::FindCreated(const WString& parentId, const std::string& name) {
    // The library does not hand out the new ID; the parent's listing shows it when the name is
    // unique there.
    ListFile<ObjectEntry> list;
    const Status s = ReadChildren(parentId, list);
    if (s.code != QelMtpStatus_Success) return "";
    std::string found;
    for (const ObjectEntry& e : list.entries) {
        if (e.name != name) continue;
        if (!found.empty()) return "";
        found = e.id;
    }
    return found;
}

int Session::MakeFolder(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: mkdir PARENT-ID NAME\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const WString parent = Wide(line.args[0]);
    const WString name = Wide(line.args[1]);
    const Status s = Call(api_, [&] { api_.CreateFolder(parent.c_str(), name.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "CreateFolder");
        return kExitError;
    }
    lastCreated_ = FindCreated(parent, line.args[1]);
    Out("created folder " + Visible(line.args[1]) + " in " + Visible(line.args[0]) +
        (lastCreated_.empty() ? "" : " (ID " + Visible(lastCreated_) + ")") + "\n");
    return kExitOk;
}

int Session::Rename(const CommandLine& line) {
    if (line.args.size() != 2) {
        Err("qelmtp: usage: rename OBJECT-ID NAME\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const WString id = Wide(line.args[0]);
    const WString name = Wide(line.args[1]);
    const Status s = Call(api_, [&] { api_.RenameObject(id.c_str(), name.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "RenameObject");
        return kExitError;
    }
    Out("renamed " + Visible(line.args[0]) + " to " + Visible(line.args[1]) + "\n");
    return kExitOk;
}

int Session::Remove(const CommandLine& line) {
    if (line.args.size() != 1) {
        Err("qelmtp: usage: rm OBJECT-ID\n");
        return kExitUsage;
    }
    if (!EnsureOpen()) return kExitError;
    const WString id = Wide(line.args[0]);
    const Status s = Call(api_, [&] { api_.RemoveObject(id.c_str()); });
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "RemoveObject");
        return kExitError;
    }
    Out("removed " + Visible(line.args[0]) + "\n");
    return kExitOk;
}

}  // namespace qelmtp
