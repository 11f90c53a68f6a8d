// qelmtp: the command-line host. It loads the library at run time, exactly as a third-party
// host does, and follows the calling order: QelMtp_Initialize; for every operation
// QelMtp_ClearStatus, the operation, QelMtp_GetStatus; QelMtp_CloseDevice and QelMtp_Finalize
// at the end.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "account.h"
#include "api.h"
#include "filter.h"
#include "errors.h"
#include "host_platform.h"
#include "messages.h"
#include "session.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(QELMTP_HAVE_EDITLINE)
#include <editline/readline.h>
#endif
#endif

// The project's version, given by the build (CMake's PROJECT_VERSION).
#ifndef QELMTP_VERSION
#error "QELMTP_VERSION is given by the build"
#endif

namespace qelmtp {
namespace {

namespace fs = std::filesystem;

const char* const kCommands[] = {"devices", "ls", "tree", "get", "put", "mkdir", "rename", "rm", "shell"};
// cd and pwd belong to the shell: a command line has no current folder to keep.

struct GlobalOptions {
    std::string device, scenario;
    std::vector<std::string> folders;
    bool haveStreamDelay = false, haveCallDelay = false, haveBandwidth = false;
    std::uint32_t streamDelay = 0, callDelay = 0;
    std::uint64_t bandwidth = 0;
    std::string callLog, counters;
    bool help = false, version = false;
};

bool IsCommand(const std::string& c) {
    for (const char* known : kCommands)
        if (c == known) return true;
    return false;
}

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
    if (text.empty() || text.size() > 19) return false;
    unsigned long long v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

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

// A number of microseconds for a testing delay.
bool Microseconds(const std::string& value, const char* option, bool& have, std::uint32_t& out, std::string& error) {
    unsigned long long number = 0;
    if (!ParseUnsigned(value, UINT32_MAX, number)) {
        error = std::string(option) + msg::kNeedsMicroseconds;
        return false;
    }
    have = true;
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool FileName(const std::string& value, const char* option, std::string& out, std::string& error) {
    if (value.empty()) {
        error = std::string(option) + msg::kNeedsFileName;
        return false;
    }
    out = value;
    return true;
}

bool Filter(const std::string& value, bool include, CommandLine& line, std::string& error) {
    const std::string problem = PatternProblem(value);
    if (!problem.empty()) {
        error = std::string(include ? msg::kIncludeOption : msg::kExcludeOption) + Visible(value) + ": " + problem;
        return false;
    }
    line.filters.push_back({include, value});
    return true;
}

using L = CommandLine;
using G = GlobalOptions;
using S = std::string;

// Every option, in the order --help lists them.
const Option kOptions[] = {
    {"--device", nullptr, true, false, false, msg::kHelpDevice,
     [](const S& v, L&, G& g, S&) { g.device = v; return true; }},
    {"--tsv", nullptr, false, true, false, msg::kHelpTsv,
     [](const S&, L& l, G&, S&) { return l.tsv = true; }},
    {"--json", nullptr, false, true, false, msg::kHelpJson,
     [](const S&, L& l, G&, S&) { return l.json = true; }},
    {"--depth", nullptr, true, true, false, msg::kHelpDepth,
     [](const S& v, L& l, G&, S& error) {
         unsigned long long number = 0;
         if (!ParseUnsigned(v, 100000, number) || number == 0) {
             error = msg::kDepthNumber;
             return false;
         }
         l.depth = static_cast<unsigned>(number);
         return true;
     }},
    {"--recursive", "-r", false, true, false, msg::kHelpRecursive,
     [](const S&, L& l, G&, S&) { return l.recursive = true; }},
    {"--dry-run", "-n", false, true, false, msg::kHelpDryRun,
     [](const S&, L& l, G&, S&) { return l.dryRun = true; }},
    {"--include", nullptr, true, true, false, msg::kHelpInclude,
     [](const S& v, L& l, G&, S& error) { return Filter(v, true, l, error); }},
    {"--exclude", nullptr, true, true, false, msg::kHelpExclude,
     [](const S& v, L& l, G&, S& error) { return Filter(v, false, l, error); }},
    {"--skip-existing", nullptr, false, true, false, msg::kHelpSkipExisting,
     [](const S&, L& l, G&, S&) { return l.skipExisting = true; }},
    {"--size-only", nullptr, false, true, false, msg::kHelpSizeOnly,
     [](const S&, L& l, G&, S&) { return l.sizeOnly = true; }},
    {"--overwrite", nullptr, false, true, false, msg::kHelpOverwrite,
     [](const S&, L& l, G&, S&) { return l.overwrite = true; }},
    {"--scenario", nullptr, true, false, false, msg::kHelpScenario,
     [](const S& v, L&, G& g, S&) { g.scenario = v; return true; }},
    {"--folder", nullptr, true, false, false, msg::kHelpFolder,
     [](const S& v, L&, G& g, S&) { g.folders.push_back(v); return true; }},
    {"--help", "-h", false, false, false, msg::kHelpHelp,
     [](const S&, L&, G& g, S&) { return g.help = true; }},
    {"--version", nullptr, false, false, false, msg::kHelpVersion,
     [](const S&, L&, G& g, S&) { return g.version = true; }},
    // A pause in every device-stream Read and Write, so that a transfer lasts long enough to interrupt.
    {"--stream-delay", nullptr, true, false, true, msg::kHelpStreamDelay,
     [](const S& v, L&, G& g, S& error) { return Microseconds(v, "--stream-delay", g.haveStreamDelay, g.streamDelay, error); }},
    // A pause in every round trip, as a USB request takes.
    {"--call-delay", nullptr, true, false, true, msg::kHelpCallDelay,
     [](const S& v, L&, G& g, S& error) { return Microseconds(v, "--call-delay", g.haveCallDelay, g.callDelay, error); }},
    // Stream bytes at a phone's speed (a USB 2 phone moves some 30 MB/s).
    {"--bandwidth", nullptr, true, false, true, msg::kHelpBandwidth,
     [](const S& v, L&, G& g, S& error) {
         unsigned long long number = 0;
         if (!ParseUnsigned(v, UINT64_MAX, number) || number == 0) {
             error = msg::kBandwidthNumber;
             return false;
         }
         g.haveBandwidth = true;
         g.bandwidth = number;
         return true;
     }},
    {"--call-log", nullptr, true, false, true, msg::kHelpCallLog,
     [](const S& v, L&, G& g, S& error) { return FileName(v, "--call-log", g.callLog, error); }},
    {"--counters", nullptr, true, false, true, msg::kHelpCounters,
     [](const S& v, L&, G& g, S& error) { return FileName(v, "--counters", g.counters, error); }},
};

const Option* FindOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name || (o.shortName != nullptr && name == o.shortName)) return &o;
    return nullptr;
}

// The whole --help text: the head, the option table's lines, the tail.
std::string UsageText() {
    std::string text = msg::kUsageHead;
    for (bool testing : {false, true}) {
        if (testing) text += msg::kTestingOptions;
        for (const Option& o : kOptions)
            if (o.testing == testing) text += o.help;
    }
    return text + "\n" + msg::kUsageTail;
}

// The option at args[i] (its value the next word, or after = for a long option), applied; `i`
// moves past the value. Without `global` (a line of the shell) only the per-line options are allowed.
bool ApplyOption(const std::vector<std::string>& args, std::size_t& i, CommandLine& line, GlobalOptions* global,
                 std::string& error) {
    const std::string& arg = args[i];
    std::string name = arg, value;
    bool inlineValue = false;
    const std::size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
    }
    const Option* option = FindOption(name);
    if (option == nullptr) {
        error = msg::kUnknownOption + name;
        return false;
    }
    if (option->takesValue && !inlineValue) {
        if (i + 1 >= args.size()) {
            error = name + msg::kNeedsValue;
            return false;
        }
        value = args[++i];
    } else if (!option->takesValue && inlineValue) {
        error = name + msg::kTakesNoValue;
        return false;
    }
    if (!option->perLine && global == nullptr) {
        error = name + msg::kNotShellOption;
        return false;
    }
    GlobalOptions unused;  // a shell line's options never reach it
    return option->apply(value, line, global != nullptr ? *global : unused, error);
}

// Options may stand anywhere; the first other word is the command, the rest its arguments.
bool ParseArguments(const std::vector<std::string>& args, CommandLine& line, GlobalOptions* global,
                    std::string& error) {
    bool optionsEnded = false;
    bool haveCommand = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (haveCommand) line.args.push_back(arg);
            else line.command = arg;
            haveCommand = true;
        } else if (!ApplyOption(args, i, line, global, error)) {
            return false;
        }
    }
    return true;
}

// Words of a shell line: blanks separate, '...' is literal, "..." takes \" and \\, a backslash
// outside quotes takes the next character, # starts a comment.
bool Tokenize(const std::string& text, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) {
                error = msg::kUnclosedSingle;
                return false;
            }
            word += text.substr(i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\')) ++j;
                word += text[j];
            }
            if (j >= text.size()) {
                error = msg::kUnclosedDouble;
                return false;
            }
            i = j;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

#if defined(_WIN32)
bool ReadLine(std::string& out) {
    out.clear();
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        out += buffer;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
            return true;
        }
    }
    return !out.empty() && !g_interrupted;
}
#else
// One line of standard input. It waits with poll() and looks at the Ctrl-C flag between
// waits, so an interrupt ends the session even where the blocking read would be restarted.
bool ReadLine(std::string& out) {
    static std::string pending;
    static bool ended = false;
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            out = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return !g_interrupted;
        }
        if (g_interrupted) return false;
        if (ended) {
            out = pending;
            pending.clear();
            return !out.empty();
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 200);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ended = true;
        else pending.append(buffer, static_cast<std::size_t>(n));
    }
}
#endif

#if defined(QELMTP_HAVE_EDITLINE)
// Line editing and history at a terminal, through the library's callback interface so that the
// wait is ours: poll() with a look at the Ctrl-C flag between waits, as ReadLine does.
std::string* g_editedLine = nullptr;
bool g_editDone = false, g_editEnded = false;

// A line the editing library allocated and handed over.
struct EditedTextTraits {
    using Native = char*;
    static Native None() { return nullptr; }
    static bool Close(Native text) {
        std::free(text);
        return true;
    }
};

extern "C" void OnEditedLine(char* text) {
    const Unique<EditedTextTraits> held(text);
    g_editDone = true;
    if (!held.ok()) {
        g_editEnded = true;
        return;
    }
    *g_editedLine = text;
    if (*text != '\0') add_history(text);
}

// Tab completion of the word at the cursor: the shell's commands and the options a line may give,
// from the same table the parser reads.
extern "C" char* CompletionWord(const char* text, int state) {
    static std::vector<std::string> words;
    static std::size_t next = 0;
    if (state == 0) {
        words.assign(std::begin(kCommands), std::end(kCommands));
        words.insert(words.end(), {"cd", "pwd", "help", "exit"});
        for (const Option& o : kOptions) {
            if (!o.perLine) continue;
            words.push_back(o.name);
            if (o.shortName != nullptr) words.push_back(o.shortName);
        }
        next = 0;
    }
    const std::size_t length = std::strlen(text);
    while (next < words.size()) {
        const std::string& word = words[next++];
        if (word.compare(0, length, text) == 0 && word != "shell") return strdup(word.c_str());
    }
    return nullptr;
}

extern "C" char** CompleteWord(const char* text, int, int) {
    rl_attempted_completion_over = 1;  // no file names: the arguments are the device's
    return rl_completion_matches(text, CompletionWord);
}

bool ReadEditedLine(const char* prompt, std::string& out) {
    g_editedLine = &out;
    g_editDone = g_editEnded = false;
    rl_catch_signals = 0;  // our handler sees Ctrl-C
    rl_attempted_completion_function = CompleteWord;
    rl_callback_handler_install(prompt, OnEditedLine);
    while (!g_editDone && !g_interrupted) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) rl_callback_read_char();
    }
    rl_callback_handler_remove();
    if (!g_editDone || g_editEnded) Out("\n");
    return g_editDone && !g_editEnded && !g_interrupted;
}
#endif

// The next line of standard input: edited at a terminal that has editing, else with the plain
// prompt at a terminal and without one from a file or a pipe.
bool NextShellLine(bool interactive, bool editing, std::string& text) {
#if defined(QELMTP_HAVE_EDITLINE)
    if (editing) return ReadEditedLine(msg::kPrompt, text);
#else
    (void)editing;
#endif
    if (interactive) {
        Out(msg::kPrompt);
        std::fflush(stdout);
    }
    return ReadLine(text);
}

// @new in a line's words: the ID that the last put or mkdir created; false when there is none.
bool ReplaceNew(const Session& session, std::vector<std::string>& words) {
    bool known = true;
    for (std::string& w : words)
        if (w == "@new") {
            if (session.LastCreated().empty()) known = false;
            w = session.LastCreated();
        }
    return known;
}

// One line of the shell, its exit code in `rc`; false for the line that ends the shell.
bool RunShellLine(Session& session, const CommandLine& defaults, const std::string& text, int& rc) {
    rc = kExitError;
    std::vector<std::string> words;
    std::string error;
    if (!Tokenize(text, words, error)) {
        Err(msg::kTool + error + "\n");
        return true;
    }
    rc = kExitOk;
    if (words.empty()) return true;
    if (words[0] == "exit" || words[0] == "quit") return false;
    if (words[0] == "help") {
        Out(msg::kShellHelp);
        return true;
    }
    rc = kExitError;
    if (!ReplaceNew(session, words)) {
        Err(msg::kNoNewId);
        return true;
    }
    CommandLine line;
    line.tsv = defaults.tsv;
    line.depth = defaults.depth;
    if (!ParseArguments(words, line, nullptr, error)) {
        Err(msg::kTool + error + "\n");
        return true;
    }
    if (line.command == "shell") {
        Err(msg::kInShell);
        return true;
    }
    rc = line.command == "cd"    ? session.ChangeFolder(line)
         : line.command == "pwd" ? session.PrintFolder(line)
                                 : session.Run(line);
    std::fflush(stdout);
    // Ctrl-C stopped that command; the shell goes on, ready for the next Ctrl-C.
    if (rc == kExitInterrupted || g_interrupted) {
        g_interrupted = 0;
        InstallInterruptHandler(nullptr);
    }
    return true;
}

int RunShell(Session& session, const CommandLine& defaults) {
    if (!defaults.args.empty()) {
        Err(msg::kUsageShell);
        return kExitUsage;
    }
    const bool interactive = StdinIsTerminal();
#if defined(QELMTP_HAVE_EDITLINE)
    // Editing needs the terminal on both sides; with stdout redirected the plain prompt stays.
    const bool editing = interactive && isatty(STDOUT_FILENO) != 0;
#else
    const bool editing = false;
#endif
    bool failed = false, leftOut = false;
    std::string text;
    int rc = kExitOk;
    while (NextShellLine(interactive, editing, text)) {
        if (!interactive) Out(msg::kPrompt + text + "\n");  // a transcript of the session
        if (!RunShellLine(session, defaults, text, rc)) break;
        if (rc == kExitLeftOut) leftOut = true;
        else if (rc != kExitOk) failed = true;
    }
    if (g_interrupted) return kExitInterrupted;
    return failed ? kExitError : leftOut ? kExitLeftOut : kExitOk;
}

// Chooses what the simulated platform shows: the demo device, a scenario, folders.
bool PrepareSource(const SimApi& sim, const GlobalOptions& g) {
    if (!sim.present) {
        if (!g.scenario.empty() || !g.folders.empty() || g.haveStreamDelay || g.haveCallDelay || g.haveBandwidth ||
            !g.callLog.empty() || !g.counters.empty()) {
            ReportFailure(msg::kNeedsSimulation);
            return false;
        }
        return true;
    }
    sim.SetCallLog(0);  // a long session would otherwise grow the log without end
    if (!g.scenario.empty()) {
        if (sim.LoadScenarioFile(g.scenario.c_str()) != 0) {
            ReportFailure(msg::kCannotLoadScenario + Visible(g.scenario) + ": " + Visible(sim.LastError()));
            return false;
        }
    } else if (g.folders.empty()) {
        if (sim.LoadDemo() != 0) {
            ReportFailure(msg::kCannotLoadDemo + Visible(sim.LastError()));
            return false;
        }
    }
    for (const std::string& folder : g.folders) {
        std::error_code ec;
        fs::path dir = fs::absolute(PathFromUtf8(folder), ec).lexically_normal();
        if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
        if (ec || !fs::is_directory(dir, ec)) {
            ReportFailure(msg::kFolderOption + Visible(folder) + msg::kNotADirectory);
            return false;
        }
        std::string name = dir.filename().string();
        if (name.empty()) name = dir.string();
        const std::string pnpId = "folder:" + dir.string();
        if (sim.AttachFolder(pnpId.c_str(), name.c_str(), dir.string().c_str()) != 0) {
            ReportFailure(msg::kFolderOption + Visible(folder) + ": " + Visible(sim.LastError()));
            return false;
        }
    }
    if (g.haveStreamDelay) sim.SetStreamDelay(g.streamDelay);
    if (g.haveBandwidth) sim.SetDeviceCost(g.haveCallDelay ? g.callDelay : 0, g.bandwidth, 1);
    else if (g.haveCallDelay) sim.SetCallDelay(g.callDelay);
    // The log holds this command's calls only: switched on now, written out when it ends.
    sim.ClearCallLog();
    sim.SetCallLog(g.callLog.empty() ? 0 : 1);
    return true;
}

// A testing aid's file, written whole; false (reported) when it cannot be.
bool WriteTestingFile(const std::string& path, const std::string& text, const char* what) {
    File f = OpenFile(PathFromUtf8(path), "wb");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && f.close();
    if (!ok) ReportFailure(msg::kCannotWriteThe + std::string(what) + msg::kTo + Visible(path));
    return ok;
}

bool WriteCallLog(const SimApi& sim, const std::string& path) {
    const std::size_t needed = sim.GetCallLog(nullptr, 0);
    std::string text(needed, '\0');
    if (needed > 0) sim.GetCallLog(text.data(), needed);
    if (!text.empty()) text.pop_back();  // the terminating NUL
    return WriteTestingFile(path, text, msg::kCallLog);
}

bool WriteCounters(const SimApi& sim, const std::string& path) {
    return WriteTestingFile(path,
                            "{\"roundTrips\":" + std::to_string(sim.GetCounter("roundTrips")) +
                                ",\"deviceMicroseconds\":" + std::to_string(sim.GetCounter("deviceMicroseconds")) + "}\n",
                            msg::kCounters);
}

#if defined(_WIN32)
// What the system allocated for us with LocalAlloc (CommandLineToArgvW's array).
struct LocalMemoryTraits {
    using Native = LPWSTR*;
    static Native None() { return nullptr; }
    static bool Close(Native p) { return LocalFree(p) == nullptr; }
};
#endif

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    const Unique<LocalMemoryTraits> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    for (int i = 1; wide.ok() && i < count; ++i) args.push_back(Utf16ToWtf8(wide.get()[i]));
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

// Whether the command line ends the run before any library call (an error in it, --help,
// --version, no command or an unknown one), with the exit code in `rc`.
bool EndsBeforeCommand(const std::vector<std::string>& args, CommandLine& line, GlobalOptions& global, int& rc) {
    std::string error;
    rc = kExitUsage;
    if (!ParseArguments(args, line, &global, error)) {
        Err(msg::kTool + error + msg::kOptionsListed);
        if (std::find(args.begin(), args.end(), "--json") != args.end()) Out(ErrorJson(error, false, 0) + "\n");
        return true;
    }
    if (global.help || global.version) {
        Out(global.help ? UsageText() : msg::kVersion + std::string(QELMTP_VERSION) + "\n");
        rc = kExitOk;
        return true;
    }
    if (line.command.empty()) {
        Err(UsageText());
        return true;
    }
    if (!IsCommand(line.command)) {
        Err(msg::kUnknownCommand + Visible(line.command) + msg::kUnknownCommandEnd);
        return true;
    }
    return false;
}

// The command on an initialised library, its exit code in `rc`, and the library's end: the
// device goes before COM does. False (reported) when the library does not start.
bool RunCommand(const Api& api, const CommandLine& line, const GlobalOptions& global, int& rc) {
    const std::int32_t init = api.Initialize();
    if (init < 0) {
        ReportFailure(msg::kInitializeFailed + HexResult(init) + ")", true, init);
        return false;
    }
    {
        Session session(api, global.device);
        rc = line.command == "shell" ? RunShell(session, line) : session.Run(line);
    }
    api.CloseDevice();
    api.Finalize();
    return true;
}

// What follows the command: the testing aids' files, the check of standard output, the note of a
// Ctrl-C that the command did not report.
int Finish(const SimApi& sim, const GlobalOptions& global, int rc) {
    if (!global.callLog.empty() && !WriteCallLog(sim, global.callLog) && rc == kExitOk) rc = kExitError;
    if (!global.counters.empty() && !WriteCounters(sim, global.counters) && rc == kExitOk) rc = kExitError;
    // A full disk or a closed pipe behind stdout is a failure of the command.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && rc == kExitOk) {
        ReportFailure(msg::kCannotWriteStdout);
        rc = kExitError;
    }
    if (g_interrupted && rc != kExitInterrupted) {
        Err(msg::kInterruptedLine);
        rc = kExitInterrupted;
    }
    return rc;
}

int Main(int argc, char** argv) {
    CommandLine line;
    GlobalOptions global;
    int rc = kExitOk;
    if (EndsBeforeCommand(Arguments(argc, argv), line, global, rc)) return rc;
    // A failure before any command runs: under --json its object too.
    const auto failedEarly = [&] {
        if (line.json) Out(ErrorJson(LastFailure().text, LastFailure().haveHresult, LastFailure().hresult) + "\n");
        return kExitError;
    };
    Api api;
    SimApi sim;
    std::string error;
    if (!LoadApi(api, sim, error)) {
        ReportFailure(error);
        return failedEarly();
    }
    if (!PrepareSource(sim, global)) return failedEarly();
    const InterruptAbort abort(api.Abort);
    if (!RunCommand(api, line, global, rc)) return failedEarly();
    return Finish(sim, global, rc);
}

}  // namespace
}  // namespace qelmtp

int main(int argc, char** argv) { return qelmtp::Main(argc, argv); }
