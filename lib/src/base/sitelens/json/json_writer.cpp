/*
 * Turns a JSON value into text by walking it recursively and appending every piece to one output
 * string. Each dump function makes an empty string and a Writer over it, then starts at depth 0.
 * Scalars are written in place, while arrays and objects call back into the same walk one level
 * deeper. Strings and keys are checked as UTF-8 before they are escaped. Floating-point numbers
 * get their shortest digits from std::to_chars, and a shared layout step then decides between
 * plain and scientific spelling.
 */
#include "sitelens/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/utils/utf8.h"

namespace sitelens::json {
namespace {

// Lays out shortest digits the way the stored files have always spelled them: plain decimals while
// the decimal exponent stays within [low, high], scientific with a bare exponent otherwise.
std::string layout(const char* sci, int max_int_digits, int min_exp) {
    // `sci` is std::to_chars scientific shortest output: [-]d[.ddd]e[+-]xx
    std::string_view s(sci);
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    // The caller must pass finite numbers only: "inf" and "nan" hold no 'e', and the parsing below
    // relies on finding one.
    const auto e = s.find('e');
    std::string digits;
    for (const char c : s.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    // std::from_chars does not accept a leading plus sign, so "e+21" is read from the 2; a minus
    // sign is left for it to parse.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point relative to the digits
    // k counts the zeros needed after the digits to reach the decimal point; negative means the
    // point falls inside or before them. For 123.45 the digits are 12345, kk is 3 and k is -2.
    const int k = kk - length;
    // Whole numbers: 5 has kk 1 and k 0 and gives "5.0". With a limit of 16, 1e15 (kk 16) is still
    // written out, while 1e16 becomes "1e16".
    if (k >= 0 && kk <= max_int_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_int_digits) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > min_exp && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Expects valid UTF-8, since bytes from 0x80 up are copied through unchanged; append_string sees
// to that.
void append_escaped(std::string& out, std::string_view text) {
    static const char* HEX = "0123456789abcdef";
    out += '"';
    // Runs of bytes that need no escape are copied whole; they are nearly all of any text, so they
    // are skipped eight bytes at a time.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t w) { return ((w - ONES) & ~w & HIGH) != 0; };
    // Start of the bytes not yet copied to the output; everything from here up to i needs no
    // escape.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint64_t word;
        while (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // The high bit of some byte survives exactly when the word holds a byte below 0x20.
            // Masking with ~word keeps bytes of 0x80 and up from counting as control characters.
            const bool control = ((word - ONES * 0x20) & ~word & HIGH) != 0;
            // XOR turns a matching byte into zero, so the zero-byte test finds quotes and
            // backslashes. A hit only says that the word holds one; the single-byte step below
            // finds where.
            if (control || has_zero_byte(word ^ (ONES * '"')) || has_zero_byte(word ^ (ONES * '\\'))) break;
            i += sizeof word;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // i has already moved past the special byte, so the run ends at i - 1. For a"b this copies
        // a, writes the escape and restarts the run at b.
        out.append(text.data() + run, i - 1 - run);
        run = i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// Works for both nlohmann::json and ordered_json. It keeps a reference to the output string, which
// must outlive it.
template <class J>
class Writer {
public:
    Writer(std::string& out, Style style, bool sorted = false)
        : out_(out), pretty_(style == Style::Pretty), sorted_(sorted) {}

    void write(const J& v, int depth) {
        switch (v.type()) {
            case nlohmann::detail::value_t::null:
            case nlohmann::detail::value_t::discarded: out_ += "null"; break;
            case nlohmann::detail::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; break;
            case nlohmann::detail::value_t::number_integer: out_ += std::to_string(v.template get<std::int64_t>()); break;
            // Kept apart from the signed case because values above the int64 maximum would not
            // survive a signed read.
            case nlohmann::detail::value_t::number_unsigned: out_ += std::to_string(v.template get<std::uint64_t>()); break;
            case nlohmann::detail::value_t::number_float: out_ += format_f64(v.template get<double>()); break;
            case nlohmann::detail::value_t::string: append_string(out_, v.template get_ref<const std::string&>()); break;
            case nlohmann::detail::value_t::binary: out_ += "null"; break;
            case nlohmann::detail::value_t::array: write_array(v, depth); break;
            case nlohmann::detail::value_t::object: write_object(v, depth); break;
        }
    }

private:
    void newline(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void write_array(const J& v, int depth) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            write(item, depth + 1);
        }
        newline(depth);
        out_ += ']';
    }

    void write_object(const J& v, int depth) {
        // Returning before any newline call keeps an empty object as "{}" in pretty style too.
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        const auto member = [&](const std::string& key, const J& value) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            append_string(out_, key);
            out_ += pretty_ ? ": " : ":";
            write(value, depth + 1);
        };
        if (sorted_) {
            using Member = std::pair<const std::string*, const J*>;
            // Holds pointers to keys and values rather than copies; they stay valid because the
            // object is not changed during the walk.
            std::vector<Member> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            const auto by_key = [](const Member& a, const Member& b) { return *a.first < *b.first; };
            // Large objects (n-gram tables) are usually in order already.
            if (!std::is_sorted(members.begin(), members.end(), by_key)) std::sort(members.begin(), members.end(), by_key);
            for (const auto& [key, value] : members) member(*key, *value);
        } else {
            for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
        }
        newline(depth);
        out_ += '}';
    }

    std::string& out_;
    bool pretty_;
    bool sorted_;
};

}  // namespace

std::string format_f64(double value) {
    // JSON has no spelling for infinities or NaN, and layout could not parse them.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // One byte is held back for the terminator, which std::to_chars does not write and layout
    // needs.
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *res.ptr = '\0';
    return layout(buf, 16, -5);
}

std::string format_f32(float value) {
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // The float overload gives the shortest digits for 32 bits; widened to double first, 0.1f
    // would print as 0.10000000149011612.
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *res.ptr = '\0';
    return layout(buf, 13, -6);
}

void append_string(std::string& out, std::string_view text) {
    if (utf8::is_valid(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, utf8::decode_lossy(text));
    }
}

std::string dump(const nlohmann::json& value, Style style) {
    std::string out;
    Writer<nlohmann::json>(out, style).write(value, 0);
    return out;
}

std::string dump(const nlohmann::ordered_json& value, Style style) {
    std::string out;
    Writer<nlohmann::ordered_json>(out, style).write(value, 0);
    return out;
}

// Nested objects are sorted as well, because the same Writer handles every level.
std::string dump_sorted(const nlohmann::ordered_json& value) {
    std::string out;
    Writer<nlohmann::ordered_json>(out, Style::Compact, true).write(value, 0);
    return out;
}

}  // namespace sitelens::json
