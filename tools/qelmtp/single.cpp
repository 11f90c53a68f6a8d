// The single transfers: get OBJECT LOCAL-PATH (a file, a directory, or standard output) and put
// PARENT LOCAL-PATH [NAME].
#include <cstdio>
#include <filesystem>
#include <set>

#include "account.h"
#include "download.h"
#include "get_tree.h"
#include "host_platform.h"
#include "messages.h"
#include "names.h"
#include "progress.h"
#include "put_tree.h"
#include "replace.h"
#include "session.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qelmtp {
namespace {

// The name of the local file a path names: its last component (on Windows after either
// separator or a drive's colon; here a colon or backslash is part of the name).
std::string LastComponent(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') name = name.substr(2);
    return name;
#else
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
#endif
}

// A single transfer's --json summary: one file copied (with its warning), or failed.
void JsonSummary(const CommandLine& line, bool download, const std::string& path, const std::string& id,
                 const std::string& reason, std::uint64_t bytes, const std::string& warning, double seconds) {
    if (!line.json) return;
    Account a;
    a.download = download;
    if (!reason.empty()) {
        a.failed.push_back({path, id, reason});
    } else {
        a.copied = 1;
        a.bytes = bytes;
        if (!warning.empty()) a.warnings.push_back({path, id, warning});
    }
    Out(AccountJson(a, seconds) + "\n");
}
// The --json summary of a single transfer that left the file as it was.
std::string SkippedJson(bool download) {
    Account a;
    a.download = download;
    a.skipped = 1;
    return AccountJson(a, 0) + "\n";
}
void JsonFailure(const CommandLine& line, bool download, const std::string& path, const std::string& id,
                 const std::string& reason) {
    JsonSummary(line, download, path, id, reason, 0, "", 0);
}

std::string AbortText(const Status& s) {
    return msg::kAbortedAfter + std::to_string(s.bytes) + msg::kOf + std::to_string(s.size) + msg::kBytesSent;
}

// Copies a finished temporary file to standard output.
bool CopyToStdout(const std::filesystem::path& path) {
    const File in = OpenFile(path, "rb");
    if (!in) return false;
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR before LF
#endif
    char buffer[65536];
    std::size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) ok = std::fwrite(buffer, 1, n, stdout) == n;
    ok = ok && !std::ferror(in.get()) && std::fflush(stdout) == 0;
    return ok;
}

}  // namespace

namespace {

// The local file of a single download: its folder, held, and its name there.
struct LocalTarget {
    LocalFolder folder;
    std::string name, shown;
    bool skip = false;  // --skip-existing, and the file there is the object
};

// The folder and name `get OBJECT LOCAL` lands in: LOCAL itself, or the object's name inside
// LOCAL when that is an existing directory. Reports its own error.
bool LocalPlace(const std::string& localArg, const Target& t, std::filesystem::path& folder, LocalTarget& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dest = PathFromUtf8(localArg);
    out.shown = localArg;
    if (fs::is_directory(dest, ec)) {
        if (!t.byPath) {
            ReportFailure(Visible(localArg) + msg::kIdGivesNoName);
            return false;
        }
        const std::string bad = LocalNameProblem(t.entry.name, LocalNameMax(dest));
        if (!bad.empty()) {
            ReportFailure(NameOf(t.entry) + ": " + bad + msg::kNameTheLocalFile);
            return false;
        }
        folder = dest;
        out.name = t.entry.name;
        out.shown = PathToUtf8(dest / PathFromUtf8(t.entry.name));
        return true;
    }
    out.name = PathToUtf8(dest.filename());
    folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    const std::string bad = LocalNameProblem(out.name, LocalNameMax(folder));
    if (bad.empty()) return true;
    ReportFailure(Visible(localArg) + ": " +
                  (out.name.empty() || out.name == "." || out.name == ".." ? std::string(msg::kNamesNoFile) : bad));
    return false;
}

// Where `get OBJECT LOCAL` lands, its folder held, and whether what is there is skipped or
// refused. Reports its own error.
bool FindLocalTarget(const std::string& localArg, const Target& t, const CommandLine& line, LocalTarget& out) {
    std::filesystem::path folder;
    if (!LocalPlace(localArg, t, folder, out)) return false;
    std::string error;
    if (!out.folder.OpenNamed(folder, error)) {
        ReportFailure(Visible(localArg) + ": " + Visible(PathToUtf8(folder)) + ": " + error);
        return false;
    }
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    const LocalKind kind = out.folder.KindOf(out.name, &size, &modified);
    // By a bare ID the object's size and date are unknown: the file cannot be told to be it.
    out.skip = kind == LocalKind::File && line.skipExisting && t.byPath &&
               SameFile(size, modified, t.entry.size, t.entry.modified, line.sizeOnly);
    if (out.skip) return true;
    std::string refusal;
    if (kind == LocalKind::Folder) refusal = msg::kIsDirectory;
    else if (kind == LocalKind::Other) refusal = msg::kNotRegular;
    else if (kind == LocalKind::File && !line.overwrite) refusal = msg::kExistsOverwrite;
    if (refusal.empty()) return true;
    ReportFailure(Visible(out.shown) + " " + refusal);
    JsonFailure(line, true, out.shown, t.id, refusal);
    return false;
}

}  // namespace

namespace {

// A file that is there already and is the object (--skip-existing): left as it is.
void PrintSkipped(const CommandLine& line, const std::string& shown) {
    if (line.json) {
        Out(SkippedJson(true));
    } else {
        Out(msg::kSkipped + Visible(line.args[0]) + ": " + Visible(shown) + msg::kSameSizeAndTime);
    }
}

// get OBJECT -: the bytes land in `spool` and go to standard output only once the download has
// ended well.
DownloadResult DownloadToSpool(const Api& api, const std::string& id, const TempFile& spool) {
    DownloadResult r;
    const WString objectId = Wide(id);
    const WString local = LibraryPath(spool.path());
    r.status = CallApi(api, [&] { api.DownloadFile(objectId.c_str(), local.c_str()); });
    if (r.status.code == QelMtpStatus_Success) r.localError = ShortDownload(r.status);
    if (r.localError.empty()) r.warning = SizeWarning(r.status);
    return r;
}

// Whether the download failed (reported), with the exit code in `rc`; a size warning is printed.
// `shown`: the local file (none for standard output); `existed`: a file was there before.
bool DownloadFailed(const CommandLine& line, const Target& t, bool toStdout, const std::string& shown, bool existed,
                    const DownloadResult& r, int& rc) {
    const Status& s = r.status;
    rc = kExitError;
    if (g_interrupted && Aborted(s)) {
        Err(msg::kTool + AbortText(s) + "; " +
            (toStdout ? std::string(msg::kNothingToStdout)
                      : Visible(shown) + (existed ? msg::kLeftAsItWas : msg::kNotWritten)));
        rc = kExitInterrupted;
        return true;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "DownloadFile");
        if (!toStdout) JsonFailure(line, true, shown, t.id, ErrorText(s, "DownloadFile"));
        return true;
    }
    if (!r.localError.empty()) {
        ReportFailure(Visible(toStdout ? line.args[0] : shown) + ": " + r.localError);
        if (!toStdout) JsonFailure(line, true, shown, t.id, r.localError);
        return true;
    }
    if (!r.warning.empty()) Err(msg::kWarning + Visible(toStdout ? line.args[0] : shown) + ": " + r.warning + "\n");
    return false;
}

int SendSpoolToStdout(const CommandLine& line, const TempFile& spool, const Status& s) {
    if (!CopyToStdout(spool.path())) {
        ReportFailure(msg::kCannotWriteStdout);
        return kExitError;
    }
    Err(msg::kDownloaded + Visible(line.args[0]) + msg::kToStdout + std::to_string(s.bytes) + msg::kBytes + "\n");
    return kExitOk;
}

void PrintDownloaded(const CommandLine& line, const Target& t, const std::string& shown, const DownloadResult& r,
                     double seconds) {
    const std::uint64_t bytes = r.status.bytes;
    if (line.json) JsonSummary(line, true, shown, t.id, "", bytes, r.warning, seconds);
    else Out(msg::kDownloaded + Visible(line.args[0]) + msg::kTo + Visible(shown) + ": " + std::to_string(bytes) +
             msg::kBytes + "\n");
}

}  // namespace

int Session::Get(const CommandLine& line) {
    if (line.recursive) return CopyFromDevice(*this, line);
    if (line.args.size() != 2) {
        Err(msg::kUsageGet);
        return kExitUsage;
    }
    const bool toStdout = line.args[1] == "-";
    if (!EnsureOpen()) return kExitError;
    Target t;
    if (!Resolve(line.args[0], t)) return kExitError;
    if (t.byPath && t.entry.IsFolder()) {
        ReportFailure(Visible(line.args[0]) + msg::kGetFolder);
        return kExitError;
    }
    LocalTarget target;
    if (!toStdout && !FindLocalTarget(line.args[1], t, line, target)) return kExitError;
    if (target.skip) {
        PrintSkipped(line, target.shown);
        return kExitOk;
    }
    const bool existed = !toStdout && target.folder.KindOf(target.name) != LocalKind::None;
    TempFile spool;  // for -, the bytes wait here until the download has ended well
    Stagings stagings;
    Staging* staging = nullptr;
    std::string error;
    if (toStdout ? !spool.ok() : (staging = stagings.For(target.folder, error)) == nullptr) {
        ReportFailure((toStdout ? std::string(msg::kNoTempDownload) : error));
        return kExitError;
    }
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    const DownloadResult r = toStdout ? DownloadToSpool(api_, t.id, spool)
                                      : DownloadInto(api_, t.id, *staging, target.folder, target.name,
                                                     line.overwrite && existed, t.byPath ? t.entry.modified : kNoDate);
    bar.Finish();
    int rc = kExitOk;
    if (DownloadFailed(line, t, toStdout, target.shown, existed, r, rc)) return rc;
    if (toStdout) return SendSpoolToStdout(line, spool, r.status);
    PrintDownloaded(line, t, target.shown, r, bar.Seconds());
    return kExitOk;
}

namespace {

// What the parent of a single upload holds, from its listing before the upload.
struct PutPlace {
    std::vector<std::string> existing;  // the IDs of the objects named as the upload
    std::uint64_t existingSize = 0;     // of the one object of that name
    std::set<std::string> before;       // the IDs there, so that the new object can be told apart
    Leftovers leftovers;
    bool settleFailed = false;
};

// The name the upload takes; false, with the exit code in `rc`, for arguments that cannot be put.
bool PutName(const CommandLine& line, std::string& name, int& rc) {
    namespace fs = std::filesystem;
    rc = kExitUsage;
    if (line.args.size() != 2 && line.args.size() != 3) {
        Err(msg::kUsagePut);
        return false;
    }
    const std::string& localPath = line.args[1];
    name = LastComponent(localPath);
    if (line.args.size() == 3) {
        name = line.args[2];
        // The library takes the new name from a path; a separator would silently cut it.
        if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
            Err(msg::kUsagePutName);
            return false;
        }
    }
    rc = kExitError;
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(localPath), ec)) {
        ReportFailure(Visible(localPath) + msg::kPutDirectory);
        return false;
    }
    const std::string unfit = DeviceNameProblem(name);
    if (!unfit.empty()) {
        ReportFailure(Visible(name) + ": " + unfit + msg::kOtherName);
        return false;
    }
    return true;
}

// The parent's listing first: a name that is there already is refused before a byte is sent.
// A replace into this folder that did not end is settled before anything else.
bool ListPutParent(Session& session, const std::string& parentId, const std::string& name, PutPlace& place) {
    const Status listed = session.ForEachChild(parentId, [&](ObjectEntry& e) {
        if (e.name == name) {
            place.existing.push_back(e.id);
            place.existingSize = e.size;
        }
        place.leftovers.Note(e);
        place.before.insert(e.id);
    });
    if (listed.code != QelMtpStatus_Success) {
        ReportError(listed, "GetObjectDetails");
        return false;
    }
    if (!place.leftovers.Any()) return true;
    const auto changed =
        place.leftovers.Settle(session, parentId, [&](const std::string& n, const std::string& text, bool failed) {
            Err(msg::kTool + std::string(failed ? msg::kErrorWord : "") + Visible(n) + ": " + text + "\n");
            place.settleFailed = place.settleFailed || failed;
        });
    const auto now = changed.find(name);
    if (now != changed.end()) {
        place.existing.assign(1, now->second.entry.id);
        place.existingSize = now->second.entry.size;
    }
    return true;
}

// Whether the command ends before the upload, with the exit code in `rc`: the object of that name
// skipped (--skip-existing), or refused.
bool EndsBeforeUpload(const CommandLine& line, const std::string& name, const PutPlace& place, int& rc) {
    namespace fs = std::filesystem;
    const std::string& localPath = line.args[1];
    // --skip-existing: the one object of that name with the local file's size is left as it is
    // (an upload sets no date on the device, so the size alone is compared).
    std::error_code ec;
    const std::uintmax_t localSize = fs::file_size(PathFromUtf8(localPath), ec);
    const bool sameSize = place.existing.size() == 1 && !ec && localSize == place.existingSize;
    rc = kExitError;
    if (sameSize && line.skipExisting) {
        if (line.json) {
            Out(SkippedJson(false));
        } else {
            Out(msg::kSkipped + Visible(localPath) + ": " + Visible(name) + msg::kExistsIn + Visible(line.args[0]) +
                msg::kSameSizeId + Visible(place.existing[0]) + ")\n");
        }
        rc = place.settleFailed ? kExitError : kExitOk;
        return true;
    }
    if (!place.existing.empty() && !line.overwrite) {
        const char* const other = line.skipExisting && !sameSize ? msg::kAnotherSize : "";
        ReportFailure(Visible(name) + msg::kExistsIn + Visible(line.args[0]) + other + msg::kId +
                      Visible(place.existing[0]) + msg::kOverwriteIt);
        JsonFailure(line, false, localPath, place.existing[0],
                    std::string(msg::kExistsOnDevice) + other + msg::kOverwriteHint);
        return true;
    }
    if (place.existing.size() > 1) {
        ReportFailure(std::to_string(place.existing.size()) + msg::kObjectsIn + Visible(line.args[0]) +
                      msg::kAreNamed + Visible(name) + msg::kRemoveOneFirst);
        return true;
    }
    return false;
}

// Whether the upload failed (reported), with the exit code in `rc`.
bool UploadFailed(const CommandLine& line, const UploadResult& r, int& rc) {
    const std::string& localPath = line.args[1];
    const Status& s = r.status;
    rc = kExitError;
    if (g_interrupted && Aborted(s)) {
        Err(msg::kTool + AbortText(s) + msg::kNotCommitted);
        rc = kExitInterrupted;
        return true;
    }
    if (s.code != QelMtpStatus_Success) {
        ReportError(s, "UploadFile", localPath);
        JsonFailure(line, false, localPath, "", ErrorText(s, "UploadFile", localPath));
        return true;
    }
    if (!r.error.empty()) {
        ReportFailure(r.error);
        JsonFailure(line, false, localPath, r.id, r.error);
        return true;
    }
    return false;
}

// What the device shows: the object of the replace, or the one object the listing did not have.
ObjectEntry Uploaded(Session& session, const std::string& parentId, const std::string& id,
                     const std::set<std::string>& before) {
    ObjectEntry made;
    std::size_t fresh = 0;
    session.ForEachChild(parentId, [&](ObjectEntry& e) {
        if (id.empty() ? before.count(e.id) == 0 && ++fresh == 1 : e.id == id) made = std::move(e);
    });
    return fresh > 1 ? ObjectEntry{} : made;
}

void PrintUploaded(const CommandLine& line, const ObjectEntry& made, std::uint64_t bytes, double seconds) {
    const std::string& localPath = line.args[1];
    if (line.json) JsonSummary(line, false, localPath, made.id, "", bytes, "", seconds);
    else
        Out(msg::kUploaded + Visible(localPath) + msg::kTo + Visible(line.args[0]) +
            (made.id.empty() ? std::string(msg::kNameUntold) : msg::kAs + NameOf(made)) + ": " +
            std::to_string(bytes) + msg::kBytes + (made.id.empty() ? "" : msg::kId + Visible(made.id) + ")") + "\n");
}

}  // namespace

int Session::Put(const CommandLine& line) {
    if (line.recursive) return CopyToDevice(*this, line);
    int rc = kExitOk;
    std::string name;
    if (!PutName(line, name, rc)) return rc;
    if (!EnsureOpen()) return kExitError;
    Target parent;
    if (!Resolve(line.args[0], parent)) return kExitError;
    PutPlace place;
    if (!ListPutParent(*this, parent.id, name, place)) return kExitError;
    if (EndsBeforeUpload(line, name, place, rc)) return rc;
    ProgressBar bar(api_, StderrIsTerminal());
    bar.Start();
    const UploadResult r =
        UploadOne(*this, parent.id, line.args[1], name, place.existing.empty() ? "" : place.existing[0],
                  place.leftovers.Taken(), false, [&] { bar.Finish(); });
    bar.Finish();
    if (UploadFailed(line, r, rc)) return rc;
    const ObjectEntry made = Uploaded(*this, parent.id, r.id, place.before);
    lastCreated_ = made.id;
    if (place.settleFailed) return kExitError;
    PrintUploaded(line, made, r.status.bytes, bar.Seconds());
    return kExitOk;
}

}  // namespace qelmtp
