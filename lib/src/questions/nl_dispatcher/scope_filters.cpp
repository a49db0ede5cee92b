// Domain and page-scope helpers of the metric questions.
#include "nl_dispatcher/scope_filters.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nl_dispatcher/keywords.h"
#include "nl_dispatcher/slot_extraction.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace ffi::nl_dispatcher {
namespace {

// Covers sentence punctuation, brackets and Unicode white space. A slash is not in the set, so a
// trailing "/" survives trimming and is removed later by the path cut in normalize_domain.
bool is_edge_junk(UChar32 c) {
    switch (c) {
        case '!': case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
        case '[': case ']': return true;
        default: return u_isUWhiteSpace(c) != 0;
    }
}

// Walks inwards from both ends by whole UTF-8 characters, so a multi-byte space is dropped as a
// unit and never split. The result is a view into the caller's text.
std::string_view trim_edge_junk(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A negative code point marks malformed UTF-8; trimming stops there and the bytes stay in
        // the result.
        if (c < 0 || !is_edge_junk(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Bounded by begin, so text made up of junk alone ends as an empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !is_edge_junk(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// When c is absent, find gives npos and substr returns the whole text.
std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

}  // namespace

std::optional<std::string> normalize_domain(std::string_view text) {
    const std::string lower = sitelens::unicode::to_lower(sitelens::unicode::trim_white_space(text));
    std::string_view host = trim_edge_junk(lower);
    if (host.starts_with("http://")) {
        host.remove_prefix(7);
    } else if (host.starts_with("https://")) {
        host.remove_prefix(8);
    }
    if (host.size() >= 4 && host.starts_with("www.")) host.remove_prefix(4);
    host = cut_at(cut_at(cut_at(host, '/'), '?'), '#');
    // Tested after the cuts, so a dot in the path does not count: "docs/a.html" is reduced to
    // "docs" and gives none.
    if (host.empty() || !contains(host, ".")) return std::nullopt;
    return std::string(host);
}

// The character before the shared ending must be a dot. For asked "example.com", stored
// "blog.example.com" has '.' at index 4 and matches, while "myexample.com" has 'y' at index 1 and
// does not. The size test keeps that index from going below zero. The relation is one-way: asking
// for a sub-domain does not match its stored parent.
bool domains_match(std::string_view asked, std::string_view stored) {
    if (asked == stored) return true;
    return stored.size() > asked.size() && stored.ends_with(asked) && stored[stored.size() - asked.size() - 1] == '.';
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == LIKE_ESCAPE) out += LIKE_ESCAPE;
        out += c;
    }
    return out;
}

// Reverses escape_like and drops the outer wildcards. For "%50\%%" the loop sees "50\%%": the
// escaped percent sets literal_end to 3, the last "%" does not move it, and the result is "50%".
std::string page_filter_text(std::string_view pattern) {
    while (!pattern.empty() && pattern.front() == '%') pattern.remove_prefix(1);
    std::string out;
    std::size_t literal_end = 0;  // the length up to the last character that is not a wildcard
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // An escape at the very end has nothing to protect and is kept as an ordinary character.
        if (pattern[i] == LIKE_ESCAPE && i + 1 < pattern.size()) {
            out += pattern[++i];
            literal_end = out.size();
        } else {
            out += pattern[i];
            if (pattern[i] != '%') literal_end = out.size();
        }
    }
    out.resize(literal_end);
    return out;
}

// A URL takes precedence over a path phrase. "errors on /my_page" gives "%/my\_page%".
std::optional<std::string> extract_url_scope_filter(std::string_view question) {
    if (const auto url = extract_url(question)) return "%" + escape_like(sitelens::unicode::to_lower(*url)) + "%";
    static const auto SCOPE = sitelens::utils::Regex::compile(R"((?i)\b(?:on|under|in)\s+(/?[a-z0-9\-_/]+))").value();
    const std::string lower = sitelens::unicode::to_lower(question);
    const auto groups = SCOPE.captures(lower);
    if (!groups) return std::nullopt;
    const std::string_view path = groups->text(1);
    // The slash is optional in the expression, so "on pricing" matches too; it is turned down here
    // because only a path limits the pages.
    if (path.empty() || path.front() != '/') return std::nullopt;
    return "%" + escape_like(path) + "%";
}

// Needs a word from all three groups, in lower-case text. "which pages were crawled" passes; "list
// of pages that are not about pricing" has no crawl word and does not.
bool is_list_pages_query(std::string_view lower) {
    return (contains(lower, "list") || contains(lower, "which")) && contains(lower, "page") &&
           contains_any(lower, {"crawl", "crawled", "found"});
}

// The misspelled forms are deliberate entries, so a mistyped "error" still counts.
bool has_error_metric_signal(std::string_view lower) {
    return contains_any(lower, {"broken", "issues", "issue", "error", "errors", "eror", "erors", "erros"});
}

// A missing table is the value false; an error means the check itself failed.
sitelens::Result<bool> sqlite_table_exists(sitelens::storage::Connection& connection) {
    auto statement =
        connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, "crawl_metadata"); !bound) return tl::unexpected(bound.error());
    const auto row = statement->step();
    if (!row) return tl::unexpected(row.error());
    // SELECT EXISTS yields one row whether or not the table is there, so a step without a row is
    // treated as a database failure.
    if (!*row) return tl::unexpected(connection.last_error());
    const auto value = statement->read_i64(0);
    if (!value) return tl::unexpected(value.error());
    return *value == 1;
}

}  // namespace ffi::nl_dispatcher
