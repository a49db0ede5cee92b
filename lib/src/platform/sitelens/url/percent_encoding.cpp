// The encode-set table and the percent-encoding and -decoding loops.
#include "sitelens/url/percent_encoding.h"

namespace sitelens::url {
namespace detail {
namespace {

// Percent-encodes and percent-decodes byte strings. A table with one entry per byte value, built
// from nested character lists, holds a bit for each encode set the byte belongs to, so the encoder
// settles a byte with a single lookup through in_encode_set. Encoding into a fresh string is the
// appending form run on an empty one. Decoding does not consult the table: it undoes an escape
// whichever set produced it.
constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

constexpr bool in_chars(unsigned char b, std::string_view chars) {
    for (const char c : chars)
        if (static_cast<unsigned char>(c) == b) return true;
    return false;
}

constexpr std::array<std::uint8_t, 256> build_members() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        // Bytes from 0x80 up count as c0, and every other set includes c0, so each byte of a
        // multi-byte UTF-8 character is escaped whatever the set.
        const bool c0 = b < 0x20 || b > 0x7E;
        const bool fragment = c0 || in_chars(byte, " \"<>`");
        // Query does not extend Fragment: it lacks the backquote, which comes back in Path. The
        // entry for the backquote is therefore 0xF2, bits 1 and 4 to 7.
        const bool query = c0 || in_chars(byte, " \"#<>");
        const bool special_query = query || byte == '\'';
        const bool path = query || in_chars(byte, "?^`{}");
        const bool userinfo = path || in_chars(byte, "/:;=@[\\]|");
        const bool component = userinfo || in_chars(byte, "$%&+,");
        const bool form = component || in_chars(byte, "!'()~");
        std::uint8_t m = 0;
        if (c0) m |= bit(EncodeSet::C0Control);
        if (fragment) m |= bit(EncodeSet::Fragment);
        if (query) m |= bit(EncodeSet::Query);
        if (special_query) m |= bit(EncodeSet::SpecialQuery);
        if (path) m |= bit(EncodeSet::Path);
        if (userinfo) m |= bit(EncodeSet::Userinfo);
        if (component) m |= bit(EncodeSet::Component);
        if (form) m |= bit(EncodeSet::FormUrlencoded);
        table[b] = m;
    }
    return table;
}

}  // namespace

const std::array<std::uint8_t, 256> ENCODE_SET_MEMBERS = build_members();

}  // namespace detail

namespace {
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// `text` must not view into `out`, since an append may move the buffer. With the Path set, "a b"
// is appended as "a", then "%20", then the final run "b".
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
    std::size_t run = 0;  // start of the pending run of bytes that need no encoding
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!in_encode_set(b, set)) continue;
        out.append(text.data() + run, i - run);
        const char escape[3] = {'%', HEX_UPPER[b >> 4], HEX_UPPER[b & 0xF]};
        out.append(escape, 3);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    append_percent_encoded(out, text, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. Output is
        // not scanned again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace sitelens::url
