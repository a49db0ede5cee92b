// The spellings a key takes in transit, made the plain way (a loop per encoding), for stand-ins
// of outside services that quote a key back.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace test_support {

// Upper case; every character \u-escaped (lower- and upper-case hex) and only the first;
// percent-encoded (upper- and lower-case hex); base64 standard and URL-safe, with and without
// padding; hex in both cases.
inline std::vector<std::string> key_spellings(const std::string& key) {
    const auto each_byte = [&](auto&& spell) {
        std::string out;
        for (const char c : key) out += spell(static_cast<unsigned char>(c));
        return out;
    };
    const auto hex = [](unsigned value, bool upper) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        return std::string{digits[value >> 4], digits[value & 15]};
    };
    const auto base64 = [&](const char* alphabet, bool pad) {
        std::string out;
        for (std::size_t at = 0; at < key.size(); at += 3) {
            unsigned group = 0;
            const std::size_t count = std::min<std::size_t>(3, key.size() - at);
            for (std::size_t i = 0; i < 3; ++i) {
                group = (group << 8) | (i < count ? static_cast<unsigned char>(key[at + i]) : 0u);
            }
            for (std::size_t i = 0; i <= count; ++i) out += alphabet[(group >> (18 - 6 * i)) & 63];
            if (pad) out.append(3 - count, '=');
        }
        return out;
    };
    const char* standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string first_escaped = key;
    first_escaped.replace(0, 1, "\\u00" + hex(static_cast<unsigned char>(key[0]), false));
    return {
        upper,
        each_byte([&](unsigned c) { return "\\u00" + hex(c, false); }),
        each_byte([&](unsigned c) { return "\\u00" + hex(c, true); }),
        first_escaped,
        each_byte([&](unsigned c) { return std::isalnum(c) ? std::string(1, static_cast<char>(c)) : "%" + hex(c, true); }),
        each_byte([&](unsigned c) { return std::isalnum(c) ? std::string(1, static_cast<char>(c)) : "%" + hex(c, false); }),
        base64(standard, true),
        base64(standard, false),
        base64(url_safe, true),
        base64(url_safe, false),
        each_byte([&](unsigned c) { return hex(c, false); }),
        each_byte([&](unsigned c) { return hex(c, true); }),
    };
}

}  // namespace test_support
