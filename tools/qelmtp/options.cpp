/*
 * Turns a list of words into a CommandLine and, for the program's own command line, GlobalOptions.
 * ParseArguments walks the words once and hands each option to ApplyOption, which finds its table
 * entry, takes its value and calls the entry's function to check and store it. The first option
 * that fails ends the parse with its reason in `error`; what earlier words set stays set, so the
 * results count only when ParseArguments returns true. UsageText walks the same table, so an entry
 * added there is parsed and listed without further code.
 */
#include "options.h"

#include "filter.h"
#include "messages.h"
#include "text.h"

namespace qelmtp {
namespace {

const char* const kCommandNames[] = {"devices", "ls", "tree", "get", "put", "mkdir", "rename", "rm", "shell"};
// cd and pwd belong to the shell: a command line has no current folder to keep.

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
    // Nineteen digits make at most 9999999999999999999, which is below 2^64 - 1, so the
    // multiplication below cannot wrap. Leading zeros count as digits too, and a number of twenty
    // digits is refused even where it would fit.
    if (text.empty() || text.size() > 19) return false;
    unsigned long long v = 0;
    for (char ch : text) {
        // Digits only: a sign, a space or a unit such as "5k" fails the whole text.
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (v > max) return false;
    // Written only on success, so a caller's value survives a refused text.
    value = v;
    return true;
}

// A number of microseconds for a testing delay.
bool Microseconds(const std::string& value, const char* option, bool& have, std::uint32_t& out, std::string& error) {
    unsigned long long number = 0;
    // The UINT32_MAX limit is what keeps the cast below from losing bits.
    if (!ParseUnsigned(value, UINT32_MAX, number)) {
        error = std::string(option) + msg::kNeedsMicroseconds;
        return false;
    }
    // A flag of its own, because 0 is a value one can give: "--call-delay 0" is told apart from no
    // option at all.
    have = true;
    out = static_cast<std::uint32_t>(number);
    return true;
}

// A file name is kept as given and not opened here; only an empty one, as "--counters=" gives, is
// refused.
bool FileName(const std::string& value, const char* option, std::string& out, std::string& error) {
    if (value.empty()) {
        error = std::string(option) + msg::kNeedsFileName;
        return false;
    }
    out = value;
    return true;
}

// Includes and excludes go into one list, so their order on the line is kept across both options.
// A pattern is checked before it is added; a refused one leaves the list as it was.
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
const Option kOptionTable[] = {
    {"--device", nullptr, true, false, false, msg::kHelpDevice,
     [](const S& v, L&, G& g, S&) { g.device = v; return true; }},
    {"--tsv", nullptr, false, true, false, msg::kHelpTsv,
     [](const S&, L& l, G&, S&) { return l.tsv = true; }},
    {"--json", nullptr, false, true, false, msg::kHelpJson,
     [](const S&, L& l, G&, S&) { return l.json = true; }},
    {"--depth", nullptr, true, true, false, msg::kHelpDepth,
     [](const S& v, L& l, G&, S& error) {
         unsigned long long number = 0;
         // Depths run from 1 to 100000. ParseUnsigned comes first, as `number` has a parsed value
         // only when it succeeds.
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
         // The limit excludes nothing here, since nineteen digits always fit; 0 is refused
         // separately.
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

}  // namespace

const std::span<const char* const> kCommands(kCommandNames);
const std::span<const Option> kOptions(kOptionTable);

namespace {

// Names match whole, long or short: there are no abbreviations, and joined short options such as
// "-rn" are not found. The result points into the static table and is nullptr for an unknown name.
const Option* FindOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name || (o.shortName != nullptr && name == o.shortName)) return &o;
    return nullptr;
}

// The option at args[i] (its value the next word, or after = for a long option), applied; `i`
// moves past the value. Without `global` (a line of the shell) only the per-line options are allowed.
bool ApplyOption(const std::vector<std::string>& args, std::size_t& i, CommandLine& line, GlobalOptions* global,
                 std::string& error) {
    const std::string& arg = args[i];
    std::string name = arg, value;
    bool inlineValue = false;
    const std::size_t eq = arg.find('=');
    // Only a long option is split, and at its first =, so "--include=a=b" gives the value "a=b". A
    // word such as "-r=x" is looked up whole and ends as an unknown option.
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
    // `inlineValue` and not an empty `value` decides here: "--device=" has a value, an empty one,
    // and must not swallow the next word.
    if (option->takesValue && !inlineValue) {
        if (i + 1 >= args.size()) {
            error = name + msg::kNeedsValue;
            return false;
        }
        // The next word is the value whatever it looks like, so "--exclude -n" excludes "-n" and
        // sets no dry run. Moving `i`, the caller's own index, keeps ParseArguments from reading
        // that word again.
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
    // The entries for plain switches return the true they have just assigned; only entries that
    // check a value can fail here.
    return option->apply(value, line, global != nullptr ? *global : unused, error);
}

}  // namespace

// ParseArguments takes any first word as the command without asking this, so a caller has to check
// the name itself.
bool IsCommand(const std::string& c) {
    for (const char* known : kCommands)
        if (c == known) return true;
    return false;
}

// The whole --help text: the head, the option table's lines, the tail.
std::string UsageText() {
    std::string text = msg::kUsageHead;
    // Two passes over one table: the ordinary options first, then the testing ones under their
    // heading, each group in table order.
    for (bool testing : {false, true}) {
        if (testing) text += msg::kTestingOptions;
        for (const Option& o : kOptions)
            if (o.testing == testing) text += o.help;
    }
    return text + "\n" + msg::kUsageTail;
}

// Options may stand anywhere; the first other word is the command, the rest its arguments.
bool ParseArguments(const std::vector<std::string>& args, CommandLine& line, GlobalOptions* global,
                    std::string& error) {
    bool optionsEnded = false;
    bool haveCommand = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first "--" is dropped and makes words of all that follow: "get -- -x" has the
        // argument "-x". A second "--" is then an ordinary word.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // Words are also those shorter than two characters, so a lone "-" and an empty word
            // come here and not to the option lookup.
            if (haveCommand) line.args.push_back(arg);
            else line.command = arg;
            // Kept apart from `line.command`, which may be empty: an empty first word still takes
            // the command's place, and the next word is an argument.
            haveCommand = true;
        } else if (!ApplyOption(args, i, line, global, error)) {
            return false;
        }
    }
    // A line without a command succeeds too, with `line.command` untouched, as "--help" alone
    // needs.
    return true;
}

}  // namespace qelmtp
