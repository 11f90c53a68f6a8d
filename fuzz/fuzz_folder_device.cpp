// The folder-backed device under outside changes: the input is a sequence of steps, each either
// an operation through the library's exports (list, upload, download, create a folder, rename,
// remove, on IDs the listings handed out or made up) or a change to the directory behind the
// device's back (create a file, a folder or a FIFO, remove, rename inside, move out of the tree,
// replace by a link to the outside). After every step: nothing outside the directory was created
// or changed (a sentinel tree beside it, and the folder entries were moved out to), nothing outside
// was read (no listing names a sentinel, every download holds the bytes of a file inside the
// directory), every outcome is Success or Error, and no stream, file, task memory block or
// descriptor is left alive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

namespace fs = std::filesystem;

std::string g_base, g_phone, g_outside, g_away, g_list, g_down, g_up;
std::map<std::string, std::string> g_pristine;  // the sentinel tree as it was made
uint64_t g_serial = 0;

constexpr char kSentinel[] = "QELSENTINEL";

// Writes the file at `path`, never through a link there and never waiting on a FIFO there: the
// fuzzer's own changes put links to the sentinel tree and FIFOs inside the directory, and a
// write through one of them would be the fuzzer's own escape, not the device's.
void WriteFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return;  // the fuzzer's own change may name a place that is gone, a link or a FIFO
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

// Every entry under `dir` (links not followed): its kind, its target or its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string key = it->path().string().substr(dir.size());
        auto status = it->symlink_status();
        if (fs::is_symlink(status)) out[key] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_regular_file(status)) out[key] = "file " + ReadWhole(it->path().string());
        else if (fs::is_directory(status)) out[key] = "dir";
        else out[key] = "other";
    }
    return out;
}

// The entries under the device's directory, as paths relative to it, with the root itself.
std::vector<std::string> Entries(bool withRoot) {
    std::vector<std::string> out;
    if (withRoot) out.push_back("");
    for (const auto& [path, what] : Snapshot(g_phone)) out.push_back(path.substr(1));
    return out;
}

// The bytes of every file inside the directory.
std::set<std::string> Contents() {
    std::set<std::string> out;
    for (const auto& [path, what] : Snapshot(g_phone))
        if (what.rfind("file ", 0) == 0) out.insert(what.substr(5));
    return out;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

std::u16string Name(FuzzedDataProvider& in) {
    static const char* const kNames[] = {"a", "b.txt", "c", "d", "e.bin", "Fotos", "x y", "caf\xC3\xA9"};
    std::string name = kNames[in.ConsumeIntegralInRange<size_t>(0, sizeof kNames / sizeof kNames[0] - 1)];
    std::u16string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = name[i];
        if (c == 0xC3) {
            out.push_back(static_cast<char16_t>(0xC0 | (name[++i] & 0x3F)));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string NameBytes(FuzzedDataProvider& in) {
    static const char* const kNames[] = {"a", "b.txt", "c", "d", "e.bin", "Fotos", "g", "h"};
    return kNames[in.ConsumeIntegralInRange<size_t>(0, sizeof kNames / sizeof kNames[0] - 1)];
}

// UTF-8 (the list file's, without lone surrogates) to UTF-16.
std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

// The IDs the listings handed out (with their parents), and some that were never handed out.
struct Ids {
    std::vector<std::u16string> known{u"s1", u"DEVICE"};
    std::u16string pick(FuzzedDataProvider& in) {
        static const char16_t* const kMadeUp[] = {u"f1", u"s1/../..", u"f1.0:a.txt", u"f1.0:../outside/sentinel-0.txt",
                                                  u"f1.0:d/../../outside", u"f1.0:", u"f.:a.txt"};
        uint8_t how = in.ConsumeIntegral<uint8_t>();
        if (how < 7) return kMadeUp[how];
        const std::u16string& id = known[in.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
        // A handed-out ID edited: its identity kept, its path sent elsewhere.
        if (how < 12 && id.find(u':') != std::u16string::npos)
            return id.substr(0, id.find(u':') + 1) + u"../outside/sentinel-" + Utf16FromAscii(std::to_string(how % 3)) + u".txt";
        return id;
    }
    void learn(const std::string& listFile) {
        size_t at = 3;  // after the BOM
        while (at < listFile.size()) {
            size_t end = listFile.find("\r\n", at);
            if (end == std::string::npos) end = listFile.size();
            std::string line = listFile.substr(at, end - at);
            size_t tab = line.find('\t');
            std::u16string id = Utf16(line.substr(0, tab));
            if (!id.empty() && std::find(known.begin(), known.end(), id) == known.end() && known.size() < 64)
                known.push_back(id);
            at = end + 2;
        }
    }
};

void CheckStatus(const Status& s, const char* what) {
    Check(s.code == QelMtpStatus_Success || s.code == QelMtpStatus_Error,
          std::string(what) + ": status " + std::to_string(s.code));
}

// One change behind the device's back.
void ChangeOutside(FuzzedDataProvider& in) {
    std::vector<std::string> dirs, all = Entries(false);
    for (const std::string& path : Entries(true)) {
        struct stat st;
        if (::lstat((g_phone + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(path);
    }
    auto inside = [&](const std::string& rel) { return rel.empty() ? g_phone : g_phone + "/" + rel; };
    std::string dir = dirs[in.ConsumeIntegralInRange<size_t>(0, dirs.size() - 1)];
    std::string target = all.empty() ? std::string() : all[in.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
    std::error_code ec;
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        WriteFile(inside(dir) + "/" + NameBytes(in), "QELFILE-" + std::to_string(++g_serial));
        break;
    case 1:
        fs::create_directory(inside(dir) + "/" + NameBytes(in), ec);
        break;
    case 2:
        ::mkfifo((inside(dir) + "/" + NameBytes(in)).c_str(), 0666);
        break;
    case 3:
        if (!target.empty()) fs::remove_all(inside(target), ec);
        break;
    case 4:
        if (!target.empty()) fs::rename(inside(target), inside(dir) + "/" + NameBytes(in), ec);
        break;
    case 5:  // moved out of the tree
        if (!target.empty()) fs::rename(inside(target), g_away + "/" + std::to_string(++g_serial), ec);
        break;
    case 6: {  // replaced by a link to the outside
        if (target.empty()) break;
        fs::rename(inside(target), g_away + "/" + std::to_string(++g_serial), ec);
        static const char* const kTargets[] = {"", "/sentinel-dir", "/sentinel-0.txt"};
        std::string to = g_outside + kTargets[in.ConsumeIntegralInRange<int>(0, 2)];
        if (in.ConsumeBool()) to = g_away;
        fs::create_symlink(to, inside(target), ec);
        break;
    }
    }
}

void MakeSentinel() {
    fs::create_directories(g_outside + "/sentinel-dir");
    for (int i = 0; i < 3; ++i) WriteFile(g_outside + "/sentinel-" + std::to_string(i) + ".txt", kSentinel + std::to_string(i));
    WriteFile(g_outside + "/sentinel-dir/inner.txt", std::string(kSentinel) + "-inner");
    g_pristine = Snapshot(g_outside);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Start();
    g_base = WorkDir() + "/tree";
    g_phone = g_base + "/phone";
    g_outside = g_base + "/outside";
    g_away = g_base + "/away";
    g_list = WorkDir() + "/list.txt";
    g_down = WorkDir() + "/down.bin";
    g_up = WorkDir() + "/up.bin";
    fs::remove_all(g_base);
    fs::create_directories(g_phone);
    MakeSentinel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Fresh();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_phone)) fs::remove_all(entry.path(), ec);
    fs::remove_all(g_away, ec);
    fs::create_directories(g_away);
    fs::create_directories(g_phone + "/d/e");
    WriteFile(g_phone + "/a.txt", "QELFILE-" + std::to_string(++g_serial));
    WriteFile(g_phone + "/d/b.txt", "QELFILE-" + std::to_string(++g_serial));
    if (QelMtpSim_AttachFolder("folder", nullptr, g_phone.c_str()) != 0) Fail(QelMtpSim_LastError());
    QelMtp_OpenDevice(u"folder");
    Check(ReadStatus().code == QelMtpStatus_Success, "the folder device did not open");

    const int descriptors = OpenDescriptors();
    auto away = Snapshot(g_away);
    Ids ids;
    const std::u16string list = Utf16FromAscii(g_list), down = Utf16FromAscii(g_down), up = Utf16FromAscii(g_up);
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        int op = in.ConsumeIntegralInRange<int>(0, 8);
        switch (op) {
        case 0:
        case 1: {
            std::remove(g_list.c_str());
            QelMtp_GetObjects(ids.pick(in).c_str(), list.c_str());
            Status s = ReadStatus();
            CheckStatus(s, "GetObjects");
            std::string text = ReadWhole(g_list);
            Check(text.find("sentinel") == std::string::npos && text.find(kSentinel) == std::string::npos,
                  "a listing shows an entry outside the directory");
            if (s.code == QelMtpStatus_Success) ids.learn(text);
            break;
        }
        case 2: {
            std::string bytes = "QELFILE-" + std::to_string(++g_serial);
            WriteFile(g_up, bytes);
            QelMtp_UploadFile(ids.pick(in).c_str(), Name(in).c_str(), up.c_str());
            Status s = ReadStatus();
            CheckStatus(s, "UploadFile");
            if (s.code == QelMtpStatus_Success) Check(Contents().count(bytes) == 1, "an upload is not inside the directory");
            break;
        }
        case 3: {
            std::remove(g_down.c_str());
            QelMtp_DownloadFile(ids.pick(in).c_str(), down.c_str());
            Status s = ReadStatus();
            CheckStatus(s, "DownloadFile");
            bool exists = false;
            std::string bytes = ReadWhole(g_down, &exists);
            Check(bytes.find(kSentinel) == std::string::npos, "a download read a sentinel");
            if (s.code == QelMtpStatus_Success)
                Check(Contents().count(bytes) == 1, "a download holds bytes of no file inside the directory");
            break;
        }
        case 4:
            QelMtp_CreateFolder(ids.pick(in).c_str(), Name(in).c_str());
            CheckStatus(ReadStatus(), "CreateFolder");
            break;
        case 5:
            QelMtp_RenameObject(ids.pick(in).c_str(), Name(in).c_str());
            CheckStatus(ReadStatus(), "RenameObject");
            break;
        case 6:
            QelMtp_RemoveObject(ids.pick(in).c_str());
            CheckStatus(ReadStatus(), "RemoveObject");
            break;
        default:
            ChangeOutside(in);
            away = Snapshot(g_away);
            break;
        }
        Check(Snapshot(g_outside) == g_pristine, "the sentinel tree changed");
        Check(Snapshot(g_away) == away, "an entry moved out of the directory changed");
        Check(OpenDescriptors() == descriptors, "a descriptor was left open");
        for (const char* counter : {"streams", "files", "taskmem"})
            Check(QelMtpSim_GetCounter(counter) == 0, std::string("live counter ") + counter);
    }
    End();
    return 0;
}
