// The linear bare-name matcher. It mirrors the backtracking order of the pattern: labels are the
// maximal runs between dots (a shorter label can never be followed by a dot), the label group gives
// back one label at a time from the longest chain, the top-level name takes the whole letter run
// after a dot (a shorter run is followed by a letter, so neither "/" nor a word boundary can
// follow), and the path is tried longest first, then left out.
#include "nl_dispatcher/bare_domain.h"

#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ffi::nl_dispatcher {
namespace {

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// \w with Unicode properties: letters, numbers and the underscore.
bool is_word_code_point(UChar32 c) {
    if (c == '_') return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

class Text {
public:
    explicit Text(std::string_view text) : text_(text) {}

    std::size_t size() const { return text_.size(); }
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    // Whether the character starting at i (none at the end) is a word character.
    bool word_at(std::size_t i) const {
        if (i >= text_.size()) return false;
        UChar32 c;
        auto offset = static_cast<std::int32_t>(i);
        U8_NEXT(bytes(), offset, static_cast<std::int32_t>(text_.size()), c);
        return c >= 0 && is_word_code_point(c);
    }
    // Whether the character ending at i (none at the start) is a word character.
    bool word_before(std::size_t i) const {
        if (i == 0) return false;
        UChar32 c;
        auto offset = static_cast<std::int32_t>(i);
        U8_PREV(bytes(), 0, offset, c);
        return c >= 0 && is_word_code_point(c);
    }
    bool boundary_at(std::size_t i) const { return word_before(i) != word_at(i); }

    std::size_t next(std::size_t i) const {
        ++i;
        while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
        return i;
    }
    std::size_t previous(std::size_t i) const {
        --i;
        while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
        return i;
    }

    // [\w\-\./%#\?=&~]
    bool path_char_at(std::size_t i) const {
        const char c = at(i);
        switch (c) {
            case '-': case '.': case '/': case '%': case '#': case '?': case '=': case '&': case '~': return true;
            default: return word_at(i);
        }
    }

    std::string_view slice(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

private:
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(text_.data()); }
    std::string_view text_;
};

// The end of the longest path "/..." after a name ending at `e`, for which a word boundary follows.
std::optional<std::size_t> path_end(const Text& t, std::size_t e) {
    if (t.at(e) != '/') return std::nullopt;
    std::size_t end = e + 1;
    while (end < t.size() && t.path_char_at(end)) end = t.next(end);
    for (;;) {
        if (t.boundary_at(end)) return end;
        if (end == e + 1) return std::nullopt;
        end = t.previous(end);
    }
}

struct Attempt {
    std::optional<std::string_view> match;
    std::size_t resume = 0;  // where the next start may lie when there is no match
};

Attempt try_at(const Text& t, std::size_t s, DomainTail tail) {
    std::vector<std::size_t> after_dots;
    std::size_t i = s;
    std::size_t first_run_end = s;
    for (;;) {
        std::size_t j = i;
        while (is_label_char(t.at(j))) ++j;
        if (i == s) first_run_end = j;
        if (j == i || t.at(j) != '.') break;
        i = j + 1;
        after_dots.push_back(i);
    }
    for (auto k = after_dots.size(); k-- > 0;) {
        const std::size_t p = after_dots[k];
        std::size_t e = p;
        while (is_ascii_letter(t.at(e))) ++e;
        if (e - p < 2) continue;
        if (tail == DomainTail::WithPath) {
            if (const auto end = path_end(t, e)) return {t.slice(s, *end), 0};
        }
        if (t.boundary_at(e)) return {t.slice(s, e), 0};
    }
    return {std::nullopt, after_dots.empty() ? first_run_end : after_dots.back()};
}

}  // namespace

std::optional<std::string_view> find_bare_domain(std::string_view text, DomainTail tail) {
    const Text t(text);
    std::size_t s = 0;
    while (s < t.size()) {
        if (!is_label_char(t.at(s)) || !t.boundary_at(s)) {
            s = t.next(s);
            continue;
        }
        const Attempt attempt = try_at(t, s, tail);
        if (attempt.match) return attempt.match;
        s = attempt.resume > s ? attempt.resume : t.next(s);
    }
    return std::nullopt;
}

}  // namespace ffi::nl_dispatcher
