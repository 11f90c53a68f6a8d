#include "filter.h"

#include <cstdint>

#include "messages.h"
#include "text.h"

namespace qelmtp {
namespace {

// One character of the text: a code point, or a byte that starts no valid sequence, so that any
// text can be matched.
struct Char {
    std::uint32_t code;
    std::size_t length;
};

Char Decode(std::string_view s, std::size_t i) {
    Char c{};
    c.length = CodePointAt(s, i, c.code);
    return c;
}

using Step = Glob::Step;

// The class that starts at pattern[i] ('['); the index after its ']', or npos when it is unclosed.
std::size_t ParseClass(std::string_view p, std::size_t i, Step& step) {
    step.kind = Step::kClass;
    ++i;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        step.negated = true;
        ++i;
    }
    bool first = true;
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        if (p[i] == '\\' && i + 1 < p.size()) ++i;
        const Char low = Decode(p, i);
        i += low.length;
        std::uint32_t high = low.code;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\' && i + 1 < p.size()) ++i;
            const Char h = Decode(p, i);
            i += h.length;
            high = h.code;
        }
        step.ranges.push_back({low.code, high});
    }
    return i < p.size() ? i + 1 : std::string_view::npos;
}

// The steps of a pattern; false (with the reason) when it has none.
bool Compile(std::string_view p, std::vector<Step>& steps, std::string* problem) {
    steps.clear();
    const auto fail = [&](const char* why) {
        if (problem != nullptr) *problem = why;
        return false;
    };
    if (p.empty()) return fail(msg::kEmptyPattern);
    for (std::size_t i = 0; i < p.size();) {
        Step step;
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) return fail(msg::kTrailingEscape);
            step.kind = Step::kByte;
            step.byte = p[i + 1];
            i += 2;
        } else if (c == '?') {
            step.kind = Step::kOne;
            ++i;
        } else if (c == '[') {
            i = ParseClass(p, i, step);
            if (i == std::string_view::npos) return fail(msg::kUnclosedClass);
        } else if (c == '*' && i + 1 < p.size() && p[i + 1] == '*') {
            // "**/" at the start of a level may also stand for no level at all.
            const bool levelStart = i == 0 || p[i - 1] == '/';
            i += 2;
            while (i < p.size() && p[i] == '*') ++i;
            if (levelStart && i < p.size() && p[i] == '/') {
                step.kind = Step::kLevels;
                ++i;
            } else {
                step.kind = Step::kAnyLevels;
            }
        } else if (c == '*') {
            step.kind = Step::kStar;
            ++i;
        } else {
            step.kind = Step::kByte;
            step.byte = c;
            ++i;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

bool InClass(const Step& step, std::uint32_t code) {
    bool in = false;
    for (const auto& [low, high] : step.ranges) in = in || (code >= low && code <= high);
    return in != step.negated;
}

// One row of matches per step: at[j] says that the steps so far match text[0, j). Time is the
// pattern's steps times the text's length, whatever the pattern.
bool MatchSteps(const std::vector<Step>& steps, std::string_view text) {
    const std::size_t n = text.size();
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    at[0] = 1;
    for (const Step& step : steps) {
        next.assign(n + 1, 0);
        bool seen = false;
        for (std::size_t j = 0; j <= n; ++j) {
            switch (step.kind) {
                case Step::kByte:
                    if (at[j] && j < n && text[j] == step.byte) next[j + 1] = 1;
                    break;
                case Step::kOne:
                case Step::kClass:
                    if (at[j] && j < n && text[j] != '/') {
                        const Char c = Decode(text, j);
                        if (step.kind == Step::kOne || InClass(step, c.code)) next[j + c.length] = 1;
                    }
                    break;
                case Step::kStar:
                    next[j] = next[j] || at[j] || (j > 0 && next[j - 1] && text[j - 1] != '/');
                    break;
                case Step::kAnyLevels:
                    next[j] = next[j] || at[j] || (j > 0 && next[j - 1]);
                    break;
                case Step::kLevels:
                    next[j] = next[j] || at[j] || (seen && text[j - 1] == '/');
                    seen = seen || at[j];
                    break;
            }
        }
        at.swap(next);
    }
    return at[n] != 0;
}

std::string_view Unanchored(std::string_view pattern) {
    if (pattern.size() > 1 && pattern[0] == '/') pattern.remove_prefix(1);
    return pattern;
}

}  // namespace

Glob::Glob(std::string_view pattern) { Compile(pattern, steps_, nullptr); }

bool Glob::Matches(std::string_view text) const { return !steps_.empty() && MatchSteps(steps_, text); }

std::string PatternProblem(std::string_view pattern) {
    std::string problem;
    std::vector<Step> steps;
    pattern = Unanchored(pattern);
    if (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
    Compile(pattern == "/" ? std::string_view() : pattern, steps, &problem);
    return problem;
}

void Filter::Add(bool include, std::string_view pattern) {
    pattern = Unanchored(pattern);
    const bool foldersOnly = pattern.size() > 1 && pattern.back() == '/';
    if (foldersOnly) pattern.remove_suffix(1);
    rules_.push_back({include, foldersOnly, Glob(pattern)});
}

bool Filter::Includes(std::string_view relativePath, bool folder) const {
    for (const Rule& rule : rules_) {
        if (rule.foldersOnly && !folder) continue;
        if (rule.glob.Matches(relativePath)) return rule.include;
    }
    return true;
}

}  // namespace qelmtp
