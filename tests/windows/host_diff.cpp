// host_diff: a host session through the fifteen exports, one line per answer
// ("case<TAB>answer"): every status record and the bytes of every list file, and a checksum of
// every downloaded file. Built natively (the library on the simulated runtime) and for Windows
// (QelMtpLib.dll on the system's runtime, the service registered as a COM server), the two
// tables must match: the same host sees the same library on both platforms.
//
// The session: the demo device walked to the last file, every file downloaded, uploads whose
// name paths show the name split, edits and their failures, an abort, then a device with hostile
// answers (control characters, lone surrogates, over-long names, missing properties, a size
// that differs from the data, a transfer size of 0), a read-only device, a failing service call.
//
// Usage: host_diff WORKDIR   (an empty directory for the files it makes)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "diff_table.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using Text = std::basic_string<QelMtpChar>;

// Set once by main, before either session runs. Path joins it to file names with "/", and two demo
// steps pass the folder itself where a file is expected.
std::string g_work;
// Counts trouble in the program's own setup: a local file that could not be opened for writing, or
// a refused scenario. Failing library calls are answers for the table and never raise it.
int g_failures = 0;

using difftable::Hex;
using difftable::Row;

// UTF-8 into UTF-16 code units (the session's texts are valid UTF-8).
Text Utf16(const std::string& utf8) {
    // Decodes one code point per round. "ü" is C3 BC: extra is 1, C3 & 1F gives 3, and (3 << 6) |
    // 3C gives U+00FC, one unit.
    Text out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The mask keeps just the payload bits of the lead byte: 1F for a two-byte sequence, 0F
        // for three bytes, 07 for four.
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            // Above U+FFFF a code point needs two units. For U+1F4C1 the rest is F4C1; its upper
            // bits 3D give D83D and its low ten bits 0C1 give DCC1.
            cp -= 0x10000;
            out += static_cast<QelMtpChar>(0xD800 + (cp >> 10));
            out += static_cast<QelMtpChar>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<QelMtpChar>(cp);
        }
    }
    return out;
}

std::string Path(const std::string& name) { return g_work + "/" + name; }

// Opens a UTF-8 path on either platform. Windows takes it as UTF-16 through _wfopen, so the name
// does not depend on the process code page. The result is null on failure, and the caller closes
// the file.
std::FILE* OpenLocal(const std::string& path, const char* mode) {
#if defined(_WIN32)
    const Text wide = Utf16(path);
    const Text wideMode = Utf16(mode);
    return _wfopen(wide.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// A file that cannot be opened and an empty file both return an empty string; `exists` alone tells
// them apart and is set on each call. Binary mode matters, since the table shows the CR LF bytes
// as they are.
std::string ReadLocal(const std::string& path, bool& exists) {
    std::string bytes;
    std::FILE* f = OpenLocal(path, "rb");
    exists = f != nullptr;
    if (!f) return bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Creates or overwrites a local input file. A failed open is reported on stderr, because stdout
// carries the table, and makes the exit code 1.
void WriteLocal(const std::string& path, const std::string& bytes) {
    std::FILE* f = OpenLocal(path, "wb");
    if (!f) {
        ++g_failures;
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The status record, its message as code units in hex where they are not printable ASCII.
std::string Status() {
    std::int32_t hr = 0;
    std::uint64_t bytes = 0, size = 0;
    std::vector<QelMtpChar> message(QELMTP_MESSAGE_CAPACITY, QelMtpChar(0x5A5A));
    const std::uint32_t code = QelMtp_GetStatus(&hr, &bytes, &size, message.data());
    char head[128];
    // The longest possible head is 91 characters (ten digits of code, twenty each for bytes and
    // size), so 128 is enough. The casts give each argument the exact type its format needs on
    // both platforms.
    std::snprintf(head, sizeof head, "code=%u hr=0x%08X bytes=%llu size=%llu message=", code,
                  static_cast<unsigned>(hr), static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long long>(size));
    return head + difftable::ShownTerminated(message.data(), message.size());
}

// Puts the whole file in the row as hex, so a single differing byte shows. "(no file)" and Hex's
// "(empty)" keep a missing file apart from one with no bytes.
std::string FileRow(const std::string& path) {
    bool exists = false;
    const std::string bytes = ReadLocal(path, exists);
    return exists ? Hex(bytes) : "(no file)";
}

// A downloaded file: its length and FNV-1a checksum.
std::string Checksum(const std::string& path) {
    bool exists = false;
    const std::string bytes = ReadLocal(path, exists);
    if (!exists) return "(no file)";
    // The starting value is also the result for an empty file, which therefore prints "0 bytes
    // fnv1a CBF29CE484222325" and not "(no file)".
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ull;
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes fnv1a %016llX", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

// One operation after ClearStatus, and the status record it left.
template <typename Call>
void Step(const std::string& name, Call call) {
    // Clearing first keeps the record of an earlier step out of this row. Status must be read
    // straight after the call, before another library call can change the record.
    QelMtp_ClearStatus();
    call();
    Row(name + " status", Status());
}

// One line of a list file, split at its TABs. Empty fields are kept, so positions stay fixed; code
// that reads past the first field checks for eight fields beforehand.
struct Line {
    std::vector<std::string> fields;
};

// The lines of a list file (UTF-8 after the byte-order mark, CR LF); only for listings whose
// texts hold no TAB or line break, which the demo device's do not.
std::vector<Line> Lines(const std::string& path) {
    // `exists` is not looked at here: a missing file simply gives no lines.
    bool exists = false;
    std::string bytes = ReadLocal(path, exists);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // A last line without CR LF runs to the end of the bytes. For "a TAB b CR LF c" the first
        // line ends at 3 and the next starts at 5; there `end` becomes 6, `start` then 8, and the
        // loop stops.
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        Line line;
        std::size_t from = start;
        for (;;) {
            const std::size_t tab = bytes.find('\t', from);
            // A TAB beyond `end` belongs to a later line, so the rest of this line is its last
            // field, which is empty when the line ends in a TAB.
            if (tab == std::string::npos || tab > end) {
                line.fields.push_back(bytes.substr(from, end - from));
                break;
            }
            line.fields.push_back(bytes.substr(from, tab - from));
            from = tab + 1;
        }
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// Prints four rows for one parent: status and file for both listing calls. The two file names are
// reused by every List, so a call that wrote nothing would leave the previous listing on show.
void List(const std::string& label, const std::string& id) {
    const std::string file = Path("objects.txt");
    Step("GetObjects " + label, [&] { QelMtp_GetObjects(Utf16(id).c_str(), Utf16(file).c_str()); });
    Row("GetObjects " + label + " file", FileRow(file));
    const std::string details = Path("details.txt");
    Step("GetObjectDetails " + label, [&] { QelMtp_GetObjectDetails(Utf16(id).c_str(), Utf16(details).c_str()); });
    Row("GetObjectDetails " + label + " file", FileRow(details));
}

// Looks up an object's id (field 0) by its name (field 2) in a fresh listing; the first match
// wins. It prints no row. A miss returns "(not found)", which callers pass on as an id, so the
// miss shows in the answers of later steps.
std::string FindByName(const std::string& parent, const std::string& name) {
    const std::string file = Path("find.txt");
    QelMtp_ClearStatus();
    QelMtp_GetObjects(Utf16(parent).c_str(), Utf16(file).c_str());
    for (const Line& line : Lines(file))
        if (line.fields.size() == 8 && line.fields[2] == name) return line.fields[0];
    return "(not found)";
}

// The demo device: every folder listed, every file downloaded, level after level.
void WalkDemo(std::vector<std::string>& files) {
    // Serves as list and work queue at once: folders found in a listing are appended and visited
    // later, which gives the level order.
    std::vector<std::string> folders{"DEVICE"};
    // Indexing is needed because push_back inside the loop may move the elements, which would
    // break iterators. The limit of 64 ends the walk even if folders were to contain each other.
    for (std::size_t i = 0; i < folders.size() && i < 64; ++i) {
        const std::string file = Path("walk.txt");
        Step("walk " + folders[i], [&] { QelMtp_GetObjects(Utf16(folders[i]).c_str(), Utf16(file).c_str()); });
        Row("walk " + folders[i] + " file", FileRow(file));
        for (const Line& line : Lines(file)) {
            if (line.fields.size() != 8) continue;
            (line.fields[1] == "FOLDER" ? folders : files).push_back(line.fields[0]);
        }
    }
}

// The steps build on each other: the ids come from earlier listings, and uploads, renames and
// removals change the device that later steps see. Moving a step changes the rows after it.
void DemoSession() {
    QelMtpSim_LoadDemo();
    const std::string devices = Path("devices.txt");
    Step("GetDevices demo", [&] { QelMtp_GetDevices(Utf16(devices).c_str()); });
    Row("GetDevices demo file", FileRow(devices));
    const std::vector<Line> lines = Lines(devices);
    // The first field of the first line is the id to open. With an empty list the session goes on
    // with an empty id, and the rows show the result.
    const std::string pnp = lines.empty() ? "" : lines[0].fields[0];
    Step("OpenDevice demo", [&] { QelMtp_OpenDevice(Utf16(pnp).c_str()); });

    std::vector<std::string> files;
    WalkDemo(files);
    for (const std::string& id : files) {
        // Every download overwrites this one file, so its checksum row has to come before the next
        // download.
        const std::string local = Path("download.bin");
        Step("DownloadFile " + id, [&] { QelMtp_DownloadFile(Utf16(id).c_str(), Utf16(local).c_str()); });
        Row("DownloadFile " + id + " file", Checksum(local));
    }

    const std::string storage = "s10001";
    const std::string documents = FindByName(storage, "Documents");
    // Names through the split and join of the upload.
    const std::string content = Path("content.txt");
    WriteLocal(content, "sent from the computer\n");
    // Covers a drive path with two dots, a forward slash, a leading and a trailing dot, colons
    // with and without a drive-like start, a character that needs a surrogate pair, and a path
    // with nothing after its last separator.
    const char* const names[] = {"Grüße.txt", "C:\\Users\\me\\archive.tar.gz", "dir/noext", ".hidden",
                                 "trailing.", "1:drive.txt", "a:b:c.d", "😀 emoji.md", "folder/"};
    for (const char* name : names) {
        Step(std::string("UploadFile ") + name,
             [&] { QelMtp_UploadFile(Utf16(documents).c_str(), Utf16(name).c_str(), Utf16(content).c_str()); });
    }
    List("Documents after uploads", documents);
    // The id is looked up before the rename and stays in use for it and for both removals; a
    // search for the old name after the rename could miss.
    const std::string uploaded = FindByName(documents, "Grüße.txt");
    Step("DownloadFile uploaded", [&] {
        QelMtp_DownloadFile(Utf16(uploaded).c_str(), Utf16(Path("back.txt")).c_str());
    });
    Row("DownloadFile uploaded file", FileRow(Path("back.txt")));

    Step("CreateFolder", [&] { QelMtp_CreateFolder(Utf16(storage).c_str(), Utf16("Neu 📁").c_str()); });
    Step("RenameObject", [&] { QelMtp_RenameObject(Utf16(uploaded).c_str(), Utf16("umbenannt.txt").c_str()); });
    List("Documents after rename", documents);
    // Tried while the uploads are still in the folder. The two calls after it name the same child
    // twice, so the second shows the answer for an id that was just removed.
    Step("RemoveObject a folder with children", [&] { QelMtp_RemoveObject(Utf16(documents).c_str()); });
    Step("RemoveObject renamed", [&] { QelMtp_RemoveObject(Utf16(uploaded).c_str()); });
    Step("RemoveObject again", [&] { QelMtp_RemoveObject(Utf16(uploaded).c_str()); });
    List("storage after edits", storage);

    // Failures of the host's own input and of the device.
    const std::string photo = files.empty() ? "" : files[0];
    Step("GetObjects unknown parent", [&] {
        QelMtp_GetObjects(Utf16("no-such-object").c_str(), Utf16(Path("unknown.txt")).c_str());
    });
    // No other step uses this file name, so the row shows whether the failing call itself created
    // a file.
    Row("GetObjects unknown parent file", FileRow(Path("unknown.txt")));
    // Nothing creates the "missing" folder, here or in the download step that follows; it must not
    // exist in WORKDIR.
    Step("GetObjects into a missing folder", [&] {
        QelMtp_GetObjects(Utf16(storage).c_str(), Utf16(Path("missing/objects.txt")).c_str());
    });
    Step("DownloadFile into a missing folder", [&] {
        QelMtp_DownloadFile(Utf16(photo).c_str(), Utf16(Path("missing/photo.jpg")).c_str());
    });
    Step("DownloadFile onto a folder", [&] {
        QelMtp_DownloadFile(Utf16(photo).c_str(), Utf16(g_work).c_str());
    });
    Step("DownloadFile a folder", [&] {
        QelMtp_DownloadFile(Utf16(storage).c_str(), Utf16(Path("folder.bin")).c_str());
    });
    Row("DownloadFile a folder file", FileRow(Path("folder.bin")));
    Step("UploadFile a missing local file", [&] {
        QelMtp_UploadFile(Utf16(storage).c_str(), Utf16("missing.txt").c_str(), Utf16(Path("missing.txt")).c_str());
    });
    Step("UploadFile a local folder", [&] { QelMtp_UploadFile(Utf16(storage).c_str(), Utf16("work").c_str(), Utf16(g_work).c_str());
    });
    Step("UploadFile under an unknown parent", [&] {
        QelMtp_UploadFile(Utf16("no-such-object").c_str(), Utf16("x.txt").c_str(), Utf16(content).c_str());
    });
    Step("RenameObject unknown", [&] { QelMtp_RenameObject(Utf16("no-such-object").c_str(), Utf16("x").c_str()); });

    // An abort asked before the call lets one chunk through.
    Step("DownloadFile aborted", [&] {
        // The abort sits inside the step so that it comes after ClearStatus and directly before
        // the download it is meant for.
        QelMtp_Abort();
        QelMtp_DownloadFile(Utf16(photo).c_str(), Utf16(Path("aborted.jpg")).c_str());
    });
    Row("DownloadFile aborted file", Checksum(Path("aborted.jpg")));
    // Fetches the same object again under a new name; its checksum can be held against the first
    // download's row to see that the abort did not carry over.
    Step("DownloadFile after the abort", [&] {
        QelMtp_DownloadFile(Utf16(photo).c_str(), Utf16(Path("after.jpg")).c_str());
    });
    Row("DownloadFile after the abort file", Checksum(Path("after.jpg")));

    // The next step relies on this one: its label takes it that the failed open leaves no device
    // open, not even the demo device.
    Step("OpenDevice unknown", [&] { QelMtp_OpenDevice(Utf16("no-such-device").c_str()); });
    Step("GetObjects without a device", [&] {
        QelMtp_GetObjects(Utf16("DEVICE").c_str(), Utf16(Path("none.txt")).c_str());
    });
    Row("GetObjects without a device file", FileRow(Path("none.txt")));
    QelMtp_CloseDevice();
}

const char kHostile[] = R"({
  "devices": [
    {"pnpId": "hostile", "friendlyName": "tab\there\r\nline", "manufacturer": {"utf16": [97, 55296, 98]},
     "transferSize": 0,
     "objects": [
       {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Storage"},
       {"id": "t1", "parent": "s1", "name": "tab\there", "originalFileName": "", "size": 10,
        "data": {"text": "hello"}},
       {"id": "n1", "parent": "s1", "name": "line\r\nbreak\u001b[31m", "data": {"text": "x"}},
       {"id": "b1", "parent": "s1", "name": {"utf16": [97, 55296, 98]}, "data": {"base64": "AAEC/w=="},
        "absent": ["WPD_OBJECT_CONTENT_TYPE", "WPD_OBJECT_SIZE"]},
       {"id": "e1", "parent": "s1", "originalFileName": "", "name": "", "data": {"pattern": 300000}},
       {"id": "a1", "parent": "s1", "absent": ["WPD_OBJECT_NAME", "WPD_OBJECT_ORIGINAL_FILE_NAME",
        "WPD_OBJECT_PARENT_ID", "WPD_OBJECT_PERSISTENT_UNIQUE_ID", "WPD_OBJECT_FORMAT"]},
       {"id": "big", "parent": "s1", "name": "big", "size": 18446744073709551615, "data": {"pattern": 70000}}
     ]},
    {"pnpId": "readonly", "friendlyName": "Read-only", "access": "readonly",
     "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Storage"},
                 {"id": "f1", "parent": "s1", "name": "f.txt", "data": {"text": "keep"}}]},
    {"pnpId": "denied", "access": "denied"}
  ]
})";

// Has to run after DemoSession, whose content.txt the read-only upload sends.
void HostileSession() {
    std::string scenario = kHostile;
    // A name of 1100 characters, cut in the list file.
    const std::string longName(1100, 'L');
    // The 13 characters are exactly `"name": "big"`, so the id "big" stays as it is for the
    // download below. The search text must match the literal's spacing: without a hit, replace
    // would throw.
    scenario.replace(scenario.find("\"name\": \"big\""), 13, "\"name\": \"" + longName + "\"");
    if (QelMtpSim_LoadScenario(scenario.c_str()) != 0) {
        ++g_failures;
        std::fprintf(stderr, "scenario refused: %s\n", QelMtpSim_LastError());
        return;
    }
    const std::string devices = Path("hostile-devices.txt");
    Step("GetDevices hostile", [&] { QelMtp_GetDevices(Utf16(devices).c_str()); });
    Row("GetDevices hostile file", FileRow(devices));

    Step("OpenDevice denied", [&] { QelMtp_OpenDevice(Utf16("denied").c_str()); });
    Step("OpenDevice hostile", [&] { QelMtp_OpenDevice(Utf16("hostile").c_str()); });
    List("hostile storage", "s1");
    // Here each object gets a file of its own, so an object whose download leaves no file shows
    // "(no file)" and not the bytes of the one before.
    for (const char* id : {"t1", "n1", "b1", "e1", "a1", "big"}) {
        const std::string local = Path(std::string("hostile-") + id + ".bin");
        Step(std::string("DownloadFile hostile ") + id,
             [&] { QelMtp_DownloadFile(Utf16(id).c_str(), Utf16(local).c_str()); });
        Row(std::string("DownloadFile hostile ") + id + " file", Checksum(local));
    }
    // A failing service call in the middle of a listing.
    QelMtpSim_AddFault("IPortableDeviceProperties::GetValues", 2, "0x8007001F");
    List("hostile storage with a failing read", "s1");
    // Faults are cleared before the next one is added, and again after it, so each listing meets
    // one fault and the read-only steps meet none.
    QelMtpSim_ClearFaults();
    QelMtpSim_AddFault("IEnumPortableDeviceObjectIDs::Next", 1, "0x80070015");
    List("hostile storage with a failing enumeration", "s1");
    QelMtpSim_ClearFaults();

    // Both devices have a storage called "s1", so from here on that id means the read-only
    // device's storage.
    Step("OpenDevice readonly", [&] { QelMtp_OpenDevice(Utf16("readonly").c_str()); });
    List("readonly storage", "s1");
    const std::string local = Path("content.txt");
    Step("UploadFile readonly",
         [&] { QelMtp_UploadFile(Utf16("s1").c_str(), Utf16("x.txt").c_str(), Utf16(local).c_str()); });
    Step("CreateFolder readonly", [&] { QelMtp_CreateFolder(Utf16("s1").c_str(), Utf16("new").c_str()); });
    Step("RenameObject readonly", [&] { QelMtp_RenameObject(Utf16("f1").c_str(), Utf16("g.txt").c_str()); });
    Step("RemoveObject readonly", [&] { QelMtp_RemoveObject(Utf16("f1").c_str()); });
    // Reads back the object that the rename and the removal were aimed at. If its content is
    // untouched, the file row is "6B 65 65 70", the text "keep".
    Step("DownloadFile readonly", [&] {
        QelMtp_DownloadFile(Utf16("f1").c_str(), Utf16(Path("readonly.txt")).c_str());
    });
    Row("DownloadFile readonly file", FileRow(Path("readonly.txt")));
    List("readonly storage after the edits", "s1");

    // Pulls the device while it is open. This comes last because the steps above need it
    // connected.
    QelMtpSim_Unplug("readonly", 0);
    Step("GetObjects unplugged", [&] {
        QelMtp_GetObjects(Utf16("s1").c_str(), Utf16(Path("unplugged.txt")).c_str());
    });
    Row("GetObjects unplugged file", FileRow(Path("unplugged.txt")));
    QelMtp_CloseDevice();
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for wrong usage, 1 if g_failures was raised, 0 otherwise. Nothing is compared
    // here, so 0 says only that the table was produced, not that it matches the other one.
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_diff WORKDIR\n");
        return 2;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // LF as the native table has it
#endif
    g_work = argv[1];
    Row("Initialize", std::to_string(QelMtp_Initialize()));
    QelMtpSim_SetCallLog(0);
    DemoSession();
    HostileSession();
    QelMtp_Finalize();
    return g_failures == 0 ? 0 : 1;
}
