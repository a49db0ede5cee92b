// SegmentationManager and the scan that keeps segment patterns to plain regular expressions.
// Host-supplied patterns never get back-references or look-around: the rule language is the
// regular subset, so a rule means the same here as wherever else it was written.
#include "sitelens/analyzers/segmentation/segmentation_manager.h"

#include <array>

#include <fmt/format.h>

namespace sitelens::analyzers::segmentation {

namespace {

// The count given to substr is clamped, so a prefix running past the end compares unequal. `at`
// must not exceed the text's size, or substr throws; the callers test that first.
bool starts_with(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

// `what` brings its own verb: "look-around is" at offset 1 gives "invalid regular expression at
// offset 1: look-around is not supported".
std::string refusal(std::size_t offset, std::string_view what) {
    return fmt::format("invalid regular expression at offset {}: {} not supported", offset, what);
}

// PCRE2's alphabetic assertion names for look-ahead and look-behind ("(*pla:...)").
constexpr std::array<std::string_view, 12> LOOKAROUND_VERBS = {
    "(*pla:", "(*plb:", "(*nla:", "(*nlb:", "(*napla:", "(*naplb:",
    "(*positive_lookahead:", "(*negative_lookahead:", "(*positive_lookbehind:", "(*negative_lookbehind:",
    "(*non_atomic_positive_lookahead:", "(*non_atomic_positive_lookbehind:",
};

// Offset just past a character class that opens at `open` ("[...]", "[]...]", "[^]...]").
std::size_t skip_class(std::string_view pattern, std::size_t open) {
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    // A "]" in first place, also after "^", is a literal. For "[^]a]" the index goes 1, 2, 3,
    // stops at the last "]" and 5 is returned.
    if (i < pattern.size() && pattern[i] == ']') ++i;
    while (i < pattern.size() && pattern[i] != ']') {
        if (pattern[i] == '\\') ++i;
        else if (starts_with(pattern, i, "[:")) {
            // The "]" inside a POSIX name must not end the class. In "[[:alpha:]]" ":]" is found
            // at 8, so the loop resumes at 10, the real end.
            const std::size_t close = pattern.find(":]", i + 2);
            if (close != std::string_view::npos) i = close + 1;
        }
        ++i;
    }
    // An unclosed class gives an offset beyond the pattern, which ends the caller's loop.
    return i + 1;
}

}  // namespace

// Scans once from left to right and reports the first hit. Classes, quoted text and escapes are
// stepped over whole, so "[(?=]" is not taken for look-ahead.
std::optional<std::string> unsupported_construct(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '[') {
            i = skip_class(pattern, i);
            continue;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            // Text after \Q is literal up to \E; without \E the rest of the pattern is quoted and
            // the scan ends.
            if (next == 'Q') {
                const std::size_t end = pattern.find("\\E", i + 2);
                i = end == std::string_view::npos ? pattern.size() : end + 2;
                continue;
            }
            if (next >= '1' && next <= '9') return refusal(i, "back-references are");
            if (next == 'g' || next == 'k') {
                const char after = i + 2 < pattern.size() ? pattern[i + 2] : '\0';
                if ((next == 'g' && ((after >= '0' && after <= '9') || after == '-' || after == '+')) ||
                    after == '{' || after == '<' || after == '\'') {
                    return refusal(i, "back-references are");
                }
            }
            // Both characters go together: in "\\(?=a)" the escaped backslash is passed and the
            // group at offset 2 is still refused, while "\(" opens nothing.
            i += 2;
            continue;
        }
        if (c == '(') {
            // All four characters of "(?<=" and "(?<!" are compared, so a named group "(?<name>"
            // passes.
            if (starts_with(pattern, i, "(?=") || starts_with(pattern, i, "(?!") || starts_with(pattern, i, "(?<=") ||
                starts_with(pattern, i, "(?<!")) {
                return refusal(i, "look-around is");
            }
            if (starts_with(pattern, i, "(?P=")) return refusal(i, "back-references are");
            for (const std::string_view verb : LOOKAROUND_VERBS) {
                if (starts_with(pattern, i, verb)) return refusal(i, "look-around is");
            }
        }
        ++i;
    }
    return std::nullopt;
}

Result<SegmentationManager> SegmentationManager::create(const std::vector<crawl_config::SegmentRule>& rules) {
    std::vector<std::pair<std::string, utils::Regex>> compiled;
    compiled.reserve(rules.size());
    for (const auto& rule : rules) {
        // This must precede compilation, because a pattern the regex library accepts can still be
        // refused here.
        if (auto problem = unsupported_construct(rule.rule)) return fail(std::move(*problem));
        auto regex = utils::Regex::compile(rule.rule);
        if (!regex) return tl::unexpected(regex.error());
        compiled.emplace_back(rule.name, std::move(*regex));
    }
    return SegmentationManager(std::move(compiled));
}

// Rule order is the priority, so a broad rule placed first hides narrower ones after it. With no
// rules the result is none.
std::optional<std::string> SegmentationManager::get_segment(std::string_view url) const {
    for (const auto& [name, regex] : compiled_rules_) {
        if (regex.is_match(url)) return name;
    }
    return std::nullopt;
}

}  // namespace sitelens::analyzers::segmentation
