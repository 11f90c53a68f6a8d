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

// UploadFile under `uploadName`; when `replaces` names an object, that object is removed only
// after the upload ended well, and the new one renamed to `finalName`. `id`: the new object's
// ID, from a listing of the parent after the upload, when `wantId` or replacing ("" when it
// cannot be told).
struct UploadResult {
    Status status;
    std::string id;
    std::string error;  // a step after the upload failed
};
UploadResult UploadOne(Session& session, const std::string& parentId, const std::string& localPath,
                       const std::string& uploadName, const std::string& finalName, const std::string& replaces,
                       bool wantId, const std::function<void()>& uploaded = {});
std::string FindCreated(Session& session, const std::string& parentId, const std::string& name);
// A name of the form NAME.qelmtp-N.part that no sibling has.
std::string TemporaryName(const std::string& name, const std::set<std::string>& taken);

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
