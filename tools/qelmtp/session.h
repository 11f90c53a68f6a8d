// One run of the host: the device it opened, and the commands, each following the library's
// calling order (QelMtp_ClearStatus, the operation, QelMtp_GetStatus).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "api.h"
#include "list_file.h"

namespace qelmtp {

enum ExitCode : int { kExitOk = 0, kExitError = 1, kExitUsage = 2, kExitInterrupted = 130 };

struct CommandLine {
    std::string command;
    std::vector<std::string> args;
    bool tsv = false;
    unsigned depth = 64;
};

class Session {
public:
    Session(const Api& api, std::string deviceChoice);

    // Runs one command; the exit code it earns.
    int Run(const CommandLine& line);
    // The ID that the last put or mkdir created, when it could be found ("" otherwise).
    const std::string& LastCreated() const { return lastCreated_; }

private:
    int Devices(const CommandLine& line);
    int List(const CommandLine& line);
    int Tree(const CommandLine& line);
    int Get(const CommandLine& line);
    int Put(const CommandLine& line);
    int MakeFolder(const CommandLine& line);
    int Rename(const CommandLine& line);
    int Remove(const CommandLine& line);

    bool EnsureOpen();
    // The object list of one parent: the entries the file holds (also after a failure, which
    // can leave the lines written before it) and the record of the operation.
    Status ReadChildren(const WString& parentId, ListFile<ObjectEntry>& list);
    std::string FindCreated(const WString& parentId, const std::string& name);
    int ReportTransfer(const Status& s, const std::string& what, const std::string& suffix,
                       const std::string& localPath, bool download);

    struct TreeRow {
        std::string prefix;
        ObjectEntry entry;
    };
    bool Walk(const std::string& id, unsigned level, const std::string& prefix, const CommandLine& line,
              std::vector<TreeRow>& rows, std::set<std::string>& visited, std::size_t& cutOff, Status& failure);

    const Api& api_;
    std::string deviceChoice_;
    bool open_ = false;
    std::string lastCreated_;
};

// The one line for a failed operation, and for a warning. `localPath` is the local file of a
// transfer, looked at when the record names its step but carries no failure code.
void ReportError(const Status& s, const char* operation, const std::string& localPath = "");
void ReportWarning(const Status& s);
// The plain-language hint for the common HRESULTs ("" when there is none).
std::string Hint(std::int32_t hr, const std::string& message);

}  // namespace qelmtp
