/*
 * Checks whether a file name can be used, locally or on the device, and returns a message saying
 * why not, or an empty string when no check objects. The local check runs the rules shared by
 * every system first, then the platform's own, and the length last. The first problem found is the
 * one reported.
 */
#include "names.h"

#include "messages.h"
#include "text.h"

namespace qelmtp {
namespace {

#if defined(_WIN32)
// What Windows file systems refuse beyond the names every system refuses.
std::string WindowsNameProblem(const std::string& name) {
    if (name.find('\\') != std::string::npos) return msg::kWindowsBackslash;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return msg::kWindowsControl;
        if (std::string("<>:\"|?*").find(c) != std::string::npos)
            return std::string(msg::kTheNameHolds) + c + msg::kWindowsRefuses;
    }
    // back() needs a non-empty name, which LocalNameProblem ensures by testing for empty first.
    if (name.back() == '.' || name.back() == ' ') return msg::kWindowsTrailing;
    // Only the part before the first dot counts, less trailing spaces: "NUL .tar.gz" is reduced to
    // "NUL" and refused.
    std::string stem = FoldCase(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL"};
    bool isReserved = false;
    for (const char* r : reserved) isReserved = isReserved || stem == r;
    // COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        isReserved = true;
    if (isReserved) return msg::kTheName + stem + msg::kWindowsReserved;
    return "";
}
#endif

// The name's length as the file system counts it.
std::size_t NameLength(const std::string& name) {
#if defined(_WIN32)
    // Counts UTF-16 units here but bytes elsewhere, so "é" in UTF-8 is 1 here and 2 there.
    WString wide;
    Utf8ToUtf16(name, wide);
    return wide.size();
#else
    return name.size();
#endif
}

#if !defined(_WIN32)
bool HoldsLoneSurrogate(const std::string& name) {
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t code = 0;
        bool surrogate = false;
        // Steps by the length of each decoded sequence, so a surrogate is looked for only at
        // sequence starts.
        i += CodePointAt(name, i, code, &surrogate);
        if (surrogate) return true;
    }
    return false;
}
#endif

}  // namespace

std::string LocalNameProblem(const std::string& name, std::size_t nameMax) {
    if (name.empty()) return msg::kEmptyName;
    if (name == "." || name == "..") return msg::kTheName + name + msg::kDotName;
    if (name.find('/') != std::string::npos) return msg::kHoldsSlash;
    // A std::string can carry a NUL, where a C-string call would cut the name short.
    if (name.find('\0') != std::string::npos) return msg::kHoldsNul;
#if defined(_WIN32)
    const std::string windows = WindowsNameProblem(name);
    if (!windows.empty()) return windows;
#else
    if (HoldsLoneSurrogate(name)) return msg::kSurrogate;
#endif
    const std::size_t length = NameLength(name);
    if (length > nameMax) return msg::kTheNameIs + std::to_string(length) + msg::kNameTooLong + std::to_string(nameMax) + ")";
    return "";
}

// Refuses both separators on every platform, while a local name may hold a backslash outside
// Windows.
std::string DeviceNameProblem(const std::string& name) {
    if (name.find('/') != std::string::npos) return msg::kHoldsSlash;
    if (name.find('\\') != std::string::npos) return msg::kHoldsBackslash;
    return "";
}

// The prefix keeps a name such as "-x" from starting with a dash: it becomes "./-x".
std::string DeviceNamePath(const std::string& name) { return "./" + name; }

}  // namespace qelmtp
