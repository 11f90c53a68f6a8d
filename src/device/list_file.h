// The text list file that both list files use: opened by a wide path with "w, ccs=UTF-8"
// (created or truncated; the runtime writes the UTF-8 byte-order mark, stores the UTF-16 text
// as UTF-8 and every line feed as CR LF), one formatted line per entry, flushed and closed at
// the end. Fields are written as the service gave them, no quoting, no escaping, except that a
// TAB, CR or LF inside a text that is not an ID is written as U+FFFD (MaskFieldBreaks), so that
// a row keeps its fields; IDs go out exactly as handed out, since they must come back so.
//
// A file that cannot be written is the operation's failure: every print, the flush and the
// close are looked at, and the first that fails is kept. After a failed print no further line
// is printed; the file is still flushed and closed, so the lines written before stay.
#pragma once

#include "platform/holders.h"
#include "status/outcome.h"

namespace qel {

constexpr WCHAR kReplacementCharacter = 0xFFFD;

// A TAB, CR or LF would cut the row: each becomes U+FFFD, in place.
inline void MaskFieldBreaks(WCHAR* text) noexcept {
    for (; *text; ++text)
        if (*text == QEL_TEXT('\t') || *text == QEL_TEXT('\r') || *text == QEL_TEXT('\n')) *text = kReplacementCharacter;
}

// An operation's messages for a failed open, print, flush and close.
struct ListFileTexts {
    const WCHAR* open;
    const WCHAR* print;
    const WCHAR* flush;
    const WCHAR* close;
};

// The list file's texts in an operation's table (its namespace msg), under the operation's
// name: kOpenFile "<operation>:_wfopen", kPrint ":fwprintf", kFlush ":fflush", kClose ":fclose",
// and kListFile, the four for the ListFile.
#define QEL_LIST_FILE_MESSAGES(operation)                                  \
    constexpr WCHAR kOpenFile[] = QEL_TEXT(operation) QEL_TEXT(":_wfopen"); \
    constexpr WCHAR kPrint[] = QEL_TEXT(operation) QEL_TEXT(":fwprintf");   \
    constexpr WCHAR kFlush[] = QEL_TEXT(operation) QEL_TEXT(":fflush");     \
    constexpr WCHAR kClose[] = QEL_TEXT(operation) QEL_TEXT(":fclose");     \
    constexpr ListFileTexts kListFile{kOpenFile, kPrint, kFlush, kClose}

class ListFile {
public:
    // False when the runtime yields no file. A null path is never handed to the runtime
    // (which would end the process on Windows): it is a failed open without the call.
    bool open(const WCHAR* path) noexcept {
        if (path == nullptr) return false;
        return file_.open(path, QEL_TEXT("w, ccs=UTF-8"));
    }

    // The open as an operation's step, once the steps before it are done, so that their
    // failures leave a file at the path as it was. A null path is E_POINTER without the call.
    // True when the operation ends here.
    bool openFailed(Outcome& out, const WCHAR* path, const ListFileTexts& texts) noexcept {
        if (out.FailedIf(path == nullptr, E_POINTER, texts.open)) return true;
        return out.FailedIf(!open(path), texts.open);
    }

    // One line, by one formatted wide print. False when it fails or an earlier one failed.
    template <typename... Args>
    bool writeLine(const WCHAR* format, Args... args) noexcept {
        if (!file_ || failure_) return false;
        return file_.print(failure_, format, args...);
    }

    // Flush and close, looking at both; the file is released whatever they answer. False when
    // any output of the file failed. Without an open file there is nothing to close.
    bool close() noexcept {
        file_.close(failure_);
        return !failure_;
    }
    // The close at an operation's end. A list that did not reach the disk is no list: the
    // lines written stay, the host is told, unless the operation had failed before (the first
    // failure is the one reported).
    void closeInto(Outcome& out, const ListFileTexts& texts) noexcept {
        const bool written = close();
        out.FailedIf(!written && !out.IsError(), failureResult(), failureText(texts));
    }

    // The first failure: a full disk (the runtime's errno ENOSPC), or the runtime's own failure.
    HRESULT failureResult() const noexcept {
        return failure_.diskFull ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL;
    }
    const WCHAR* failureText(const ListFileTexts& texts) const noexcept {
        switch (failure_.call) {
            case FileFailure::Print: return texts.print;
            case FileFailure::Flush: return texts.flush;
            default: return texts.close;
        }
    }

private:
    UniqueFile file_;
    FileFailure failure_;
};

}  // namespace qel
