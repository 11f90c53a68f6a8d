#include "shell.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host_platform.h"
#include "messages.h"
#include "options.h"

#if !defined(_WIN32)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(QELMTP_HAVE_EDITLINE)
#include <editline/readline.h>
#endif
#endif

namespace qelmtp {
namespace {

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

}  // namespace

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

}  // namespace qelmtp
