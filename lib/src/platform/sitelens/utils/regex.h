// Regular expressions over PCRE2 (8-bit, UTF and Unicode properties on, "$" only at the very end,
// JIT where the platform allows it). Every match runs under a match limit and a depth limit, and a
// match that hits a limit counts as no match, so no pattern can stall a thread on hostile input.
// Subjects must be valid UTF-8; an invalid subject never matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::utils {

// Compile options beyond the fixed UTF | UCP | DOLLAR_ENDONLY set.
struct RegexOptions {
    bool case_insensitive = false;  // (?i)
    bool multiline = false;         // (?m): ^ and $ at line breaks
    bool dot_all = false;           // (?s): . matches newlines
    bool extended = false;          // (?x): white space and # comments in the pattern ignored
};

// One matched span of the subject, as byte offsets and the text they cover.
struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view text;
};

// The groups of one match: index 0 is the whole match; a group that did not take part is empty.
class Captures {
public:
    std::size_t size() const { return groups_.size(); }
    const std::optional<Match>& operator[](std::size_t index) const { return groups_[index]; }
    // The group with this name, or empty when the name is unknown or the group did not match.
    std::optional<Match> named(std::string_view name) const;
    // Shorthand: the text of a group, or "" when it did not match.
    std::string_view text(std::size_t index) const;

private:
    friend class Regex;
    std::vector<std::optional<Match>> groups_;
    std::shared_ptr<const std::vector<std::pair<std::string, std::size_t>>> names_;
};

class Regex {
public:
    // Limits every match runs under (counted by PCRE2 per match call).
    static constexpr std::uint32_t MATCH_LIMIT = 10'000'000;
    static constexpr std::uint32_t DEPTH_LIMIT = 1'000'000;

    // Compiles once; the error text names the offset and PCRE2's reason.
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

    bool is_match(std::string_view subject) const;
    // The first match starting at or after byte `from` (which must be a character boundary).
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
    // Every non-overlapping match, left to right. An empty match is followed by a search one
    // character further on, so the walk always advances. A limit hit ends the walk there.
    std::vector<Match> find_all(std::string_view subject) const;
    std::optional<Captures> captures(std::string_view subject) const;
    std::vector<Captures> captures_all(std::string_view subject) const;
    // Replaces every match. In `replacement`, $0..$99 and ${n} or ${name} insert a group ("" when
    // it did not match) and $$ inserts "$"; every other character is literal. Like find_all, a
    // limit hit ends the walk: the rest of the subject is copied unchanged.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

    const std::string& pattern() const;
    // Number of capturing groups, not counting the whole match.
    std::size_t capture_count() const;

    struct Compiled;

private:
    explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace sitelens::utils
