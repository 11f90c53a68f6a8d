// Which names a copy can give its destination, and why the others are left out: toward this
// computer the names its file systems hold, toward the device the names the library's upload can
// pass whole. A name left out is named with its reason; it is no failure of the copy.
#pragma once

#include <cstddef>
#include <string>

namespace qelmtp {

// The longest name that most file systems of this computer hold (bytes of UTF-8; on Windows
// UTF-16 code units); a copy asks its destination folder for its own limit where it can.
constexpr std::size_t kCommonNameMax = 255;

// The longest local path the system opens by name (bytes; on Windows UTF-16 code units): a copy
// that reaches an entry only by its path leaves out the ones past it.
#if defined(_WIN32)
constexpr std::size_t kLocalPathMax = 260;
// Names that differ only in letter case are one name on this computer's file systems.
constexpr bool kLocalNamesFoldCase = true;
#else
constexpr std::size_t kLocalPathMax = 4096;
constexpr bool kLocalNamesFoldCase = false;
#endif

// Why `name` (WTF-8, as the device listed it) cannot be one level of a local path here ("" when
// it can): empty, . or .., a / or NUL, longer than `nameMax`; here also a lone surrogate (no
// UTF-8 file name holds one); on Windows instead a \ and what its file systems refuse (<>:"|?*,
// control characters, a trailing dot or space, CON, PRN, AUX, NUL, COM1-9, LPT1-9).
std::string LocalNameProblem(const std::string& name, std::size_t nameMax = kCommonNameMax);

// Why a local file or directory name cannot reach the device whole ("" when it can): the
// library's upload takes its name from a path, so a / or \ inside it would cut it.
std::string DeviceNameProblem(const std::string& name);

// The name path to hand the library's upload for `name` (one that passed DeviceNameProblem): a
// directory part before it, which the upload's name split sets aside, so that a name such as
// "a:b.txt" is not read as a drive and a name.
std::string DeviceNamePath(const std::string& name);

}  // namespace qelmtp
