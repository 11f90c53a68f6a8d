// --include and --exclude of the recursive copies: glob patterns matched against an entry's path
// relative to the copied folder ("/"-separated). `*` and `?` stay within one level, `**` crosses
// levels (and "**/" also matches no level at all), `[...]` is a class (`!` or `^` first negates
// it, `a-z` a range), `\` takes the next character as it is; case counts. The first pattern that
// matches decides; an entry no pattern matches is included. A pattern ending in `/` matches
// folders only. Every pattern is anchored at the copied folder (a leading `/` changes nothing).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace qelmtp {

// Why a pattern cannot be used ("" when it can).
std::string PatternProblem(std::string_view pattern);

// A pattern made ready for matching; it must have passed PatternProblem.
class Glob {
public:
    explicit Glob(std::string_view pattern);
    // Whether the whole of `text` matches.
    bool Matches(std::string_view text) const;

    struct Step {
        enum Kind { kByte, kOne, kClass, kStar, kAnyLevels, kLevels } kind = kByte;
        char byte = 0;
        bool negated = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // a class's, as code points
    };

private:
    std::vector<Step> steps_;
};

class Filter {
public:
    // The pattern must have passed PatternProblem.
    void Add(bool include, std::string_view pattern);
    bool empty() const { return rules_.empty(); }
    // Whether the entry at `relativePath` takes part in the copy.
    bool Includes(std::string_view relativePath, bool folder) const;

private:
    struct Rule {
        bool include;
        bool foldersOnly;
        Glob glob;
    };
    std::vector<Rule> rules_;
};

}  // namespace qelmtp
