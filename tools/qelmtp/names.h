// Which names a copy can give its destination, and why the others are left out: toward this
// computer the names its file systems hold, toward the device the names the library's upload can
// pass whole. A name left out is named with its reason; it is no failure of the copy.
#pragma once

#include <cstddef>
#include <string>

namespace qelmtp {

// The longest name, in bytes of UTF-8, that most file systems of this computer hold; a copy asks
// its destination folder for its own limit where it can.
constexpr std::size_t kCommonNameMax = 255;

// Why `name` (WTF-8, as the device listed it) cannot be one level of a local path here ("" when
// it can): empty, . or .., a / or NUL, longer than `nameMax` bytes, a lone surrogate (no UTF-8
// file name holds one); on Windows also what its file systems refuse.
std::string LocalNameProblem(const std::string& name, std::size_t nameMax = kCommonNameMax);

// Why a local file or directory name cannot reach the device whole ("" when it can): the
// library's upload takes its name from a path, so a / or \ inside it would cut it.
std::string DeviceNameProblem(const std::string& name);

// The name path to hand the library's upload for `name` (one that passed DeviceNameProblem): a
// directory part before it, which the upload's name split sets aside, so that a name such as
// "a:b.txt" is not read as a drive and a name.
std::string DeviceNamePath(const std::string& name);

}  // namespace qelmtp
