// Byte-level UTF-8 scanning shared by strict validation and lossy decoding.
#include "sitelens/utils/utf8.h"

#include <cstdint>
#include <cstring>

namespace sitelens::utf8 {
namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; `subpart` receives the
// length of the maximal ill-formed subpart (at least 1) in that case.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& subpart) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    subpart = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) return 0;
        subpart = k + 1;
    }
    return need;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    std::size_t i = 0, subpart;
    while (i < bytes.size()) {
        // ASCII eight bytes at a time: most text is nearly all of it.
        std::uint64_t word;
        while (i + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += sizeof word;
        }
        if (i >= bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
        const std::size_t n = sequence_at(bytes, i, subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t cut_tail_length(std::string_view bytes) {
    // The lead byte of the last sequence lies within its last four bytes.
    const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (std::size_t i = bytes.size(); i > from; --i) {
        const std::size_t at = i - 1;
        if ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) continue;
        std::size_t subpart;
        if (sequence_at(bytes, at, subpart) != 0 || at + subpart != bytes.size()) return 0;
        // A lone byte that starts no sequence is ill-formed, not cut.
        const auto lead = static_cast<unsigned char>(bytes[at]);
        return lead >= 0xC2 && lead <= 0xF4 ? subpart : 0;
    }
    return 0;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, subpart;
    while (i < bytes.size()) {
        const std::size_t n = sequence_at(bytes, i, subpart);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += subpart;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view truncate(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace sitelens::utf8
