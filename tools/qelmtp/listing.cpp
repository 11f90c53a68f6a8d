// The listings: devices, ls and tree, each printed as a table, --tsv lines or --json objects.
#include "session.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>

#include "host_platform.h"
#include "messages.h"
#include "text.h"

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
    if (!e.IsFolder()) return msg::kKindFile;
    return e.ContentType() == kStorageType ? msg::kKindStorage : msg::kKindFolder;
}

std::string SizeOf(const ObjectEntry& e) { return e.IsFolder() ? msg::kNone : HumanSize(e.size); }

}  // namespace

int Session::Devices(const CommandLine& line) {
    TempFile file;
    Status s;
    if (!ListDevices(api_, file, s)) return kExitError;
    if (s.code == QelMtpStatus_Warning) {
        ReportWarning(s);
        return kExitOk;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetDevices");
        return kExitError;
    }
    std::vector<std::vector<std::string>> rows{
        {msg::kHeadNumber, msg::kHeadName, msg::kHeadManufacturer, msg::kHeadDescription, msg::kHeadPnpId}};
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
        [](const MalformedLine& m) { WarnMalformed(m, msg::kDeviceListName, 4); });
    if (!read) {
        ReportFailure(msg::kDeviceListUnread);
        return kExitError;
    }
    if (!line.tsv && !line.json) PrintTable(rows, {true});
    return kExitOk;
}

namespace {

// The object table's columns, measured over every row before the first is printed; `dated`
// (ls) adds the modification time.
struct ObjectColumns {
    explicit ObjectColumns(bool dated = false) : dated_(dated) {}
    std::size_t kind = 4, size = 4, name = 4;
    void Measure(const std::string& k, const std::string& z, const std::string& n) {
        kind = std::max(kind, DisplayWidth(k));
        size = std::max(size, DisplayWidth(z));
        name = std::max(name, DisplayWidth(n));
    }
    std::string Row(const std::string& k, const std::string& z, const std::string& modified, const std::string& n,
                    const std::string& id) const {
        return PadRight(k, kind) + "  " + PadLeft(z, size) + "  " + (dated_ ? PadRight(modified, 16) + "  " : "") +
               PadRight(n, name) + "  " + id + "\n";
    }

private:
    bool dated_;
};

// The modification time as ls shows it, to the minute.
std::string ModifiedOf(const ObjectEntry& e) {
    if (e.modified == kNoDate) return msg::kNone;
    std::string text = DateText(e.modified);  // YYYY-MM-DDTHH:MM:SS
    text[10] = ' ';
    text.resize(16);
    return text;
}

void WarnMalformedObject(const MalformedLine& m) { WarnMalformed(m, msg::kObjectListName, kDetailFields); }

// The ls table of a list file, read twice: once for the column widths, once to print; `(empty)`
// for none when the listing succeeded.
void PrintObjectTable(const std::filesystem::path& listFile, bool succeeded) {
    ObjectColumns columns(true);
    std::size_t count = 0;
    ForEachDetailLine(
        listFile,
        [&](ObjectEntry& e, std::string_view) {
            ++count;
            columns.Measure(KindOf(e), SizeOf(e), NameOf(e));
        },
        WarnMalformedObject);
    if (count == 0) {
        if (succeeded) Out(msg::kEmpty);
        return;
    }
    Out(columns.Row(msg::kHeadKind, msg::kHeadSize, msg::kHeadModified, msg::kHeadName, msg::kHeadId));
    ForEachDetailLine(
        listFile,
        [&](ObjectEntry& e, std::string_view) {
            Out(columns.Row(KindOf(e), SizeOf(e), ModifiedOf(e), NameOf(e), Visible(e.id)));
        },
        [](const MalformedLine&) {});
}

}  // namespace

bool Session::ListedObject(const CommandLine& line, const char* usage, Target& out, int& rc) {
    rc = kExitUsage;
    if (line.args.size() > 1) {
        Err(usage);
        return false;
    }
    rc = kExitError;
    return EnsureOpen() && Resolve(line.args.empty() ? (cwd_ == "/" ? std::string("DEVICE") : cwd_) : line.args[0], out);
}

int Session::List(const CommandLine& line) {
    Target target;
    int rc = kExitOk;
    if (!ListedObject(line, msg::kUsageLs, target, rc)) return rc;
    // --tsv and --json print each line as it is read; the table reads the list file twice,
    // once for the column widths, so that neither holds the listing.
    TempFile file;
    if (!file.ok()) {
        ReportFailure(msg::kNoTempObjectList);
        return kExitError;
    }
    const WString path = LibraryPath(file.path());
    const WString parent = Wide(target.id);
    const Status s = CallApi(api_, [&] { api_.GetObjectDetails(parent.c_str(), path.c_str()); });
    if (line.tsv || line.json) {
        ForEachDetailLine(
            file.path(),
            [&](ObjectEntry& e, std::string_view raw) { Out((line.tsv ? std::string(raw) : ObjectJson(e)) + "\n"); },
            WarnMalformedObject);
    } else {
        PrintObjectTable(file.path(), s.code == QelMtpStatus_Success);
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "GetObjectDetails");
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


using Rows = std::deque<TreeRow>;  // a deque: growing it never holds two copies
using RawLister = std::function<Status(const std::string& parentId,
                                       const std::function<void(ObjectEntry&, std::string_view raw)>& each)>;

std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + (parent.back() == '/' ? "" : "/") + name;
}

// One listed child of rows[parent]: --tsv and --json print it at once and keep only a folder,
// to walk into; the table keeps every row.
void TakeChild(const CommandLine& line, Rows& rows, std::uint32_t parent, std::uint32_t level, ObjectEntry& e,
               std::string_view raw) {
    const bool streaming = line.tsv || line.json;
    std::string path;
    if (line.json) {
        path = ChildPath(rows[parent].name, e.name);
        std::string object = ObjectJson(e);
        object.pop_back();
        Out(object + ",\"path\":" + JsonString(path) + "}\n");
    } else if (line.tsv) {
        Out(std::string(raw) + "\n");
    }
    if (streaming && !e.IsFolder()) return;
    TreeRow r;
    r.id = std::move(e.id);
    if (!streaming) r.name = std::move(e.name);
    else if (line.json) r.name = std::move(path);
    r.size = e.size;
    r.level = level;
    r.contentType = e.contentType;
    r.folder = e.IsFolder();
    rows.push_back(std::move(r));
}

// Level after level with a list of its own (no recursion, so no depth overflows the stack),
// from rows[0], the root. A folder listed already (the device's tree loops) is warned about and
// not listed again; one at the depth limit is counted in `cutOff`. The failure that ended the
// walk, or success.
Status ListLevels(const CommandLine& line, const RawLister& list, Rows& rows, std::size_t& cutOff) {
    std::set<std::string> visited{rows[0].id};
    for (std::uint32_t i = 0; i < rows.size() && !g_interrupted; ++i) {
        if (!rows[i].folder) continue;
        if (i != 0) {
            if (!visited.insert(rows[i].id).second) {
                Err(msg::kWarning + Visible(rows[i].id) + " (" + NameOf(RowEntry(rows[i])) + msg::kTreeLoopListed);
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
        const Status s = list(id, [&](ObjectEntry& e, std::string_view raw) { TakeChild(line, rows, i, level, e, raw); });
        rows[i].firstChild = first;
        rows[i].childCount = static_cast<std::uint32_t>(rows.size() - first);
        // The lines written before the failure are still shown, but the walk ends.
        if (s.code != QelMtpStatus_Success) return s;
    }
    Status done;
    done.code = QelMtpStatus_Success;
    return done;
}

// Depth first over the child ranges, each row with the drawing before its name.
void WalkRows(const Rows& rows, const std::function<void(const TreeRow&, const std::string&)>& row) {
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
}

// The table: walked once to measure the columns, once to print.
void DrawTree(const Rows& rows) {
    ObjectColumns columns;
    WalkRows(rows, [&](const TreeRow& r, const std::string& name) {
        const ObjectEntry e = RowEntry(r);
        columns.Measure(KindOf(e), SizeOf(e), name);
    });
    std::string out = columns.Row(msg::kHeadKind, msg::kHeadSize, "", msg::kHeadName, msg::kHeadId);
    WalkRows(rows, [&](const TreeRow& r, const std::string& name) {
        const ObjectEntry e = RowEntry(r);
        out += columns.Row(KindOf(e), SizeOf(e), "", name, Visible(r.id));
        if (out.size() > 65536) {
            Out(out);
            out.clear();
        }
    });
    Out(out);
}

}  // namespace

int Session::Tree(const CommandLine& line) {
    Target root;
    int rc = kExitOk;
    if (!ListedObject(line, msg::kUsageTree, root, rc)) return rc;
    Rows rows(1);
    rows[0].id = root.id;
    rows[0].folder = true;
    // --json rows carry their path: from the device object when the root was named by its path,
    // else below the root. A folder's row keeps its path (in place of its name) for its children.
    if (line.json && !root.byPath && root.id == "DEVICE") rows[0].name = "/";
    if (line.json && root.byPath) {
        std::vector<std::string> levels;
        PathLevels(AbsolutePath(line.args.empty() ? cwd_ : line.args[0]), levels);
        rows[0].name = JoinLevels(levels, levels.size());
    }
    std::size_t cutOff = 0;
    const Status s = ListLevels(
        line, [&](const std::string& id, const auto& each) { return ListRaw(id, each); }, rows, cutOff);
    const bool ok = s.code == QelMtpStatus_Success;
    if (!line.tsv && !line.json) {
        if (rows.size() == 1 && ok) Out(msg::kEmpty);
        else if (rows.size() > 1) DrawTree(rows);
    }
    if (cutOff > 0)
        Err(msg::kDepthLimit + std::to_string(line.depth) + msg::kDepthLevels + std::to_string(cutOff) +
            (cutOff == 1 ? msg::kOneFolder : msg::kFolders) + msg::kDepthNotListed);
    if (!ok) {
        ReportError(s, "GetObjectDetails");
        return kExitError;
    }
    return kExitOk;
}

}  // namespace qelmtp
