#include "names.h"

#include "text.h"

namespace qelmtp {
namespace {

// The reasons a name is left out; they also stand in the --json summary's "left_out".
namespace msg {
constexpr char kEmptyName[] = "an empty name";
constexpr char kDotName[] = " stands for a folder itself";
constexpr char kHoldsSlash[] = "the name holds /";
constexpr char kHoldsBackslash[] = "the name holds \\, which the device's upload takes for a separator";
constexpr char kHoldsNul[] = "the name holds NUL";
constexpr char kTooLong[] = " bytes, longer than the destination's file system allows (";
constexpr char kSurrogate[] = "the name holds a lone surrogate, which no file name here can hold";
}  // namespace msg

bool HoldsLoneSurrogate(const std::string& name) {
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t code = 0;
        bool surrogate = false;
        i += CodePointAt(name, i, code, &surrogate);
        if (surrogate) return true;
    }
    return false;
}

}  // namespace

std::string LocalNameProblem(const std::string& name, std::size_t nameMax) {
    if (name.empty()) return msg::kEmptyName;
    if (name == "." || name == "..") return "the name " + name + msg::kDotName;
    if (name.find('/') != std::string::npos) return msg::kHoldsSlash;
    if (name.find('\0') != std::string::npos) return msg::kHoldsNul;
    if (HoldsLoneSurrogate(name)) return msg::kSurrogate;
    if (name.size() > nameMax)
        return "the name is " + std::to_string(name.size()) + msg::kTooLong + std::to_string(nameMax) + ")";
    return "";
}

std::string DeviceNameProblem(const std::string& name) {
    if (name.find('/') != std::string::npos) return msg::kHoldsSlash;
    if (name.find('\\') != std::string::npos) return msg::kHoldsBackslash;
    return "";
}

std::string DeviceNamePath(const std::string& name) { return "./" + name; }

}  // namespace qelmtp
