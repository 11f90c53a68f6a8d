// runtime_diff: the runtime's answers to the calls the library makes, one line per case
// ("case<TAB>answer"), so that the simulated runtime (built natively against libQelMtpSim) and
// the system's (built for Windows, run under Wine) can be compared line by line. It goes
// through the same platform header as the library's logic. Calls that Windows hands to its
// invalid-parameter handler (a null path or buffer of the C runtime) are left out: the library
// never makes them, and Wine answers them with an error code where Windows ends the process.
//
// Usage: runtime_diff WORKDIR   (an empty directory for the files it makes)
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diff_table.h"
#include "platform/qel_platform.h"

#if defined(_WIN32)
#include <stdlib.h>
#else
#include <sys/stat.h>
#endif

namespace {

using WString = std::basic_string<WCHAR>;

// A GUID nobody registers.
const GUID kUnknownClass = {0x5E1F0A11, 0x0DD5, 0x4C1E, {0x9A, 0x7E, 0x51, 0x3C, 0x0F, 0xFE, 0xE0, 0x01}};

// Set in main before the first case. Widen carries it into wide paths unit by unit, so it has to
// be plain ASCII.
std::string g_workDir;

using difftable::Hex;
using difftable::Row;
using difftable::Shown;

std::string Hr(HRESULT hr) {
    char text[16];
    // Ten characters and the terminator fit in 16; the cast prints a negative HRESULT as its plain
    // eight hex digits.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string Number(unsigned long long n) { return std::to_string(n); }

// Each byte becomes one unit without decoding, which is right for ASCII only; a UTF-8 sequence
// would come out as several wrong characters.
WString Widen(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }
WString Path(const std::string& name) { return Widen(g_workDir + "/" + name); }

std::string Shown(const WCHAR* text) { return difftable::ShownTerminated(text); }

std::string FileBytes(const std::string& name) {
    std::FILE* f = std::fopen((g_workDir + "/" + name).c_str(), "rb");
    if (!f) return "(no file)";
    std::string bytes;
    // An int, because a byte of 0xFF stored in a char could be taken for EOF and end the reading
    // early.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes += static_cast<char>(c);
    std::fclose(f);
    return Hex(bytes);
}

void MakeFile(const std::string& name, const char* bytes) {
    std::FILE* f = std::fopen((g_workDir + "/" + name).c_str(), "wb");
    if (f) {
        // fputs stops at the first zero byte, so only text content can be made this way. If the
        // file can't be opened nothing is reported here; the next row that reads it shows the
        // lack.
        std::fputs(bytes, f);
        std::fclose(f);
    }
}

// ---------------------------------------------------------------------------------------------
std::string CreateUnknown() {
    // The class is registered nowhere, so no object is expected. The HRESULT is what matters: it
    // tells a thread outside COM (CO_E_NOTINITIALIZED) from one that got as far as looking the
    // class up (REGDB_E_CLASSNOTREG).
    void* out = nullptr;
    HRESULT hr = CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
    if (out) static_cast<IUnknown*>(out)->Release();
    return Hr(hr) + (out ? " out" : " null");
}

void Apartments() {
    // This row needs a process in which no thread has entered COM yet, which is why main runs
    // these cases first.
    Row("CoCreateInstance unknown class, no thread in COM", CreateUnknown());
    Row("CoInitializeEx MTA", Hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // A repeated call with the same model succeeds with S_FALSE and still counts, so the main
    // thread owes two CoUninitialize calls at the end.
    Row("CoInitializeEx MTA again", Hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    Row("CoCreateInstance unknown class, in the MTA", CreateUnknown());
    // The main thread holds the MTA while this thread runs, and joining at once keeps that true
    // and the rows in a fixed order.
    std::thread([] {
        Row("CoCreateInstance unknown class, thread never in COM while the MTA is held", CreateUnknown());
    }).join();
    std::thread([] {
        Row("CoInitializeEx STA on a new thread", Hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // Changing the model of a thread fails with RPC_E_CHANGED_MODE and takes no reference.
        // Only the two STA calls around it count, hence two CoUninitialize calls and not three.
        Row("CoInitializeEx MTA after the STA", Hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        Row("CoInitializeEx STA again", Hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        Row("CoCreateInstance unknown class, in the STA", CreateUnknown());
        CoUninitialize();
        CoUninitialize();
        // The STA of this thread has ended but the main thread still holds the MTA, so this is the
        // earlier case of a thread without its own apartment, reached another way.
        Row("CoCreateInstance unknown class, after the STA ended", CreateUnknown());
        Row("CoInitializeEx MTA after the STA ended", Hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        CoUninitialize();
    }).join();
    // The two calls balance the two successful initialisations of this thread; only after the
    // second is the MTA gone and the last row meaningful.
    CoUninitialize();
    CoUninitialize();
    Row("CoCreateInstance unknown class, after the MTA ended", CreateUnknown());
}

// ---------------------------------------------------------------------------------------------
std::string OpenStream(const WString& path, DWORD mode) {
    // Starting from null lets the answer show whether a failing call touched the pointer. The
    // stream is released before returning, so the file isn't held open when the next case uses it.
    IStream* stream = nullptr;
    HRESULT hr = SHCreateStreamOnFileW(path.c_str(), mode, &stream);
    std::string answer = Hr(hr) + (stream ? " stream" : " null");
    if (stream) stream->Release();
    return answer;
}

std::string StatText(IStream* stream, DWORD flags) {
    STATSTG st;
    // Zeroed first, so that a failing Stat prints size 0 and no name instead of reading whatever
    // the stack held.
    std::memset(&st, 0, sizeof st);
    HRESULT hr = stream->Stat(&st, flags);
    std::string answer = Hr(hr) + " size " + Number(st.cbSize.QuadPart);
    if (st.pwcsName) {
        // The name as the stream gives it: only its last component, the folder differs by machine.
        const WCHAR* last = st.pwcsName;
        // Both separators count, as the path mixes them on Windows. A name ending in
        // "streams/five.bin" is printed as "five.bin".
        for (const WCHAR* p = st.pwcsName; *p; ++p)
            if (*p == '/' || *p == '\\') last = p + 1;
        answer += " name " + Shown(last);
        // The name is allocated by the stream and owned by the caller. It is freed only after
        // Shown has used last, which points into it.
        CoTaskMemFree(st.pwcsName);
    } else {
        answer += " no name";
    }
    return answer;
}

void Streams() {
    const DWORD read = STGM_READ;
    const DWORD write = STGM_CREATE | STGM_WRITE;
    std::string dir = "streams";
#if defined(_WIN32)
    CreateDirectoryA((g_workDir + "/" + dir).c_str(), nullptr);
#else
    mkdir((g_workDir + "/" + dir).c_str(), 0755);
#endif
    // The read cases must come first: create-write makes missing.bin, and after that the read case
    // would find the file it expects to be missing.
    for (const auto& [name, mode] : {std::pair<const char*, DWORD>{"read", read}, {"create-write", write}}) {
        Row(std::string("SHCreateStreamOnFileW ") + name + ", missing file",
            OpenStream(Path(dir + "/missing.bin"), mode));
        Row(std::string("SHCreateStreamOnFileW ") + name + ", missing directory",
            OpenStream(Path(dir + "/no-such-dir/file.bin"), mode));
        Row(std::string("SHCreateStreamOnFileW ") + name + ", a directory", OpenStream(Path(dir), mode));
    }

    MakeFile(dir + "/five.bin", "12345");
    IStream* stream = nullptr;
    HRESULT hr = SHCreateStreamOnFileW(Path(dir + "/five.bin").c_str(), read, &stream);
    Row("SHCreateStreamOnFileW read, a file of 5 bytes", Hr(hr));
    if (stream) {
        Row("Stat STATFLAG_NONAME, read stream", StatText(stream, STATFLAG_NONAME));
        Row("Stat STATFLAG_DEFAULT, read stream", StatText(stream, STATFLAG_DEFAULT));
        STATSTG st;
        std::memset(&st, 0, sizeof st);
        stream->Stat(&st, STATFLAG_NONAME);
        Row("Stat type of a file stream", Number(st.type));
        char buffer[16];
        // A count of 99 can't come from a 16-byte buffer, so seeing it in a row means the call
        // left the variable alone. It is reset before each read for the same reason.
        ULONG got = 99;
        hr = stream->Read(buffer, sizeof buffer, &got);
        Row("Read 16 of 5 bytes", Hr(hr) + " read " + Number(got));
        got = 99;
        hr = stream->Read(buffer, sizeof buffer, &got);
        Row("Read at the end", Hr(hr) + " read " + Number(got));
        // The read stream has to be let go before the same file is opened for writing, or a
        // sharing conflict could decide the next answer.
        stream->Release();
    }

    stream = nullptr;
    // STGM_CREATE replaces an existing file, so the first Stat shows the size before any write and
    // the second the size after three bytes.
    hr = SHCreateStreamOnFileW(Path(dir + "/five.bin").c_str(), write, &stream);
    Row("SHCreateStreamOnFileW create-write, an existing file", Hr(hr));
    if (stream) {
        Row("Stat STATFLAG_NONAME, emptied stream", StatText(stream, STATFLAG_NONAME));
        ULONG written = 99;
        hr = stream->Write("abc", 3, &written);
        Row("Write 3 bytes", Hr(hr) + " written " + Number(written));
        Row("Stat STATFLAG_NONAME, after the write", StatText(stream, STATFLAG_NONAME));
        Row("Commit STGC_DEFAULT", Hr(stream->Commit(STGC_DEFAULT)));
        stream->Release();
    }
    // Read back once the stream is released, and in hex, so leftovers of the former five bytes
    // would be visible behind "abc".
    Row("File bytes after the write stream", FileBytes(dir + "/five.bin"));
}

// ---------------------------------------------------------------------------------------------
void WideFile() {
    const WString path = Path("list.txt");
    platform::FILE* f = platform::_wfopen(path.c_str(), QEL_TEXT("w, ccs=UTF-8"));
    Row("_wfopen w, ccs=UTF-8", f ? "file" : "null");
    if (!f) return;
    const WCHAR text[] = {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};  // A, e-acute, euro, a pair
    const WCHAR lone[] = {'x', 0xD800, 'y', 0xDC00, 'z', 0};      // a lone high and a lone low surrogate
    // The casts give each argument the width its format expects. 4000000000 lies above the signed
    // 32-bit range and would print as negative if taken for a signed long of that size. A result
    // of -1 would appear in the row as 18446744073709551615.
    Row("fwprintf %ls TAB %u %lu %llu LF",
        Number(static_cast<unsigned long long>(platform::fwprintf(
            f, QEL_TEXT("%ls\t%u\t%lu\t%llu\n"), text, 7u, static_cast<ULONG>(4000000000u), 18446744073709551615ull))));
    Row("fwprintf lone surrogates and LF", Number(static_cast<unsigned long long>(
                                                      platform::fwprintf(f, QEL_TEXT("%ls\n"), lone))));
    Row("fwprintf %ls of null", Number(static_cast<unsigned long long>(
                                    platform::fwprintf(f, QEL_TEXT("[%ls]\n"), static_cast<const WCHAR*>(nullptr)))));
    // Standard C takes %s in a wide format for a narrow string, while the Microsoft runtime takes
    // it for a wide one; this row pins down which reading applies.
    Row("fwprintf %s of a wide string", Number(static_cast<unsigned long long>(
                                            platform::fwprintf(f, QEL_TEXT("%s|\n"), text))));
    Row("fflush", Number(static_cast<unsigned long long>(platform::fflush(f))));
    Row("fclose", Number(static_cast<unsigned long long>(platform::fclose(f))));
    // The bytes are read after fclose, when the buffered text has reached the file.
    Row("File bytes of the list", FileBytes("list.txt"));

    // Opening with "w" empties the list, and nothing is written before closing, so the row shows
    // what opening and closing alone put into the file.
    f = platform::_wfopen(path.c_str(), QEL_TEXT("w, ccs=UTF-8"));
    if (f) {
        platform::fclose(f);
        Row("File bytes after reopening", FileBytes("list.txt"));
    }
    Row("_wfopen w, ccs=UTF-8 in a missing directory",
        platform::_wfopen(Path("no-such-dir/list.txt").c_str(), QEL_TEXT("w, ccs=UTF-8")) ? "file" : "null");
}

// A disk that is always full: /dev/full, which Windows programs under Wine reach through the
// drive that maps the host's root (the drive of the work folder).
WString FullDiskPath() {
#if defined(_WIN32)
    // A work folder such as "D:/work" gives "D:\dev\full"; one without a drive letter falls back
    // to Z:, the drive that Wine maps to the root by default.
    const std::string drive = g_workDir.size() > 1 && g_workDir[1] == ':' ? g_workDir.substr(0, 2) : "Z:";
    return Widen(drive + "\\dev\\full");
#else
    return Widen("/dev/full");
#endif
}

// A result with what the runtime's errno says right after it, as the library reads it.
std::string WithErrno(int result) {
    // The call under test is the argument, so it has finished when the body starts, and nothing
    // else runs between it and the reading of errno except the formatting of the number.
    return std::to_string(result) + (platform::ErrnoIsNoSpace() ? " ENOSPC" : " not ENOSPC");
}

// Every row is printed, also without a file, so that both tables list the same cases.
void FullDisk() {
    platform::FILE* f = platform::_wfopen(FullDiskPath().c_str(), QEL_TEXT("w, ccs=UTF-8"));
    Row("_wfopen w, ccs=UTF-8 on a full disk", f ? "file" : "null");
    const std::string none = "no file";
    // A short line normally stays in the stream's buffer, so printing it can succeed; the full
    // disk shows when the buffer is flushed.
    Row("fwprintf of a short line on a full disk",
        f ? std::to_string(platform::fwprintf(f, QEL_TEXT("%ls\n"), QEL_TEXT("short"))) : none);
    // A successful call does not reset errno, so without this an ENOSPC left by an earlier call
    // would be credited to the next one.
    platform::ClearErrno();
    Row("fflush on a full disk", f ? WithErrno(platform::fflush(f)) : none);
    // The line is meant to be longer than the stream's buffer, so that the print itself has to
    // write to the disk. A result that isn't negative is reported just as "written", without its
    // count.
    const WString big(10000, 'x');
    platform::ClearErrno();
    const int printed = f ? platform::fwprintf(f, QEL_TEXT("%ls\n"), big.c_str()) : 0;
    Row("fwprintf of 10000 characters on a full disk", !f ? none : printed < 0 ? WithErrno(printed) : "written");
    platform::ClearErrno();
    Row("fclose on a full disk", f ? WithErrno(platform::fclose(f)) : none);
}

// ---------------------------------------------------------------------------------------------
#if defined(_WIN32)
// Windows would end the process on a too-small buffer unless a handler returns: note the call.
bool g_invalidParameter = false;
void NoteInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
    g_invalidParameter = true;
}
#endif

constexpr size_t kPart = 260;  // the library's buffers for the file-name and extension parts

std::string Split(const WString& path, bool allParts) {
    WCHAR drive[kPart], dir[kPart], fname[kPart], ext[kPart];
    // The filler makes a buffer that was not written distinguishable from one set to an empty
    // string. It works because none of the paths tried contains '#'.
    for (WCHAR* b : {drive, dir, fname, ext})
        for (size_t i = 0; i < kPart; ++i) b[i] = '#';
#if defined(_WIN32)
    g_invalidParameter = false;
#endif
    // A null pointer with a size of 0 tells the function that the drive or directory is not
    // wanted; any other pairing is an invalid argument.
    errno_t rc = allParts ? platform::_wsplitpath_s(path.c_str(), drive, kPart, dir, kPart, fname, kPart, ext, kPart)
                          : platform::_wsplitpath_s(path.c_str(), nullptr, 0, nullptr, 0, fname, kPart, ext, kPart);
    std::string answer = std::to_string(rc);
    auto part = [&](const char* label, const WCHAR* b) {
        // Counting stops at the terminator, at the filler or at the end of the buffer, so an
        // unterminated part is not read beyond it. Parts over 40 units are shown by length alone,
        // as in "259 units", to keep the rows short.
        size_t n = 0;
        while (n < kPart && b[n] && b[n] != '#') ++n;
        if (n < kPart && b[n] == '#') return std::string(" ") + label + " untouched";
        if (n > 40) return std::string(" ") + label + " " + Number(n) + " units";
        return std::string(" ") + label + " " + Shown(b, n);
    };
    if (allParts) answer += part("drive", drive) + part("dir", dir);
    answer += part("fname", fname) + part("ext", ext);
    return answer;
}

void SplitPaths() {
#if defined(_WIN32)
    _set_invalid_parameter_handler(NoteInvalidParameter);
#endif
    const char* examples[] = {"C:\\Data\\report.txt", "report.txt", "README", "archive.tar.gz", ".profile",
                              "C:\\Data\\", "1:x.txt", "C:x.txt", "C:", "a/b\\c.d", "dir.ext\\file", "name.",
                              "..", ".", "\\\\server\\share\\f.txt", "/unix/style/n.e", "x.y/", "::", "a:b:c.d"};
    for (const char* example : examples) {
        Row(std::string("_wsplitpath_s \"") + example + "\" name parts", Split(Widen(example), false));
        Row(std::string("_wsplitpath_s \"") + example + "\" all parts", Split(Widen(example), true));
    }
    // A buffer of 260 holds 259 characters and the terminator, so 259 is the longest part that
    // fits, 260 is one too many and 300 lies well beyond.
    for (size_t n : {259, 260, 300}) {
        std::string count = Number(n);
        Row("_wsplitpath_s file name of " + count, Split(Widen("D:\\x\\" + std::string(n, 'n') + ".e"), false));
        // The dot belongs to the extension, so n - 1 letters after it make exactly n characters;
        // the directory below counts its closing backslash in the same way.
        Row("_wsplitpath_s extension of " + count, Split(Widen("n." + std::string(n - 1, 'e')), false));
        Row("_wsplitpath_s directory of " + count, Split(Widen(std::string(n - 1, 'd') + "\\f.e"), true));
        // The same path with the directory not asked for, which shows whether its length matters
        // when there is no buffer to hold it.
        Row("_wsplitpath_s directory of " + count + " name parts only",
            Split(Widen(std::string(n - 1, 'd') + "\\f.e"), false));
    }
}

// ---------------------------------------------------------------------------------------------
void GuidText() {
    const GUID guid = {0xEF6B490D, 0x5CD8, 0x437A, {0xAF, 0xFC, 0xDA, 0x8B, 0x60, 0xEE, 0x4A, 0x3C}};
    // The text has 38 characters with its braces and needs 39 with the terminator, so 38 is one
    // short, 39 fits exactly and 64 leaves room.
    for (int capacity : {38, 39, 64}) {
        OLECHAR buffer[64];
        for (OLECHAR& c : buffer) c = '#';
        int n = StringFromGUID2(guid, buffer, capacity);
        std::string answer = Number(static_cast<unsigned long long>(n));
        // A result of 0 means that the buffer was too small. The text can't be relied on then, so
        // only its first unit is compared with the filler.
        answer += n > 0 ? " " + Shown(buffer) : buffer[0] == '#' ? " buffer untouched" : " buffer changed";
        Row("StringFromGUID2 capacity " + Number(static_cast<unsigned long long>(capacity)), answer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: runtime_diff WORKDIR\n");
        return 2;
    }
    g_workDir = argv[1];
    Apartments();
    Streams();
    WideFile();
    FullDisk();
    SplitPaths();
    GuidText();
    // The exit code does not judge the answers: once the arguments are right it is 0, and a
    // difference appears only when the two tables are compared.
    return 0;
}
