// Recursive-descent JSON reader with positioned error texts. Where each error is reported (at
// the character just consumed, or at the one looked at next) is part of the wording callers
// store, so every check below names which of the two positions it uses.
#include "sitelens/json/json_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sitelens/utils/utf8.h"

namespace sitelens::json {
namespace {

using nlohmann::json;

// Thrown inside this file only; read_value turns it into an Error.
struct SyntaxError {
    const char* what;
    std::size_t index;
};

// One cursor, pos_, moves forward through the text, and each read function leaves it just after
// what it read. The first failure throws and abandons the reader, so depth_ is not restored on the
// way out.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    json read_document() {
        json value = read_value();
        if (skip_white_space()) fail_at_peek("trailing characters");
        return value;
    }

    // Line and column of the byte before `index` (see the header for the convention).
    std::string position_text(std::size_t index) const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return "line " + std::to_string(line) + " column " + std::to_string(index - line_start);
    }

private:
    // The position just after the last consumed character.
    [[noreturn]] void fail_here(const char* what) const { throw SyntaxError{what, pos_}; }
    // The position of the next, not yet consumed character.
    [[noreturn]] void fail_at_peek(const char* what) const {
        // Clamped so that at the end of the text it gives the same position as fail_here.
        throw SyntaxError{what, std::min(text_.size(), pos_ + 1)};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Skips JSON white space and returns the next character, if any.
    std::optional<char> skip_white_space() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++pos_;
        }
        return std::nullopt;
    }

    json read_value() {
        const auto next = skip_white_space();
        if (!next) fail_at_peek("EOF while parsing a value");
        switch (*next) {
            case 'n': ++pos_; expect_word("ull"); return nullptr;
            case 't': ++pos_; expect_word("rue"); return true;
            case 'f': ++pos_; expect_word("alse"); return false;
            case '-': ++pos_; return read_number(false);
            case '"': {
                ++pos_;
                return read_string();
            }
            case '[': return read_array();
            case '{': return read_object();
            default:
                if (*next >= '0' && *next <= '9') return read_number(true);
                fail_at_peek("expected value");
        }
    }

    // A wrong letter is consumed before the failure, so "nulx" is reported at column 4, on the
    // "x". What follows a whole word is left to the caller: "nullx" fails as trailing characters.
    void expect_word(std::string_view rest) {
        for (const char expected : rest) {
            if (at_end()) fail_here("EOF while parsing a value");
            if (text_[pos_++] != expected) fail_here("expected ident");
        }
    }

    void enter_nesting() {
        // Runs before the bracket is consumed, so the error points at the bracket that goes too
        // deep. The limit bounds the recursion of read_value, and so the stack that nested input
        // can use.
        if (++depth_ > MAX_NESTING_DEPTH) fail_at_peek("recursion limit exceeded");
    }

    json read_array() {
        enter_nesting();
        ++pos_;  // '['
        json array = json::array();
        bool first = true;
        while (true) {
            auto next = skip_white_space();
            if (!next) fail_at_peek("EOF while parsing a list");
            if (*next == ']') break;
            // A comma counts as a separator only after the first element. In "[,1]" it falls
            // through to read_value and fails as "expected value"; in "[1,]" the bracket after it
            // is caught below as a trailing comma.
            if (*next == ',' && !first) {
                ++pos_;
                next = skip_white_space();
            } else if (first) {
                first = false;
            } else {
                fail_at_peek("expected `,` or `]`");
            }
            if (!next) fail_at_peek("EOF while parsing a value");
            if (*next == ']') fail_at_peek("trailing comma");
            array.push_back(read_value());
        }
        ++pos_;  // ']'
        --depth_;
        return array;
    }

    json read_object() {
        enter_nesting();
        ++pos_;  // '{'
        json object = json::object();
        bool first = true;
        while (true) {
            auto next = skip_white_space();
            if (!next) fail_at_peek("EOF while parsing an object");
            if (*next == '}') break;
            // Same separator rule as in read_array, but a leading comma fails as a key that is not
            // a string.
            if (*next == ',' && !first) {
                ++pos_;
                next = skip_white_space();
            } else if (first) {
                first = false;
            } else {
                fail_at_peek("expected `,` or `}`");
            }
            if (!next) fail_at_peek("EOF while parsing a value");
            if (*next == '}') fail_at_peek("trailing comma");
            if (*next != '"') fail_at_peek("key must be a string");
            ++pos_;
            std::string key = read_string();

            next = skip_white_space();
            if (!next) fail_at_peek("EOF while parsing an object");
            if (*next != ':') fail_at_peek("expected `:`");
            ++pos_;
            // The last value of a repeated key replaces the earlier ones and the result shows no
            // trace of the repeat, so a caller that must refuse repeats cannot learn of them here.
            object[std::move(key)] = read_value();
        }
        ++pos_;  // '}'
        --depth_;
        return object;
    }

    // Reads the rest of a string whose opening quote is consumed.
    std::string read_string() {
        std::string out;
        while (true) {
            // Plain bytes are copied in runs that end at a quote, a backslash, a control character
            // or the end of the text. These stops are ASCII, so they cannot fall inside a valid
            // multi-byte character and each run can be checked alone.
            const std::size_t start = pos_;
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(peek());
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            const std::string_view raw = text_.substr(start, pos_ - start);
            // Comes before the end-of-text check, so bad UTF-8 in an unclosed string is reported
            // as such; the position is the end of the run, not the bad byte.
            if (!utf8::is_valid(raw)) fail_here("invalid unicode code point");
            out.append(raw);
            if (at_end()) fail_here("EOF while parsing a string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            read_escape(out);
        }
    }

    void read_escape(std::string& out) {
        if (at_end()) fail_here("EOF while parsing a string");
        switch (text_[pos_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': read_unicode_escape(out); break;
            default: fail_here("invalid escape");
        }
    }

    std::uint16_t read_hex4() {
        if (pos_ + 4 > text_.size()) {
            pos_ = text_.size();
            fail_here("EOF while parsing a string");
        }
        std::uint16_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) fail_here("invalid escape");
            value = static_cast<std::uint16_t>(value * 16 + digit);
        }
        return value;
    }

    void read_unicode_escape(std::string& out) {
        const std::uint16_t first = read_hex4();
        if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
        if (first < 0xD800 || first > 0xDBFF) {
            utf8::append(out, first);
            return;
        }
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) fail_here("EOF while parsing a string");
            if (text_[pos_++] != expected) fail_here("unexpected end of hex escape");
        }
        const std::uint16_t second = read_hex4();
        if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
        utf8::append(out, 0x10000 + ((char32_t{first} - 0xD800) << 10) + (second - 0xDC00));
    }

    bool peek_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Reads a number whose sign (if any) is consumed; `start` of the text includes the sign.
    json read_number(bool positive) {
        const std::size_t start = positive ? pos_ : pos_ - 1;
        if (at_end()) fail_here("EOF while parsing a value");
        const char lead = text_[pos_++];
        std::uint64_t magnitude = 0;
        bool fits = true;
        if (lead == '0') {
            // A zero may not lead further digits: "01" fails at column 2, while "0.5" and "0e1" go
            // on.
            if (peek_digit()) fail_at_peek("invalid number");
        } else if (lead >= '1' && lead <= '9') {
            magnitude = static_cast<std::uint64_t>(lead - '0');
            while (peek_digit()) {
                const auto digit = static_cast<std::uint64_t>(text_[pos_++] - '0');
                // Tests before multiplying, so magnitude cannot wrap. 18446744073709551615 still
                // fits; with a last digit of 6 the bound drops to 1844674407370955160, the digits
                // so far exceed it, and fits turns false for good. Later digits are then just
                // consumed, and the number is read again as a double.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
                if (fits) magnitude = magnitude * 10 + digit;
            }
        } else {
            fail_here("invalid number");
        }

        bool is_float = !fits;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (!peek_digit()) fail_at_peek(at_end() ? "EOF while parsing a value" : "invalid number");
            while (peek_digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) fail_here("EOF while parsing a value");
            if (text_[pos_] < '0' || text_[pos_] > '9') {
                ++pos_;
                fail_here("invalid number");
            }
            while (peek_digit()) ++pos_;
        }

        if (!is_float) {
            // Non-negative integers are held as unsigned, which keeps values above the signed
            // range exact.
            if (positive) return magnitude;
            // "-0" has no integer form that keeps its sign.
            constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
            if (magnitude == 0 || magnitude > min_magnitude) return -static_cast<double>(magnitude);
            // Negating 2^63 as a signed value would overflow, so this one magnitude is returned as
            // a constant; the next one, -9223372036854775809, has already become a double.
            if (magnitude == min_magnitude) return std::numeric_limits<std::int64_t>::min();
            return -static_cast<std::int64_t>(magnitude);
        }
        const double value = to_double(text_.substr(start, pos_ - start));
        // A value too large for a double, such as 1e400, is refused; one too small, such as
        // 1e-400, is not.
        if (std::isinf(value)) fail_here("number out of range");
        return value;
    }

    // The grammar is checked already; strtod_l with the C locale rounds correctly and does not
    // depend on the process locale's decimal point.
    static double to_double(std::string_view number) {
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        const std::string text(number);
        return strtod_l(text.c_str(), nullptr, c_locale);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

Result<nlohmann::json> read_value(std::string_view text) {
    Reader reader(text);
    // Only syntax errors become an Error; other exceptions, such as a failed allocation, pass
    // through. Lines are counted on failure alone, so well-formed input does not pay for it.
    try {
        return reader.read_document();
    } catch (const SyntaxError& error) {
        return fail(std::string(error.what) + " at " + reader.position_text(error.index));
    }
}

}  // namespace sitelens::json
