// Transfers beyond one export call: an upload that checks and replaces through a temporary name,
// and the recursive copies
// of get -r and put -r with their plan, progress and closing line.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "session.h"

namespace qelmtp {

std::string FindCreated(Session& session, const std::string& parentId, const std::string& name);

// Why a listed name cannot be a file or folder name here ("" when it can): empty, . or .., a
// / \ or NUL; on Windows also what its file systems refuse.
std::string LocalNameProblem(const std::string& name);

struct Failure {
    std::string path, reason;
    bool sizeMismatch = false;  // a warning: a file kept whose size is not the announced one
};
// The summary of get and put for --json.
std::string TransferJson(std::size_t copied, std::size_t skipped, const std::vector<Failure>& failed,
                         const std::vector<Failure>& warnings, std::uint64_t bytes, double seconds);

int CopyFromDevice(Session& session, const CommandLine& line);
int CopyToDevice(Session& session, const CommandLine& line);

}  // namespace qelmtp
