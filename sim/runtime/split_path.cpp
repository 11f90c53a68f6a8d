// _wsplitpath_s with the Windows semantics: both separators, a drive of two characters when the
// second is a colon, the extension from the last dot of the last component, ERANGE (every
// buffer emptied) when a part does not fit.
#include <cerrno>

#include "../core/calls.h"
#include "../core/core_internal.h"

using namespace sim;

namespace {

// Cuts a path into four adjacent ranges and copies each into the buffer the caller gave for it.
// The call finds the cut positions, points the four Parts into the path, checks that every wanted
// part fits, and only then copies, so a refusal leaves no partial result. Bad pairs of buffer and
// size are reported before the Call is opened.
const CallSpec kSplitPath{"_wsplitpath_s", FitFail};

struct Part {
    const char* name;
    WCHAR* buffer;
    size_t size;
    const WCHAR* from = nullptr;
    size_t length = 0;
};

// Buffer and size must be given together or left out together; null with size 0 means that the
// part is not wanted.
void CheckBuffer(const Part& part) {
    // The MSVC runtime sends both of these to its invalid-parameter handler.
    if (!part.buffer && part.size != 0)
        FatalCallerFault("_wsplitpath_s", std::string("a null ") + part.name + " buffer of size " + std::to_string(part.size));
    if (part.buffer && part.size == 0)
        FatalCallerFault("_wsplitpath_s", std::string("a ") + part.name + " buffer of size 0");
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

using Parts = Part[4];  // drive, dir, fname, ext

void EmptyAll(Parts& parts) {
    for (Part& part : parts)
        if (part.buffer) part.buffer[0] = 0;
}

// Where each part of `path` is: the drive is two characters when the second is a colon, the
// name starts after the last separator, the extension at the last dot of the name.
void Split(const WCHAR* path, Parts& parts) {
    size_t length = 0;
    while (path[length]) ++length;
    size_t start = 0;
    if (length >= 2 && path[1] == u':') start = 2;
    size_t nameStart = start;
    for (size_t i = start; i < length; ++i)
        if (IsSeparator(path[i])) nameStart = i + 1;
    size_t dot = length;
    for (size_t i = nameStart; i < length; ++i)
        if (path[i] == u'.') dot = i;

    parts[0].from = path, parts[0].length = start;
    parts[1].from = path + start, parts[1].length = nameStart - start;
    parts[2].from = path + nameStart, parts[2].length = dot - nameStart;
    parts[3].from = path + dot, parts[3].length = length - dot;
}

// Whether every part asked for fits its buffer with its terminator.
bool AllFit(const Parts& parts) {
    for (const Part& part : parts)
        if (part.buffer && part.length >= part.size) return false;
    return true;
}

// Copies the parts asked for, each logged as its out-value.
void CopyParts(Parts& parts, Call& call) {
    for (Part& part : parts) {
        if (!part.buffer) continue;
        for (size_t i = 0; i < part.length; ++i) part.buffer[i] = part.from[i];
        part.buffer[part.length] = 0;
        call.arg(part.name, part.buffer);
    }
}

}  // namespace

extern "C" QELSIM_API errno_t QelSim_wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir,
                                                  size_t dirSize, WCHAR* fname, size_t fnameSize, WCHAR* ext,
                                                  size_t extSize) {
    if (!path) FatalCallerFault("_wsplitpath_s", "a null path");
    Parts parts = {{"drive", drive, driveSize}, {"dir", dir, dirSize}, {"fname", fname, fnameSize}, {"ext", ext, extSize}};
    for (const Part& part : parts) CheckBuffer(part);

    Call call(kSplitPath);
    call.arg("path", path)
        .arg("driveSize", static_cast<uint64_t>(driveSize))
        .arg("dirSize", static_cast<uint64_t>(dirSize))
        .arg("fnameSize", static_cast<uint64_t>(fnameSize))
        .arg("extSize", static_cast<uint64_t>(extSize));
    Injection inj = call.inject();
    if (inj.skips()) {
        EmptyAll(parts);
        return call.resultValue(ERANGE);
    }
    Split(path, parts);
    if (!AllFit(parts)) {
        EmptyAll(parts);
        return call.resultValue(ERANGE);
    }
    CopyParts(parts, call);
    return call.resultValue(0);
}
