// The spellings are built once per key. A text is then read once: at each place that could start a
// spelling, its characters are read through their escapes (a JSON escape or a percent escape stands
// for the character it encodes, so mixed spellings such as "\u0073k%2D..." are caught too), and the
// longest spelling found there becomes the mask.
#include "api_keys/key_scrubber.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace api_keys {
namespace {

constexpr std::string_view MASK = "***";
// A derived spelling shorter than this would hit ordinary text more often than it hides a key
// (it comes from a key of five bytes or fewer); the key itself is scrubbed whatever its length.
constexpr std::size_t MIN_DERIVED_LENGTH = 8;

constexpr std::string_view BASE64_STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view BASE64_URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same(char a, char b, bool any_case) { return a == b || (any_case && lower(a) == lower(b)); }

bool read_hex(std::string_view text, std::size_t at, std::size_t digits, std::uint32_t& value) {
    if (at + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = lower(text[i]);
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// One character of a text as it reads: the bytes it stands for and how many bytes of the text
// spell it.
struct Unit {
    std::array<char, 4> bytes{};
    std::size_t size = 1;
    std::size_t length = 1;
};

void set_code_point(Unit& unit, std::uint32_t code_point) {
    const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    if (code_point < 0x80) {
        unit.bytes = {byte(code_point)};
        unit.size = 1;
    } else if (code_point < 0x800) {
        unit.bytes = {byte(0xC0 | (code_point >> 6)), byte(0x80 | (code_point & 0x3F))};
        unit.size = 2;
    } else if (code_point < 0x10000) {
        unit.bytes = {byte(0xE0 | (code_point >> 12)), byte(0x80 | ((code_point >> 6) & 0x3F)),
                      byte(0x80 | (code_point & 0x3F))};
        unit.size = 3;
    } else {
        unit.bytes = {byte(0xF0 | (code_point >> 18)), byte(0x80 | ((code_point >> 12) & 0x3F)),
                      byte(0x80 | ((code_point >> 6) & 0x3F)), byte(0x80 | (code_point & 0x3F))};
        unit.size = 4;
    }
}

// \uXXXX (a surrogate pair as two), or none when the escape is not a whole character.
bool read_unicode_escape(std::string_view text, std::size_t at, Unit& unit) {
    std::uint32_t code_point = 0;
    if (!read_hex(text, at + 2, 4, code_point)) return false;
    std::size_t length = 6;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        std::uint32_t low = 0;
        if (at + 8 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u' || !read_hex(text, at + 8, 4, low) ||
            low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        length = 12;
    }
    set_code_point(unit, code_point);
    unit.length = length;
    return true;
}

Unit read_unit(std::string_view text, std::size_t at) {
    Unit unit;
    unit.bytes[0] = text[at];
    std::uint32_t byte = 0;
    if (text[at] == '%' && read_hex(text, at + 1, 2, byte)) {
        unit.bytes[0] = static_cast<char>(byte);
        unit.length = 3;
        return unit;
    }
    if (text[at] != '\\' || at + 1 >= text.size()) return unit;
    constexpr std::string_view SHORT_ESCAPES = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (std::size_t i = 0; i < SHORT_ESCAPES.size(); i += 2) {
        if (text[at + 1] != SHORT_ESCAPES[i]) continue;
        unit.bytes[0] = SHORT_ESCAPES[i + 1];
        unit.length = 2;
        return unit;
    }
    if (text[at + 1] == 'u') read_unicode_escape(text, at, unit);
    return unit;
}

bool unit_matches(const Unit& unit, std::string_view rest, bool any_case) {
    if (unit.size > rest.size()) return false;
    for (std::size_t i = 0; i < unit.size; ++i) {
        if (!same(unit.bytes[i], rest[i], any_case)) return false;
    }
    return true;
}

// Where the spelling ends when the text holds it at `at`, read through escapes; npos otherwise.
// An escape that does not match may still be the key's own '%' or '\' standing as it is.
std::size_t match_read(std::string_view text, std::size_t at, std::string_view spelling, bool any_case) {
    std::size_t matched = 0;
    while (matched < spelling.size()) {
        if (at >= text.size()) return std::string_view::npos;
        const Unit unit = read_unit(text, at);
        if (unit_matches(unit, spelling.substr(matched), any_case)) {
            matched += unit.size;
            at += unit.length;
        } else if (unit.length > 1 && same(text[at], spelling[matched], any_case)) {
            ++matched;
            ++at;
        } else {
            return std::string_view::npos;
        }
    }
    return at;
}

// The same, byte for byte: a key holding '%' or '\' may stand in a text unescaped.
std::size_t match_literal(std::string_view text, std::size_t at, std::string_view spelling, bool any_case) {
    if (text.size() - at < spelling.size()) return std::string_view::npos;
    for (std::size_t i = 0; i < spelling.size(); ++i) {
        if (!same(text[at + i], spelling[i], any_case)) return std::string_view::npos;
    }
    return at + spelling.size();
}

// Whether the byte at `at` follows an odd run of backslashes.
bool escaped_by_backslash(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (run < at && text[at - 1 - run] == '\\') ++run;
    return run % 2 == 1;
}

std::string hex_of(std::string_view bytes) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 15];
    }
    return out;
}

// Without padding.
std::string base64_of(std::string_view bytes, std::string_view alphabet) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 63];
        }
    }
    if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
    return out;
}

// The characters of base64 that come from the key alone when it starts `offset` bytes into a
// group of three: the same whatever surrounds the key.
std::string base64_core(std::string_view key, std::size_t offset, std::string_view alphabet) {
    const std::string encoded = base64_of(std::string(offset, '\0') + std::string(key), alphabet);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + key.size()) / 6;
    return end > first ? encoded.substr(first, end - first) : std::string();
}

}  // namespace

KeyScrubber::KeyScrubber(std::string_view key) {
    if (key.empty()) return;
    std::vector<Spelling> derived = {{hex_of(key), true}};
    for (const auto alphabet : {BASE64_STANDARD, BASE64_URL_SAFE}) {
        const std::string unpadded = base64_of(key, alphabet);
        derived.push_back({unpadded + std::string((3 - key.size() % 3) % 3, '='), false});
        derived.push_back({unpadded, false});
        for (std::size_t offset = 0; offset < 3; ++offset) derived.push_back({base64_core(key, offset, alphabet), false});
    }
    spellings_.push_back({std::string(key), true});
    for (auto& spelling : derived) {
        if (spelling.text.size() < MIN_DERIVED_LENGTH) continue;
        const auto known = std::find_if(spellings_.begin(), spellings_.end(),
                                        [&](const Spelling& other) { return other.text == spelling.text; });
        if (known == spellings_.end()) spellings_.push_back(std::move(spelling));
    }
    std::stable_sort(spellings_.begin(), spellings_.end(),
                     [](const Spelling& a, const Spelling& b) { return a.text.size() > b.text.size(); });
    for (std::size_t index = 0; index < spellings_.size(); ++index) {
        auto& spelling = spellings_[index];
        spelling.has_escape_characters = spelling.text.find_first_of("%\\") != std::string::npos;
        const char first = spelling.text.front();
        const auto bit = std::uint32_t{1} << index;
        starts_[static_cast<unsigned char>(first)] |= bit;
        if (spelling.any_case) {
            starts_[static_cast<unsigned char>(lower(first))] |= bit;
            starts_[static_cast<unsigned char>(upper(first))] |= bit;
        }
    }
}

std::size_t KeyScrubber::match(std::string_view text, std::size_t at) const {
    const Unit first = read_unit(text, at);
    std::uint32_t candidates = starts_[static_cast<unsigned char>(first.bytes[0])];
    if (first.length > 1) candidates |= starts_[static_cast<unsigned char>(text[at])];
    // Lowest bit first: the longest spelling that fits.
    for (; candidates != 0; candidates &= candidates - 1) {
        const Spelling& spelling = spellings_[static_cast<std::size_t>(std::countr_zero(candidates))];
        auto end = match_read(text, at, spelling.text, spelling.any_case);
        if (end == std::string_view::npos && spelling.has_escape_characters) {
            end = match_literal(text, at, spelling.text, spelling.any_case);
        }
        if (end != std::string_view::npos) return end;
    }
    return std::string_view::npos;
}

std::string KeyScrubber::operator()(std::string text) const {
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (starts_[static_cast<unsigned char>(c)] == 0 && c != '%' && c != '\\') {
            ++at;
            continue;
        }
        const std::size_t end = match(text, at);
        if (end == std::string_view::npos) {
            ++at;
            continue;
        }
        // A spelling that starts at the second backslash of "\\" (a key escaped twice over) takes the
        // first one with it, so the mask never leaves half an escape behind in a JSON text.
        if (text[at] == '\\' && at > copied && escaped_by_backslash(text, at)) --at;
        if (!changed) out.reserve(text.size());
        changed = true;
        out.append(text, copied, at - copied);
        out += MASK;
        copied = at = end;
    }
    if (!changed) return text;
    out.append(text, copied);
    return out;
}

}  // namespace api_keys
