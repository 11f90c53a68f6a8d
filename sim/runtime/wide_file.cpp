// The C runtime's wide file output in UTF-8 text mode, with the Windows meaning: "w, ccs=UTF-8"
// creates or truncates and writes the byte-order mark, wide text is stored as UTF-8 and every
// line feed as CR LF.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <set>

#include "../core/calls.h"
#include "../core/core_internal.h"
#include "../core/host_handles.h"
#include "../core/text.h"
#include "../core/world.h"
#include "posix_path.h"

using namespace sim;

struct QelSimFile {
    std::FILE* out;
};

namespace {

const CallSpec kWfopen{"_wfopen", FitFail};
// A print, a flush or a close fails as the runtime's do on a full disk ("errno:ENOSPC") or
// for any other reason ("fail", errno EIO). A failed close still closes the file, so a sweep
// that fails it leaks nothing.
const CallSpec kFwprintf{"fwprintf", FitFail | FitErrno};
const CallSpec kFflush{"fflush", FitFail | FitErrno};
const CallSpec kFclose{"fclose", FitFail | FitErrno};

// The errno an injected failure leaves.
int InjectedErrno(const Injection& inj) { return inj.kind == InjectKind::Errno ? inj.error : EIO; }

// Sets errno when the call returns, after its Call scope has logged it (the log's own work
// must not change what the caller reads), and keeps the errno of a real failure the same way.
class ErrnoOnReturn {
public:
    ErrnoOnReturn() = default;
    ~ErrnoOnReturn() {
        if (set_) errno = value_;
    }
    ErrnoOnReturn(const ErrnoOnReturn&) = delete;
    ErrnoOnReturn& operator=(const ErrnoOnReturn&) = delete;
    void set(int value) {
        set_ = true;
        value_ = value;
    }
    void keep() { set(errno); }

private:
    bool set_ = false;
    int value_ = 0;
};

// "wb" without waiting for the other end of a FIFO or a device: one that no one reads fails at
// once (ENXIO); once open, writes wait as on any file.
std::FILE* OpenForWriting(const std::string& name) {
    sim::Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) return nullptr;
    std::FILE* out = nullptr;
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) == 0) out = ::fdopen(fd.get(), "wb");
    if (out) fd.release();  // the FILE owns it now
    return out;
}

// Open files, so that a print to a closed file or a second close is reported instead of
// touching freed memory.
std::set<QelSimFile*>& OpenFiles() {
    static auto* files = new std::set<QelSimFile*>;
    return *files;
}

void CheckOpen(const char* call, QelSimFile* file) {
    if (!file) FatalCallerFault(call, "a null FILE");
    if (!OpenFiles().count(file)) FatalCallerFault(call, "a FILE that is not open");
}

bool SameText(const std::u16string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char16_t x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != static_cast<char16_t>(y)) return false;
    }
    return i == a.size() && !b[i];
}

// Only the mode the library uses: write, text, UTF-8 ("w, ccs=UTF-8"; "wt" and spaces allowed).
bool SupportedMode(const std::u16string& mode) {
    size_t comma = mode.find(u',');
    if (comma == std::u16string::npos) return false;
    std::u16string access = mode.substr(0, comma);
    while (!access.empty() && access.back() == u' ') access.pop_back();
    if (access != u"w" && access != u"wt") return false;
    size_t at = comma + 1;
    while (at < mode.size() && mode[at] == u' ') ++at;
    std::u16string rest = mode.substr(at);
    while (!rest.empty() && rest.back() == u' ') rest.pop_back();
    return SameText(rest, "ccs=UTF-8");
}

// A text-mode file ends a line with CR LF.
bool TextModeLineEnd(std::string& out, uint32_t cp) {
    if (cp != '\n') return false;
    out += "\r\n";
    return true;
}

// UTF-16 to the bytes of a UTF-8 text-mode file.
void EncodeText(const std::u16string& text, std::string& out) {
    AppendUtf8(out, text.data(), text.size(), kListFileSurrogates, &TextModeLineEnd);
}

void AppendAscii(std::u16string& out, const char* text) {
    while (*text) out += static_cast<char16_t>(*text++);
}

// The size of a conversion, after its %: l (32 bits: long is 32-bit there), ll (64 bits) or w
// (a wide string or character); moves `p` past it.
struct Size {
    int longs = 0;
    bool wide = false;
};
Size ReadSize(const WCHAR*& p) {
    Size size;
    if (*p == u'l') {
        ++size.longs, ++p;
        if (*p == u'l') ++size.longs, ++p;
    } else if (*p == u'w') {
        size.wide = true, ++p;
    }
    return size;
}

// Appends one conversion, taking its argument; false for one the runtime does not support.
bool Convert(WCHAR conversion, Size size, va_list* args, std::u16string& out) {
    char buf[32];
    switch (conversion) {
    case u's': {
        const WCHAR* text = va_arg(*args, const WCHAR*);
        if (size.longs > 1) return false;
        if (!text) text = u"(null)";
        out += text;
        return true;
    }
    case u'c':
        if (size.longs > 1) return false;
        out += static_cast<char16_t>(va_arg(*args, int));
        return true;
    case u'u':
    case u'x':
    case u'X': {
        if (size.wide) return false;
        unsigned long long v = size.longs == 2 ? va_arg(*args, unsigned long long)
                                               : static_cast<unsigned long long>(va_arg(*args, unsigned));
        const char* spec = conversion == u'u' ? "%llu" : conversion == u'x' ? "%llx" : "%llX";
        std::snprintf(buf, sizeof buf, spec, v);
        AppendAscii(out, buf);
        return true;
    }
    case u'd':
    case u'i': {
        if (size.wide) return false;
        long long v = size.longs == 2 ? va_arg(*args, long long) : static_cast<long long>(va_arg(*args, int));
        std::snprintf(buf, sizeof buf, "%lld", v);
        AppendAscii(out, buf);
        return true;
    }
    default: return false;
    }
}

[[noreturn]] void UnsupportedFormat(const WCHAR* format) {
    std::string shown;
    for (const WCHAR* q = format; *q; ++q) shown += *q < 0x80 ? static_cast<char>(*q) : '?';
    FatalCallerFault("fwprintf", "a format the runtime does not support here: \"" + shown + "\"");
}

// The conversions of the MSVC runtime's wide printf that the library may use, with Windows
// widths: %s, %ls and %ws take a wide string; %u, %d, %i, %x, %X take 32 bits, also with the
// l size (long is 32-bit there); the ll size takes 64 bits; %c a wide character; %% itself.
// Anything else (flags, widths, precisions, narrow strings) is a fault of the caller.
void Format(const WCHAR* format, va_list* args, std::u16string& out) {
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += u'%';
            continue;
        }
        Size size = ReadSize(p);
        if (!Convert(*p, size, args, out)) UnsupportedFormat(format);
    }
}

}  // namespace

extern "C" {

QELSIM_API QelSimFile* QelSim_wfopen(const WCHAR* path, const WCHAR* mode) {
    if (!path) FatalCallerFault("_wfopen", "a null path");
    if (!mode) FatalCallerFault("_wfopen", "a null mode");
    Call call(kWfopen);
    call.arg("path", path).arg("mode", mode);
    Injection inj = call.inject();
    if (inj.skips()) {
        call.resultPointer(nullptr);
        errno = EIO;
        return nullptr;
    }
    QelSimFile* file = nullptr;
    try {  // the name, the file's record and its place among the open files are allocated
        std::string name;
        if (!SupportedMode(mode)) {
            errno = EINVAL;
        } else if (!PosixPath(path, &name)) {
            errno = EINVAL;  // a lone surrogate names no file
        } else if (name.empty()) {
            errno = ENOENT;
        } else if (std::FILE* out = OpenForWriting(name)) {
            static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
            std::fwrite(kBom, 1, sizeof kBom, out);
            file = new QelSimFile{out};
            OpenFiles().insert(file);
            CounterAdd(Counter::Files, 1);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        file = nullptr;
    }
    call.resultPointer(file);
    return file;
}

QELSIM_API int QelSim_fwprintf(QelSimFile* file, const WCHAR* format, ...) {
    if (!format) FatalCallerFault("fwprintf", "a null format");
    ErrnoOnReturn error;
    Call call(kFwprintf);
    CheckOpen("fwprintf", file);
    call.argPointer("file", file).arg("format", format);
    Injection inj = call.inject();
    if (inj.skips()) {
        error.set(InjectedErrno(inj));
        return call.resultValue(-1);
    }
    try {  // the text and its bytes are allocated
        std::u16string text;
        va_list args;
        va_start(args, format);
        Format(format, &args, text);
        va_end(args);
        std::string bytes;
        EncodeText(text, bytes);
        call.arg("text", text.c_str());
        if (std::fwrite(bytes.data(), 1, bytes.size(), file->out) != bytes.size()) {
            error.keep();  // ENOSPC on a full disk
            return call.resultValue(-1);
        }
        return call.resultValue(static_cast<int>(text.size()));
    } catch (const std::bad_alloc&) {
        error.set(ENOMEM);
        return call.resultValue(-1);
    }
}

QELSIM_API int QelSim_fflush(QelSimFile* file) {
    ErrnoOnReturn error;
    Call call(kFflush);
    call.argPointer("file", file);
    if (file) CheckOpen("fflush", file);
    Injection inj = call.inject();
    if (inj.skips()) {
        error.set(InjectedErrno(inj));
        return call.resultValue(EOF);  // nothing flushed: the bytes stay buffered
    }
    int result = 0;
    if (!file) {
        // As in C: a null stream flushes every open file.
        for (QelSimFile* open : OpenFiles())
            if (std::fflush(open->out) != 0) result = EOF;
    } else if (std::fflush(file->out) != 0) {
        result = EOF;
    }
    if (result != 0) error.keep();  // ENOSPC on a full disk
    return call.resultValue(result);
}

QELSIM_API int QelSim_fclose(QelSimFile* file) {
    ErrnoOnReturn error;
    Call call(kFclose);
    CheckOpen("fclose", file);
    call.argPointer("file", file);
    Injection inj = call.inject();
    // Closed whatever the answer: the C runtime releases a stream whose close fails.
    int result = std::fclose(file->out) == 0 ? 0 : EOF;
    if (result != 0) error.keep();  // ENOSPC when the last bytes do not fit
    OpenFiles().erase(file);
    delete file;
    CounterAdd(Counter::Files, -1);
    if (inj.skips()) {
        error.set(InjectedErrno(inj));
        result = EOF;
    }
    return call.resultValue(result);
}

}  // extern "C"
