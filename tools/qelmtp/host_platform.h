// The little the host needs from the operating system: terminals, temporary files, Ctrl-C.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>

#include "text.h"

namespace qelmtp {

bool StderrIsTerminal();
bool StdinIsTerminal();

// Writes UTF-8 text as it is.
void Out(const std::string& text);
void Err(const std::string& text);

// A path as the library takes it.
WString LibraryPath(const std::filesystem::path& path);
// A UTF-8 argument as a path of this system.
std::filesystem::path PathFromUtf8(const std::string& utf8);

// A path as UTF-8 (WTF-8 on Windows), for messages.
std::string PathToUtf8(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there; false with the reason.
bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// A list file's path: created empty in the temporary folder (TMPDIR), removed when the holder
// goes. The library writes the file; the host reads it and lets it go.
class TempFile {
public:
    TempFile();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Ctrl-C: the handler raises the flag and asks the library to stop a running transfer.
// QelMtp_Abort is one relaxed store into a lock-free atomic, so calling it from a signal
// handler is safe; the host then waits for the operation to end. A second Ctrl-C ends the
// process the usual way.
extern volatile std::sig_atomic_t g_interrupted;
void InstallInterruptHandler(void (*abort)());

}  // namespace qelmtp
