// The options of qelmtp's command line and of a shell line: one table, from which the parsing,
// the options of --help and the shell's completion are made.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "session.h"

namespace qelmtp {

struct GlobalOptions {
    std::string device, scenario;
    std::vector<std::string> folders;
    bool haveStreamDelay = false, haveCallDelay = false, haveBandwidth = false;
    std::uint32_t streamDelay = 0, callDelay = 0;
    std::uint64_t bandwidth = 0;
    std::string callLog, counters;
    bool help = false, version = false;
};

// One option: its names, whether it takes a value, whether a shell line may give it (the others
// belong to the command line: they choose the device and the platform), its lines of --help, and
// what it does with its value (false, with the reason, for a value it cannot take).
struct Option {
    const char* name;
    const char* shortName;  // or nullptr
    bool takesValue;
    bool perLine;
    bool testing;  // listed under "Testing options"
    const char* help;
    bool (*apply)(const std::string& value, CommandLine& line, GlobalOptions& global, std::string& error);
};

// The commands a command line may name, and every option, in the order --help lists them.
extern const std::span<const char* const> kCommands;
extern const std::span<const Option> kOptions;

bool IsCommand(const std::string& c);
// The whole --help text: the head, the option table's lines, the tail.
std::string UsageText();
// Options may stand anywhere; the first other word is the command, the rest its arguments.
// Without `global` (a line of the shell) only the per-line options are allowed.
bool ParseArguments(const std::vector<std::string>& args, CommandLine& line, GlobalOptions* global,
                    std::string& error);

}  // namespace qelmtp
