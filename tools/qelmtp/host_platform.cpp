/*
 * Gives the tool one set of calls for console text, path conversion, renaming, temporary files and
 * Ctrl-C, with the Windows or POSIX body picked by _WIN32 at compile time. The Ctrl-C handler and
 * InstallInterruptHandler share g_abort: the callback is stored before the handler is registered,
 * so the first interrupt already finds it.
 */
#include "host_platform.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qelmtp {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {
void (*g_abort)() = nullptr;

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) return FALSE;  // the second one ends the process
    g_interrupted = 1;
    if (g_abort) g_abort();
    return TRUE;
}
#else
extern "C" void OnInterrupt(int) {
    // The flag goes up before the callback runs, so code that wakes because of the abort already
    // sees the interrupt.
    g_interrupted = 1;
    if (g_abort) g_abort();
}
#endif
}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool StdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void Out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Err(const std::string& text) {
    // stdout is buffered; flushing it first keeps a message after the output that was written
    // before it.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

WString LibraryPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::wstring w = path.wstring();
    return WString(w.begin(), w.end());
#else
    WString out;
    // Text that does not convert gives an empty path, not the part converted so far.
    if (!Utf8ToUtf16(path.string(), out)) out.clear();
    return out;
#endif
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
    WString w;
    Utf8ToUtf16(utf8, w);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
    return Utf16ToWtf8(LibraryPath(path).c_str());
#else
    return path.string();
#endif
}

bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
#if defined(_WIN32)
    if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    error = "cannot rename the downloaded .part file into place (error " + std::to_string(GetLastError()) + ")";
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::string("cannot rename the downloaded .part file into place: ") + std::strerror(errno);
#endif
    return false;
}

TempFile::TempFile() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // A result above MAX_PATH is the size needed, with the folder not filled in. The 0 makes
    // GetTempFileNameW pick a unique name and create the file.
    if (n > 0 && n <= MAX_PATH && GetTempFileNameW(folder, L"qel", 0, name) != 0) path_ = name;
#else
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "qelmtp-XXXXXX";
    // mkstemp overwrites the X's in place and creates the file; the descriptor is closed because
    // only the name is used.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        close(fd);
        path_ = pattern;
    }
#endif
}

TempFile::~TempFile() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void InstallInterruptHandler(void (*abort)()) {
    if (abort != nullptr) g_abort = abort;  // null: installed again, after the shell caught one
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read at the shell's prompt returns, so Ctrl-C ends the session there too.
    action.sa_flags = SA_RESETHAND;
    // SA_RESETHAND restores the default action when the handler is entered, so catching another
    // Ctrl-C takes a new call here.
    sigaction(SIGINT, &action, nullptr);
#endif
}

}  // namespace qelmtp
