// One run of the host: the device it opened, and the commands, each following the library's
// calling order (QelMtp_ClearStatus, the operation, QelMtp_GetStatus).
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.h"
#include "errors.h"
#include "list_file.h"

namespace qelmtp {

enum ExitCode : int { kExitOk = 0, kExitError = 1, kExitUsage = 2, kExitLeftOut = 3, kExitInterrupted = 130 };

struct CommandLine {
    std::string command;
    std::vector<std::string> args;
    bool tsv = false;
    bool json = false;
    bool recursive = false;
    bool skipExisting = false;
    bool overwrite = false;
    bool dryRun = false;
    std::vector<std::pair<bool, std::string>> filters;  // (include, pattern), in the order given
    bool sizeOnly = false;  // --skip-existing on get: compare the size alone
    unsigned depth = 64;
};

// An object named on the command line: by a bare ID, or by a path, whose last level's listing
// gave its name, kind and size.
struct Target {
    std::string id;
    bool byPath = false;
    ObjectEntry entry;  // byPath only (the device object: id DEVICE, a folder without a name)
};

class Session {
public:
    // The run's core, the device's choice, path resolution, cd and pwd: session.cpp. The
    // listings (devices, ls, tree): listing.cpp. get and put: single.cpp. mkdir, rename, rm:
    // edits.cpp.
    Session(const Api& api, std::string deviceChoice);

    // Runs one command; the exit code it earns.
    int Run(const CommandLine& line);
    // The ID that the last put or mkdir created, when it could be found ("" otherwise).
    const std::string& LastCreated() const { return lastCreated_; }

    // The shell's current folder, a path: relative paths (., .., ./NAME, ../NAME) start there.
    int ChangeFolder(const CommandLine& line);
    int PrintFolder(const CommandLine& line);

    // Each listed child of a parent, one at a time, and the record of the operation (the entries
    // written before a failure are handed over too).
    Status ForEachChild(const std::string& parentId, const std::function<void(ObjectEntry&)>& each,
                        bool warn = true);
    Status ListChildren(const std::string& parentId, std::vector<ObjectEntry>& out);

    // An argument as the object it names; reports its own error.
    bool Resolve(const std::string& arg, Target& out);
    bool EnsureOpen();
    const Api& api() const { return api_; }

private:
    int Dispatch(const CommandLine& line);
    int Devices(const CommandLine& line);
    int List(const CommandLine& line);
    int Tree(const CommandLine& line);
    int Get(const CommandLine& line);
    int Put(const CommandLine& line);
    int MakeFolder(const CommandLine& line);
    int Rename(const CommandLine& line);
    int Remove(const CommandLine& line);

    Status ListRaw(const std::string& parentId,
                   const std::function<void(ObjectEntry&, std::string_view raw)>& each, bool warn = true);
    // The object ls and tree list: the one argument, else the current folder; false, with the exit
    // code in `rc`, when there is none (reported).
    bool ListedObject(const CommandLine& line, const char* usage, Target& out, int& rc);
    bool ResolveLevel(const std::string& arg, const std::vector<std::string>& levels, std::size_t level,
                      const std::string& parentId, ObjectEntry& out);
    // A path made absolute against the current folder, "" when the argument is no path.
    std::string AbsolutePath(const std::string& arg) const;

    const Api& api_;
    std::string deviceChoice_;
    bool open_ = false;
    std::string lastCreated_;
    std::string cwd_ = "/";
};

// Every operation the same way: clear, call, read the record.
Status CallApi(const Api& api, const std::function<void()>& operation);
WString Wide(const std::string& utf8);

std::string NameOf(const ObjectEntry& e);
// An object as one JSON object, the keys in a fixed order.
std::string ObjectJson(const ObjectEntry& e);

class TempFile;

// Shared by the run's core and the listings.
constexpr std::size_t kDetailFields = 10;  // the fields of an object list's line
void WarnMalformed(const MalformedLine& m, const char* which, std::size_t expected);
// GetDevices into `file`, its record in `s`; false (reported) when there is no file to write.
bool ListDevices(const Api& api, const TempFile& file, Status& s);
// The levels of a path, "." and ".." applied; false when a ".." climbs above the device.
bool PathLevels(const std::string& path, std::vector<std::string>& levels);
// The path of the first `count` levels, "/" for none.
std::string JoinLevels(const std::vector<std::string>& levels, std::size_t count);

}  // namespace qelmtp
