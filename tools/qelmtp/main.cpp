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

// The usage text before the option table (kOptions gives the lines between).
const char kUsageHead[] =
    "usage: qelmtp [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands (OBJECT, PARENT: a path such as \"/Internal storage/DCIM\", or an object ID):\n"
    "  devices                          list the attached devices\n"
    "  ls [OBJECT]                      list an object's children (default: the device object; ls / lists\n"
    "                                   the storages, whose names start every path)\n"
    "  tree [OBJECT]                    list an object's children and theirs, level after level\n"
    "  get OBJECT LOCAL-PATH            download an object into a local file, an existing directory (for\n"
    "                                   an object named by its path) or - (standard output)\n"
    "  get -r FOLDER LOCAL-DIR          download a folder and everything under it into LOCAL-DIR/NAME\n"
    "                                   (LOCAL-DIR is made when its parent exists)\n"
    "  put PARENT LOCAL-PATH [NAME]     upload a local file under PARENT, named NAME or as the file\n"
    "  put -r PARENT LOCAL-DIR          upload a directory and everything under it into PARENT\n"
    "  mkdir PARENT NAME                create a folder\n"
    "  rename OBJECT NAME               rename an object\n"
    "  rm OBJECT                        delete an object (a folder only when it is empty)\n"
    "  shell                            read commands from standard input, one per line, all on one\n"
    "                                   open device; @new stands for the last object put or mkdir made;\n"
    "                                   cd PATH and pwd for a current folder\n"
    "\n"
    "A path names objects by their listed names from the device object down; a name that two\n"
    "siblings share is refused with their IDs. id:ID takes an argument as an ID even when it\n"
    "starts with /.\n"
    "\n"
    "Options, before or after the command (-- ends them, for an ID that starts with -):\n";

// The text after the option table.
const char kUsageTail[] =
    "Patterns (--include, --exclude) are matched against an entry's path below the copied folder\n"
    "(\"Camera/IMG_1.jpg\"): * and ? within one level, ** across levels (**/ also none), [abc] [a-z]\n"
    "[!a] a class, \\ takes the next character as it is; letter case counts. The first pattern that\n"
    "matches decides, an entry that none matches is copied, a pattern ending in / matches folders only.\n"
    "\n"
    "JSON keys: devices {pnp_id, friendly_name, manufacturer, description}; ls, tree {id, is_folder,\n"
    "name, parent_id, persistent_id, content_type, format, size}, tree also path; mkdir, rename, rm\n"
    "{id, name, parent_id} (id null when the listing cannot tell); get, put {dry_run, copied, replaced,\n"
    "skipped, folders, failed, left_out, warnings: [{path, id, reason}], size_mismatch, recovered,\n"
    "bytes, seconds, interrupted} (path below the copied folder, id null for a local entry); a dry\n"
    "run first prints {action, path, id, size} per file (copy, replace, skip, exists, recover). A command that fails ends with {error, hresult}\n"
    "(hresult unsigned, or null), on standard error for get OBJECT -.\n"
    "\n"
    "Without --scenario or --folder the simulated platform shows its built-in demo device, whose one\n"
    "storage is \"Internal storage\". Edits on the demo device and on a scenario's devices\n"
    "last only as long as the process (a shell session keeps them for its lines); a device made with\n"
    "--folder edits that directory on disk.\n"
    "A download is written into a private folder of the run (.qelmtp-tmp-XXXXXXXXXXXX beside the\n"
    "target) and moved into place only when the device sent every byte it announced; it replaces\n"
    "nothing, or with --overwrite a regular file only. A replace on the device keeps the old object\n"
    "(renamed aside to NAME.qelmtp-N.old) until the new one (NAME.qelmtp-N.part) holds NAME; the next\n"
    "put into that folder finishes or undoes one that was stopped.\n"
    "Names the destination cannot hold (empty, . or .., holding / or NUL, too long, a lone surrogate;\n"
    "on Windows also what Windows refuses; toward the device a \\ or /) are left out and named.\n"
    "Transfers draw a progress display when stderr is a terminal; Ctrl-C stops a running transfer.\n"
    "\n"
    "Examples (on the demo device):\n"
    "  qelmtp ls /\n"
    "  qelmtp tree \"/Internal storage\"\n"
    "  qelmtp get \"/Internal storage/DCIM/Camera/IMG_20240512_101530.jpg\" .\n"
    "  qelmtp get -r --skip-existing \"/Internal storage/DCIM\" backup/\n"
    "  qelmtp get -r -n --exclude \"Camera/IMG_202405*\" \"/Internal storage/DCIM\" backup/\n"
    "  qelmtp put -r --exclude \"*.tmp\" \"/Internal storage\" Music/\n"
    "  qelmtp --json mkdir \"/Internal storage\" Trips\n"
    "\n"
    "Exit status: 0 done (every entry copied or skipped, size warnings included), 1 something failed,\n"
    "2 usage error, 3 nothing failed but names the destination cannot hold were left out, 130\n"
    "interrupted by Ctrl-C.\n";

const char kShellHelp[] =
    "commands: devices, ls [OBJECT], tree [OBJECT], get [-r] OBJECT PATH, put [-r] PARENT PATH [NAME],\n"
    "          mkdir PARENT NAME, rename OBJECT NAME, rm OBJECT, cd [PATH], pwd, help, exit;\n"
    "          options --tsv, --json, --depth N, -r, -n, --include P, --exclude P, --skip-existing,\n"
    "          --size-only, --overwrite per line.\n"
    "Quote arguments with ' or \"; @new is the ID the last put or mkdir created; ., .., ./NAME and\n"
    "../NAME are paths from the current folder. Ctrl-C stops a running command; at the prompt it ends\n"
    "the shell.\n";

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
    {"--device", nullptr, true, false, false,
     "  --device N|PNP-ID   the device to open: N as `qelmtp devices` numbers them, or a PnP ID\n"
     "                      (default: the first)\n",
     [](const S& v, L&, G& g, S&) { g.device = v; return true; }},
    {"--tsv", nullptr, false, true, false,
     "  --tsv               print the list lines as the library wrote them, TAB-separated\n",
     [](const S&, L& l, G&, S&) { return l.tsv = true; }},
    {"--json", nullptr, false, true, false, "  --json              one JSON object per line, for scripts (keys below)\n",
     [](const S&, L& l, G&, S&) { return l.json = true; }},
    {"--depth", nullptr, true, true, false, "  --depth N           levels that tree lists at most (default 64)\n",
     [](const S& v, L& l, G&, S& error) {
         unsigned long long number = 0;
         if (!ParseUnsigned(v, 100000, number) || number == 0) {
             error = "--depth needs a number from 1 to 100000";
             return false;
         }
         l.depth = static_cast<unsigned>(number);
         return true;
     }},
    {"--recursive", "-r", false, true, false, "  -r, --recursive     get and put: a folder and everything under it\n",
     [](const S&, L& l, G&, S&) { return l.recursive = true; }},
    {"--dry-run", "-n", false, true, false,
     "  -n, --dry-run       get -r and put -r: list the plan and what it would do (copy, replace, skip,\n"
     "                      leave out, recover), with its counts and bytes; nothing is written\n",
     [](const S&, L& l, G&, S&) { return l.dryRun = true; }},
    {"--include", nullptr, true, true, false,
     "  --include PATTERN   get -r and put -r: copy the entries PATTERN matches (repeatable)\n",
     [](const S& v, L& l, G&, S& error) { return Filter(v, true, l, error); }},
    {"--exclude", nullptr, true, true, false,
     "  --exclude PATTERN   get -r and put -r: leave out the entries PATTERN matches (repeatable); a\n"
     "                      folder excluded is not listed\n",
     [](const S& v, L& l, G&, S& error) { return Filter(v, false, l, error); }},
    {"--skip-existing", nullptr, false, true, false,
     "  --skip-existing     get and put: leave a file that exists on the other side with the same size\n"
     "                      (get: and the same modification time, to the second, where the device\n"
     "                      gives one)\n",
     [](const S&, L& l, G&, S&) { return l.skipExisting = true; }},
    {"--size-only", nullptr, false, true, false, "  --size-only         get --skip-existing: compare the size alone\n",
     [](const S&, L& l, G&, S&) { return l.sizeOnly = true; }},
    {"--overwrite", nullptr, false, true, false,
     "  --overwrite         get and put: replace a file that exists (only once the new one is whole)\n",
     [](const S&, L& l, G&, S&) { return l.overwrite = true; }},
    {"--scenario", nullptr, true, false, false, "  --scenario FILE     simulated platform: the devices of a scenario file\n",
     [](const S& v, L&, G& g, S&) { g.scenario = v; return true; }},
    {"--folder", nullptr, true, false, false,
     "  --folder DIR        simulated platform: a local directory shown as a device (repeatable); its one\n"
     "                      storage is named after the directory (--folder ~/phone: /phone)\n",
     [](const S& v, L&, G& g, S&) { g.folders.push_back(v); return true; }},
    {"--help", "-h", false, false, false, "  -h, --help          this text\n",
     [](const S&, L&, G& g, S&) { return g.help = true; }},
    {"--version", nullptr, false, false, false, "  --version           the host's version\n",
     [](const S&, L&, G& g, S&) { return g.version = true; }},
    // A pause in every device-stream Read and Write, so that a transfer lasts long enough to interrupt.
    {"--stream-delay", nullptr, true, false, true,
     "  --stream-delay US   a pause of US microseconds in every device-stream read and write\n",
     [](const S& v, L&, G& g, S& error) { return Microseconds(v, "--stream-delay", g.haveStreamDelay, g.streamDelay, error); }},
    // A pause in every round trip, as a USB request takes.
    {"--call-delay", nullptr, true, false, true,
     "  --call-delay US     a pause of US microseconds in every round trip to the device\n",
     [](const S& v, L&, G& g, S& error) { return Microseconds(v, "--call-delay", g.haveCallDelay, g.callDelay, error); }},
    // Stream bytes at a phone's speed (a USB 2 phone moves some 30 MB/s).
    {"--bandwidth", nullptr, true, false, true,
     "  --bandwidth BYTES-PER-S  device-stream bytes take the time of that bandwidth\n",
     [](const S& v, L&, G& g, S& error) {
         unsigned long long number = 0;
         if (!ParseUnsigned(v, UINT64_MAX, number) || number == 0) {
             error = "--bandwidth needs a number of bytes per second";
             return false;
         }
         g.haveBandwidth = true;
         g.bandwidth = number;
         return true;
     }},
    {"--call-log", nullptr, true, false, true,
     "  --call-log FILE     the simulated platform's call log, written to FILE when the command ends\n",
     [](const S& v, L&, G& g, S& error) { return FileName(v, "--call-log", g.callLog, error); }},
    {"--counters", nullptr, true, false, true,
     "  --counters FILE     the cost model's charge (roundTrips, deviceMicroseconds), as JSON in FILE\n"
     "                      when the command ends\n",
     [](const S& v, L&, G& g, S& error) { return FileName(v, "--counters", g.counters, error); }},
};

const Option* FindOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name || (o.shortName != nullptr && name == o.shortName)) return &o;
    return nullptr;
}

// The whole --help text: the head, the option table's lines, the tail.
std::string UsageText() {
    std::string text = kUsageHead;
    for (bool testing : {false, true}) {
        if (testing) text += "\nTesting options (simulated platform only):\n";
        for (const Option& o : kOptions)
            if (o.testing == testing) text += o.help;
    }
    return text + "\n" + kUsageTail;
}

// Options may stand anywhere; the first other word is the command, the rest its arguments.
// Without `global` (a line of the shell) only the per-line options are allowed.
bool ParseArguments(const std::vector<std::string>& args, CommandLine& line, GlobalOptions* global,
                    std::string& error) {
    bool optionsEnded = false;
    bool haveCommand = false;
    GlobalOptions unused;  // a shell line's options never reach it
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!haveCommand) {
                line.command = arg;
                haveCommand = true;
            } else {
                line.args.push_back(arg);
            }
            continue;
        }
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
        if (!option->apply(value, line, global != nullptr ? *global : unused, error)) return false;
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

extern "C" void OnEditedLine(char* text) {
    g_editDone = true;
    if (text == nullptr) {
        g_editEnded = true;
        return;
    }
    *g_editedLine = text;
    if (*text != '\0') add_history(text);
    std::free(text);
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

int RunShell(Session& session, const CommandLine& defaults) {
    if (!defaults.args.empty()) {
        Err(msg::kUsageShell);
        return kExitUsage;
    }
    const bool interactive = StdinIsTerminal();
#if defined(QELMTP_HAVE_EDITLINE)
    // Editing needs the terminal on both sides; with stdout redirected the plain prompt stays.
    const bool editing = interactive && isatty(STDOUT_FILENO) != 0;
#endif
    bool failed = false, leftOut = false;
    std::string text;
    for (;;) {
#if defined(QELMTP_HAVE_EDITLINE)
        if (editing) {
            if (!ReadEditedLine("qelmtp> ", text)) break;
        } else
#endif
        {
            if (interactive) {
                Out("qelmtp> ");
                std::fflush(stdout);
            }
            if (!ReadLine(text)) break;
        }
        if (!interactive) Out("qelmtp> " + text + "\n");  // a transcript of the session
        std::vector<std::string> words;
        std::string error;
        if (!Tokenize(text, words, error)) {
            Err(msg::kTool + error + "\n");
            failed = true;
            continue;
        }
        if (words.empty()) continue;
        if (words[0] == "exit" || words[0] == "quit") break;
        if (words[0] == "help") {
            Out(kShellHelp);
            continue;
        }
        bool unknownNew = false;
        for (std::string& w : words)
            if (w == "@new") {
                if (session.LastCreated().empty()) unknownNew = true;
                w = session.LastCreated();
            }
        if (unknownNew) {
            Err(msg::kNoNewId);
            failed = true;
            continue;
        }
        CommandLine line;
        line.tsv = defaults.tsv;
        line.depth = defaults.depth;
        if (!ParseArguments(words, line, nullptr, error)) {
            Err(msg::kTool + error + "\n");
            failed = true;
            continue;
        }
        if (line.command == "shell") {
            Err(msg::kInShell);
            failed = true;
            continue;
        }
        const int rc = line.command == "cd"    ? session.ChangeFolder(line)
                       : line.command == "pwd" ? session.PrintFolder(line)
                                               : session.Run(line);
        std::fflush(stdout);
        // Ctrl-C stopped that command; the shell goes on, ready for the next Ctrl-C.
        if (rc == kExitInterrupted || g_interrupted) {
            g_interrupted = 0;
            InstallInterruptHandler(nullptr);
        }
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
    const File f = OpenFile(PathFromUtf8(path), "wb");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() && std::fflush(f.get()) == 0;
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

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(Utf16ToWtf8(wide[i]));
    if (wide != nullptr) LocalFree(wide);
    SetConsoleOutputCP(CP_UTF8);
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

int Main(int argc, char** argv) {
    CommandLine line;
    GlobalOptions global;
    std::string error;
    const std::vector<std::string> args = Arguments(argc, argv);
    if (!ParseArguments(args, line, &global, error)) {
        Err(msg::kTool + error + msg::kOptionsListed);
        if (std::find(args.begin(), args.end(), "--json") != args.end()) Out(ErrorJson(error, false, 0) + "\n");
        return kExitUsage;
    }
    if (global.help) {
        Out(UsageText());
        return kExitOk;
    }
    if (global.version) {
        Out("qelmtp " QELMTP_VERSION "\n");
        return kExitOk;
    }
    if (line.command.empty()) {
        Err(UsageText());
        return kExitUsage;
    }
    if (!IsCommand(line.command)) {
        Err(msg::kUnknownCommand + Visible(line.command) + msg::kUnknownCommandEnd);
        return kExitUsage;
    }

    // A failure before any command runs: under --json its object too.
    const auto failedEarly = [&] {
        if (line.json) Out(ErrorJson(LastFailure().text, LastFailure().haveHresult, LastFailure().hresult) + "\n");
        return kExitError;
    };
    Api api;
    SimApi sim;
    if (!LoadApi(api, sim, error)) {
        ReportFailure(error);
        return failedEarly();
    }
    if (!PrepareSource(sim, global)) return failedEarly();
    InstallInterruptHandler(api.Abort);

    const std::int32_t init = api.Initialize();
    if (init < 0) {
        ReportFailure(msg::kInitializeFailed + HexResult(init) + ")", true, init);
        return failedEarly();
    }
    int rc = kExitOk;
    {
        Session session(api, global.device);
        rc = line.command == "shell" ? RunShell(session, line) : session.Run(line);
    }
    // The device goes before COM does.
    api.CloseDevice();
    api.Finalize();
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

}  // namespace
}  // namespace qelmtp

int main(int argc, char** argv) { return qelmtp::Main(argc, argv); }
