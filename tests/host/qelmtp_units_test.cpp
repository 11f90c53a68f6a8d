// The host's own rules, apart from any device: the copy filters' patterns, the names a copy can
// give its destination, and a job's account (exit status, closing line, --json).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "account.h"
#include "filter.h"
#include "names.h"
#include "platform/qel_runtime.h"
#include "text.h"

namespace {

using qelmtp::Filter;
using qelmtp::Glob;

// One row of the glob table: matches is the answer expected for the whole of text, so a pattern
// that fits only a part of it counts as false.
struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class GlobTable : public ::testing::TestWithParam<GlobCase> {};

// PatternProblem returns an empty string for a pattern it accepts. The ASSERT ends the row there,
// so a pattern refused by mistake is reported as such and not as a wrong match.
TEST_P(GlobTable, MatchesTheWholePath) {
    const GlobCase& c = GetParam();
    ASSERT_EQ(qelmtp::PatternProblem(c.pattern), "");
    EXPECT_EQ(Glob(c.pattern).Matches(c.text), c.matches) << c.pattern << " against " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Patterns, GlobTable, ::testing::Values(
    // A literal is the whole path, case counts.
    GlobCase{"a.txt", "a.txt", true}, GlobCase{"a.txt", "A.txt", false}, GlobCase{"a.txt", "b/a.txt", false},
    GlobCase{"a", "ab", false}, GlobCase{"sub/a", "sub/a", true},
    // * and ? stay within one level.
    GlobCase{"*.jpg", "x.jpg", true}, GlobCase{"*.jpg", ".jpg", true}, GlobCase{"*.jpg", "d/x.jpg", false},
    GlobCase{"*", "a/b", false}, GlobCase{"d/*", "d/x", true}, GlobCase{"d/*", "d/x/y", false},
    GlobCase{"*/x", "d/x", true}, GlobCase{"a*b*c", "aXbYbZc", true}, GlobCase{"a*b*c", "aXbY/c", false},
    GlobCase{"?", "a", true}, GlobCase{"?", "/", false}, GlobCase{"a?c", "abc", true}, GlobCase{"a?c", "ac", false},
    GlobCase{"?", "\xC3\xA9", true},            // one code point, two bytes
    GlobCase{"??", "\xC3\xA9", false},
    GlobCase{"Caf?.txt", "Caf\xC3\xA9.txt", true},
    // ** crosses levels; **/ also stands for no level.
    GlobCase{"**", "a/b/c", true}, GlobCase{"**.jpg", "a/b/x.jpg", true}, GlobCase{"**/*.jpg", "x.jpg", true},
    GlobCase{"**/*.jpg", "a/b/x.jpg", true}, GlobCase{"**/*.jpg", "a/b/x.png", false},
    GlobCase{"a/**/b", "a/b", true}, GlobCase{"a/**/b", "a/x/y/b", true}, GlobCase{"a/**/b", "a/xb", false},
    GlobCase{"a/**", "a/x/y", true}, GlobCase{"a/**", "a", false}, GlobCase{"x**/y", "xa/b/y", true},
    GlobCase{"x**/y", "x/y", true}, GlobCase{"x**/y", "y", false},
    // Classes: ranges, negation, ] first, never a /.
    GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[a-c]x", "cx", true},
    GlobCase{"[!a-c]", "d", true}, GlobCase{"[!a-c]", "a", false}, GlobCase{"[^a]", "b", true},
    GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"a[/]b", "a/b", false},
    GlobCase{"[!x]", "/", false}, GlobCase{"[a-]", "-", true}, GlobCase{"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
    GlobCase{"IMG_2024[0-9][0-9]*", "IMG_20240512_101530.jpg", true},
    // \ takes the next character as it is.
    GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"a\\?", "a?", true}, GlobCase{"a\\?", "ab", false},
    GlobCase{"\\[x]", "[x]", true}, GlobCase{"[\\]]", "]", true}, GlobCase{"\\\\", "\\", true},
    GlobCase{"a\\b", "ab", true},
    // Names that only files of this system can have go through as bytes.
    GlobCase{"a\tb", "a\tb", true}, GlobCase{"*", "back\\slash", true}));

// No time limit is asserted here: a matcher that backtracks would show itself by not finishing.
TEST(Glob, CostsThePatternTimesThePathWhateverThePattern) {
    // A pattern that backtracking matchers take exponential time on.
    std::string pattern, text(4000, 'a');
    // Forty rounds and the final b give a pattern of 81 characters. Against 4000 characters that
    // is about 324,000 steps for a matcher whose cost is the product of the two lengths.
    for (int i = 0; i < 40; ++i) pattern += "*a";
    // The text holds no b, so no match exists and every way of placing the stars would have to be
    // ruled out.
    pattern += "b";
    EXPECT_FALSE(Glob(pattern).Matches(text));
}

// The refused patterns are an empty one, a backslash with nothing after it, and classes without an
// end. In [] the bracket right after the opening one is a member, so the class is still open. A
// slash alone is refused, but one before or after a name is accepted.
TEST(Glob, RefusesPatternsItCannotRead) {
    EXPECT_NE(qelmtp::PatternProblem(""), "");
    EXPECT_NE(qelmtp::PatternProblem("a\\"), "");
    EXPECT_NE(qelmtp::PatternProblem("[abc"), "");
    EXPECT_NE(qelmtp::PatternProblem("[]"), "");
    EXPECT_NE(qelmtp::PatternProblem("/"), "");
    EXPECT_EQ(qelmtp::PatternProblem("dir/"), "");
    EXPECT_EQ(qelmtp::PatternProblem("/dir"), "");
}

// One include or exclude pattern. Its place in a case's list matters, because rules are tried in
// that order.
struct Rule {
    bool include;
    const char* pattern;
};
// A path with the rules to try on it. The folder flag says what the path is, since a pattern
// ending in / applies to folders and passes over a file of the same name.
struct FilterCase {
    std::vector<Rule> rules;
    const char* path;
    bool folder;
    bool included;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, TheFirstMatchingPatternDecides) {
    const FilterCase& c = GetParam();
    Filter filter;
    // Rules are added in the order of the table, which is their precedence. Adding them in another
    // order would change the answers for keep.tmp.
    for (const Rule& r : c.rules) filter.Add(r.include, r.pattern);
    EXPECT_EQ(filter.Includes(c.path, c.folder), c.included) << c.path;
}

const Rule kExcludeTmp{false, "**/*.tmp"};
const Rule kIncludeKeep{true, "keep.tmp"};

// In the three Camera rules the folder is let in by the first. Camera/a.jpg fails that one,
// matches the second and is included. Music matches neither and falls to the closing **, which
// excludes it. Without the first rule the closing ** would exclude the Camera folder itself.
INSTANTIATE_TEST_SUITE_P(Rules, FilterTable, ::testing::Values(
    FilterCase{{}, "anything", false, true},                                    // no pattern: all in
    FilterCase{{kExcludeTmp}, "a/x.tmp", false, false},
    FilterCase{{kExcludeTmp}, "a/x.txt", false, true},                          // unmatched: included
    FilterCase{{kIncludeKeep, kExcludeTmp}, "keep.tmp", false, true},           // the first match decides
    FilterCase{{kExcludeTmp, kIncludeKeep}, "keep.tmp", false, false},
    FilterCase{{{false, "cache/"}}, "cache", true, false},                      // a trailing / is folders only
    FilterCase{{{false, "cache/"}}, "cache", false, true},
    FilterCase{{{false, "**/cache/"}}, "a/b/cache", true, false},
    FilterCase{{{false, "/DCIM"}}, "DCIM", true, false},                        // anchored either way
    FilterCase{{{true, "Camera/"}, {true, "Camera/*.jpg"}, {false, "**"}}, "Camera", true, true},
    FilterCase{{{true, "Camera/"}, {true, "Camera/*.jpg"}, {false, "**"}}, "Camera/a.jpg", false, true},
    FilterCase{{{true, "Camera/"}, {true, "Camera/*.jpg"}, {false, "**"}}, "Music", true, false},
    FilterCase{{{false, "Camera/"}, {true, "**"}}, "Camera", false, true}));    // a file named like the folder

// The name is a std::string and not a C string because one case holds a NUL in its middle. The
// limit nameMax counts bytes.
struct LocalCase {
    std::string name;
    std::size_t nameMax;
    bool copied;
};

class LocalNames : public ::testing::TestWithParam<LocalCase> {};

// An empty problem text means that the name can be used, so it must be empty exactly when the case
// expects a copy. The table's names include line feeds and a NUL, which is why the failure message
// shows them through Visible.
TEST_P(LocalNames, OnlyNamesNoFileCanHaveAreLeftOut) {
    const LocalCase& c = GetParam();
    const std::string problem = qelmtp::LocalNameProblem(c.name, c.nameMax);
    EXPECT_EQ(problem.empty(), c.copied) << qelmtp::Visible(c.name) << ": " << problem;
}

#if !defined(_WIN32)
// The limit is tried from both sides. The two bytes of \xC3\xA9 plus 253 make 255 and pass; plus
// 254 they make 256 and fail, although that is 255 characters. Names such as CON, a:b.txt or one
// ending in a dot and a space are expected to pass on these systems.
INSTANTIATE_TEST_SUITE_P(Linux, LocalNames, ::testing::Values(
    LocalCase{"", 255, false}, LocalCase{".", 255, false}, LocalCase{"..", 255, false},
    LocalCase{"a/b", 255, false}, LocalCase{std::string("a\0b", 3), 255, false},
    LocalCase{"\xED\xA0\x80.txt", 255, false},                     // a lone surrogate, as WTF-8
    LocalCase{std::string(256, 'x'), 255, false}, LocalCase{std::string(255, 'x'), 255, true},
    LocalCase{"\xC3\xA9" + std::string(253, 'x'), 255, true},     // bytes count, not characters
    LocalCase{"\xC3\xA9" + std::string(254, 'x'), 255, false},
    LocalCase{"back\\slash", 255, true}, LocalCase{"tab\there", 255, true}, LocalCase{"line\nfeed", 255, true},
    LocalCase{"a:b.txt", 255, true}, LocalCase{"what?.txt", 255, true}, LocalCase{"CON", 255, true},
    LocalCase{"trailing. ", 255, true}, LocalCase{"...", 255, true}, LocalCase{".hidden", 255, true},
    LocalCase{"\xF0\x9F\x98\x80", 255, true}));                  // a pair, whole
#endif

// Both slashes are refused. A colon is accepted, even in C:, which could be taken for a drive.
TEST(DeviceNames, OnlyASeparatorKeepsANameFromTheDevice) {
    EXPECT_NE(qelmtp::DeviceNameProblem("a\\b"), "");
    EXPECT_NE(qelmtp::DeviceNameProblem("a/b"), "");
    for (const char* name : {"a:b.txt", "a:b", "C:", "plain.txt", "x.tar.gz", ".profile", "tab\tname"})
        EXPECT_EQ(qelmtp::DeviceNameProblem(name), "") << name;
}

// The upload takes the object's name from its name path with the runtime's split: the file-name
// part and the extension, after any drive and directory. The name path keeps every name that
// passed DeviceNameProblem whole through it.
TEST(DeviceNames, TheNamePathKeepsTheNameWholeThroughTheUploadsSplit) {
    // These names are the ones a path split could take apart: C: looks like a drive, .profile is
    // all extension, x.tar.gz splits at its last dot into x.tar and .gz, and noext has no
    // extension at all.
    for (const char* name : {"a:b.txt", "a:b", "C:", "C:x", "::", "plain.txt", "x.tar.gz", ".profile", "noext",
                             "trailing.", "d:.txt", "\xE3\x83\xA1\xE3\x83\xA2.txt"}) {
        // The conversions are asserted because the comparison below would mean nothing if either
        // string had not been filled.
        qelmtp::WString path;
        ASSERT_TRUE(qelmtp::Utf8ToUtf16(qelmtp::DeviceNamePath(name), path));
        WCHAR fileName[260] = {}, extension[260] = {};
        // The drive and directory are not wanted: a null buffer with size 0 tells the split to
        // skip them. A nonzero result would mean that it refused its arguments or that a part did
        // not fit its 260 units.
        ASSERT_EQ(platform::_wsplitpath_s(reinterpret_cast<const WCHAR*>(path.c_str()), nullptr, 0, nullptr, 0,
                                               fileName, 260, extension, 260),
                  0)
            << name;
        // The extension comes back with its dot, so plain joining restores the name. Anything the
        // split took for a drive or directory would be missing here.
        const qelmtp::WString joined = qelmtp::WString(reinterpret_cast<const qelmtp::WString::value_type*>(fileName)) +
                                       reinterpret_cast<const qelmtp::WString::value_type*>(extension);
        qelmtp::WString wanted;
        ASSERT_TRUE(qelmtp::Utf8ToUtf16(name, wanted));
        EXPECT_EQ(joined, wanted) << name;
    }
}

// How many entries each list of the account gets, whether the job was interrupted, and the exit
// status that must follow.
struct StatusCase {
    std::size_t failed, leftOut, warnings;
    bool interrupted;
    int status;
};

class ExitStatusTable : public ::testing::TestWithParam<StatusCase> {};

// The rows fix an order of precedence: an interruption gives 130 even beside a failure, any
// failure gives 1 even beside names left out, and names left out alone give 3.
TEST_P(ExitStatusTable, TellsFailuresFromNamesLeftOut) {
    const StatusCase& c = GetParam();
    qelmtp::Account a;
    // Some files are copied in every row, so a partly successful job still has to report its
    // failures.
    a.copied = 2;
    // Resizing adds blank entries, which is enough because the expected status depends on how many
    // there are and not on their text.
    a.failed.resize(c.failed);
    a.leftOut.resize(c.leftOut);
    a.warnings.resize(c.warnings);
    a.interrupted = c.interrupted;
    EXPECT_EQ(qelmtp::ExitStatus(a), c.status);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatusTable, ::testing::Values(
    StatusCase{0, 0, 0, false, 0}, StatusCase{0, 0, 2, false, 0},  // size warnings are no failure
    StatusCase{0, 3, 0, false, 3}, StatusCase{1, 3, 0, false, 1}, StatusCase{1, 0, 0, false, 1},
    StatusCase{0, 1, 1, true, 130}, StatusCase{1, 1, 0, true, 130}));

// The left-out entry has no ID and a real tab in its path. The ID must come out as null, not as an
// empty string, and the tab must survive the round trip.
TEST(Account, JsonHasEveryKeyAndKeepsIdsApartFromPaths) {
    qelmtp::Account a;
    a.copied = 3;
    a.skipped = 1;
    a.bytes = 12345;
    a.failed.push_back({"DCIM/a.jpg", "o3", "the device sent 1 of the 2 bytes it announced"});
    a.leftOut.push_back({"Music/tab	here", "", "the name holds /"});
    // Parsing throws on malformed JSON, and a raw tab inside a string is malformed. This line
    // therefore also checks that the writer escapes control characters.
    const nlohmann::json j = nlohmann::json::parse(qelmtp::AccountJson(a, 1.5));
    for (const char* key : {"dry_run", "copied", "replaced", "skipped", "folders", "failed", "left_out", "warnings",
                            "size_mismatch", "recovered", "bytes", "seconds", "interrupted"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["copied"], 3);
    EXPECT_EQ(j["failed"][0]["path"], "DCIM/a.jpg");
    EXPECT_EQ(j["failed"][0]["id"], "o3");
    EXPECT_TRUE(j["left_out"][0]["id"].is_null());
    EXPECT_EQ(j["left_out"][0]["path"], "Music/tab\there");
    EXPECT_EQ(j["interrupted"], false);
    EXPECT_EQ(j["size_mismatch"], false);
}

TEST(Account, ClosingLineCountsWhatWasLeftOut) {
    qelmtp::Account a;
    a.copied = 1;
    a.leftOut.resize(2);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the line and lets more text follow it.
    EXPECT_EQ(qelmtp::ClosingLine(a, 0).rfind("downloaded 1 file, skipped 0, failed 0, left out 2: 0 B in 0.0 s", 0), 0u);
    a.interrupted = true;
    EXPECT_NE(qelmtp::ClosingLine(a, 0).find("; interrupted"), std::string::npos);
    // The dry-run line is compared as a whole: it gives no seconds, and it does not mention the
    // interruption although that flag is still set from above.
    a.dryRun = true;
    a.download = false;
    EXPECT_EQ(qelmtp::ClosingLine(a, 0),
              "dry run: would upload 1 file, skipped 0, failed 0, left out 2: 0 B; nothing was written");
}

// As a signed 32-bit number 0x80070091 is -2147024751, but the JSON must hold 2147942545. The
// second argument says whether there is an HRESULT at all. When it is false the 0 passed with it
// must become null, or it would read as S_OK.
TEST(Account, ErrorObjectGivesTheHresultUnsignedOrNull) {
    EXPECT_EQ(nlohmann::json::parse(qelmtp::ErrorJson("x", true, static_cast<std::int32_t>(0x80070091u)))["hresult"],
              0x80070091u);
    EXPECT_TRUE(nlohmann::json::parse(qelmtp::ErrorJson("x", false, 0))["hresult"].is_null());
}

}  // namespace
