// Hand-written matchers for the e-mail and domain patterns. Both patterns leave a backtracking
// engine only a few real choices: the local part and every domain label are forced (the
// character after each run can never continue it), so the only alternatives are where the last
// "." falls, how many labels repeat and how long the final letter run is. A start that fails
// makes every later start inside the same run fail too, which is what lets the scan skip ahead.
#include "sitelens/semantic/address_patterns.h"

#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sitelens::semantic {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// [A-Za-z0-9._%+-]
bool is_local_char(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
// [A-Za-z0-9.-]
bool is_host_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }
// [A-Z|a-z]
bool is_tld_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '|'; }

bool is_boundary_word_char(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return is_ascii_alnum(static_cast<char>(c)) || c == '_';
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// The end of the first match of "[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b" anchored just after the "@".
std::optional<std::size_t> email_host_end(std::string_view text, std::size_t host_start) {
    const std::size_t n = text.size();
    std::size_t host_end = host_start;
    while (host_end < n && is_host_char(text[host_end])) ++host_end;
    // The greedy host run gives back one character at a time until a "." follows it.
    for (std::size_t dot = host_end; dot > host_start + 1;) {
        --dot;
        if (text[dot] != '.') continue;
        std::size_t tld_end = dot + 1;
        while (tld_end < n && is_tld_char(text[tld_end])) ++tld_end;
        for (std::size_t end = tld_end; end >= dot + 3; --end) {
            if (is_word_boundary(text, end)) return end;
        }
    }
    return std::nullopt;
}

// The end of the forced label "[a-z0-9]+(-[a-z0-9]+)*" that starts at `at` (a lower-case letter or digit).
std::size_t label_end(std::string_view text, std::size_t at) {
    const std::size_t n = text.size();
    std::size_t end = at;
    while (end < n && is_lower_alnum(text[end])) ++end;
    while (end + 1 < n && text[end] == '-' && is_lower_alnum(text[end + 1])) {
        ++end;
        while (end < n && is_lower_alnum(text[end])) ++end;
    }
    return end;
}

struct DomainAttempt {
    std::optional<std::size_t> end;  // the match end, when there is a match
    std::size_t resume = 0;          // where the next start may lie when there is none
};

DomainAttempt match_domain_at(std::string_view text, std::size_t start) {
    const std::size_t n = text.size();
    // Positions just after each "label." of the repeated group, in order.
    std::vector<std::size_t> after_labels;
    std::size_t at = start;
    std::size_t resume = start + 1;
    while (true) {
        if (at >= n || !is_lower_alnum(text[at])) {
            resume = at;
            break;
        }
        const std::size_t end = label_end(text, at);
        if (end >= n || text[end] != '.') {
            resume = end;
            break;
        }
        at = end + 1;
        after_labels.push_back(at);
    }
    // Most repetitions first, then the longest letter run, as the greedy pattern tries them.
    for (auto it = after_labels.rbegin(); it != after_labels.rend(); ++it) {
        std::size_t letters_end = *it;
        while (letters_end < n && is_lower(text[letters_end])) ++letters_end;
        for (std::size_t end = letters_end; end >= *it + 2; --end) {
            if (is_word_boundary(text, end)) return {end, end};
        }
    }
    return {std::nullopt, resume > start ? resume : start + 1};
}

}  // namespace

bool is_word_boundary(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    const auto offset = static_cast<int32_t>(at);
    bool word_before = false;
    bool word_after = false;
    if (offset > 0) {
        int32_t i = offset;
        UChar32 c;
        U8_PREV(bytes, 0, i, c);
        word_before = is_boundary_word_char(c);
    }
    if (offset < length) {
        int32_t i = offset;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        word_after = is_boundary_word_char(c);
    }
    return word_before != word_after;
}

std::vector<TextSpan> find_email_addresses(std::string_view text) {
    std::vector<TextSpan> spans;
    std::size_t from = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', from)) {
        // The local part is the whole run of local characters before the "@" (it cannot stop
        // early), so the match starts at the first word boundary in that run.
        std::size_t run_start = at;
        while (run_start > from && is_local_char(text[run_start - 1])) --run_start;
        std::optional<std::size_t> start;
        for (std::size_t i = run_start; i < at; ++i) {
            if (is_word_boundary(text, i)) {
                start = i;
                break;
            }
        }
        const auto end = start ? email_host_end(text, at + 1) : std::nullopt;
        if (!end) {
            from = at + 1;
            continue;
        }
        spans.push_back({*start, *end});
        from = *end;
    }
    return spans;
}

std::vector<TextSpan> find_domain_names(std::string_view text) {
    std::vector<TextSpan> spans;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_lower_alnum(text[at]) || !is_word_boundary(text, at)) {
            ++at;
            continue;
        }
        const DomainAttempt attempt = match_domain_at(text, at);
        if (attempt.end) {
            spans.push_back({at, *attempt.end});
            at = *attempt.end;
        } else {
            at = attempt.resume;
        }
    }
    return spans;
}

std::string replace_spans(std::string_view text, const std::vector<TextSpan>& spans, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const TextSpan& span : spans) {
        out.append(text.substr(copied, span.start - copied));
        out.append(replacement);
        copied = span.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace sitelens::semantic
