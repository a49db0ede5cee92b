// Percent-encoding and -decoding with the URL Standard's encode sets. Input is taken as UTF-8
// bytes, so encoding a byte at a time is the same as UTF-8 percent-encoding each code point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitelens::url {

// The standard's sets, each listed with what it adds to the set it extends.
enum class EncodeSet : std::uint8_t {
    C0Control,       // C0 controls and everything above "~"
    Fragment,        // C0Control + space " < > `
    Query,           // C0Control + space " # < >
    SpecialQuery,    // Query + '
    Path,            // Query + ? ^ ` { }
    Userinfo,        // Path + / : ; = @ [ \ ] |
    Component,       // Userinfo + $ % & + ,
    FormUrlencoded,  // Component + ! ' ( ) ~
};

namespace detail {
// Bit i of entry b is set when byte b belongs to EncodeSet i.
extern const std::array<std::uint8_t, 256> ENCODE_SET_MEMBERS;
}  // namespace detail

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (detail::ENCODE_SET_MEMBERS[byte] >> static_cast<unsigned>(set)) & 1u;
}

// Appends `text` to `out`, writing every byte of `set` as "%XX" (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

std::string percent_encode(std::string_view text, EncodeSet set);

// Replaces every "%XX" with its byte; a "%" without two hex digits stays as it is. The result is
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace sitelens::url
