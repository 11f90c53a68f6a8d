// The text list file that both list files use: opened by a wide path with "w, ccs=UTF-8"
// (created or truncated; the runtime writes the UTF-8 byte-order mark, stores the UTF-16 text
// as UTF-8 and every line feed as CR LF), one formatted line per entry, flushed and closed at
// the end. Fields are written exactly as the service gave them: no quoting, no escaping.
#pragma once

#include "platform/holders.h"

namespace qel {

class ListFile {
public:
    // False when the runtime yields no file. A null path is never handed to the runtime
    // (which would end the process on Windows): it is a failed open without the call.
    bool open(const WCHAR* path) noexcept {
        if (path == nullptr) return false;
        return file_.open(path, QEL_TEXT("w, ccs=UTF-8"));
    }

    // One line, by one formatted wide print; its result is not looked at.
    template <typename... Args>
    void writeLine(const WCHAR* format, Args... args) noexcept {
        if (file_) platform::fwprintf(file_.get(), format, args...);
    }

    // Flush and close; the results are not looked at. Also done by the destructor.
    void close() noexcept { file_.reset(); }

    bool isOpen() const noexcept { return static_cast<bool>(file_); }

private:
    UniqueFile file_;
};

}  // namespace qel
