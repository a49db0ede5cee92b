// The URL Standard's host parser with its IPv4, IPv6 and opaque-host parsers and serialisers.
// A plain ASCII domain (the common case) is only lower-cased and checked; IDNA runs only for
// non-ASCII names.
#include "sitelens/url/host.h"

#include "sitelens/url/idna.h"
#include "sitelens/url/percent_encoding.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::url {
namespace {

// Turns a host's text into one normal form and reports its kind. Brackets lead to the IPv6 parser,
// an opaque host is only checked and percent-encoded, and everything else is treated as a domain,
// which becomes an IPv4 address if its last label is a number. Addresses go through integers and
// back to text, so different spellings of one address end up equal. After an error the output may
// hold partial text and the kind is not set, so both count only with ParseError::None.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// "%" is forbidden here but not in the host set: an opaque host keeps its escapes, while a domain
// has already been decoded, so a "%" still present is a literal one, as from "%25".
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The IPv4 number parser. Values above 2^32 are clamped to 2^32 + 1: every such value fails
// later, and clamping keeps long digit strings from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves no digits and counts as 0, and a single "0" stays decimal. With the octal
    // prefix "08" fails, because 8 is not below the radix.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // The clamp still exceeds the largest limit parse_ipv4 tests, and a clamped value times 16
    // plus 15 fits easily in 64 bits.
    constexpr std::uint64_t CLAMP = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (const char c : input) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > CLAMP) value = CLAMP;
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    if (domain.empty()) return false;
    if (domain.back() == '.') domain.remove_suffix(1);
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (const char c : last) all_digits &= c >= '0' && c <= '9';
    // The digit test is needed beside the number parser: "09" is not valid octal, yet "a.09" must
    // go to the IPv4 parser and be refused there instead of passing as a domain.
    return all_digits || parse_ipv4_number(last).has_value();
}

bool is_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

ParseError parse_opaque_host(std::string_view input, std::string& out, HostKind& kind) {
    for (const char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
    append_percent_encoded(out, input, EncodeSet::C0Control);
    // An empty opaque host is accepted with a kind of its own, whereas parse_domain reports an
    // empty input as an error.
    kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    return ParseError::None;
}

ParseError parse_domain(std::string_view input, std::string& out, HostKind& kind) {
    if (input.empty()) return ParseError::EmptyHost;
    // Declared outside the block because domain may be a view into it until the function ends.
    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos) {
        decoded = percent_decode(domain);
        if (!utf8::is_valid(decoded)) decoded = utf8::decode_lossy(decoded);
        domain = decoded;
    }
    if (is_ascii(domain)) {
        out.reserve(domain.size());
        for (const char c : domain) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
        auto ascii = domain_to_ascii(domain);
        if (!ascii) return ParseError::IdnaError;
        out = std::move(*ascii);
    }
    // The result is checked, not the input, so characters produced by decoding or IDNA mapping are
    // caught too: "a%2Fb" has become "a/b" and is refused.
    for (const char c : out) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
    }
    if (ends_in_a_number(out)) {
        const auto address = parse_ipv4(out);
        if (!address) return ParseError::InvalidIpv4Address;
        out.clear();
        serialize_ipv4(*address, out);
        kind = HostKind::Ipv4;
        return ParseError::None;
    }
    kind = HostKind::Domain;
    return ParseError::None;
}

}  // namespace

ParseError parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind) {
    out.clear();
    // Tested before is_opaque, so a bracketed IPv6 address is parsed the same way for opaque and
    // other hosts.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return ParseError::InvalidIpv6Address;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return ParseError::InvalidIpv6Address;
        out += '[';
        serialize_ipv6(*address, out);
        out += ']';
        kind = HostKind::Ipv6;
        return ParseError::None;
    }
    if (is_opaque) return parse_opaque_host(input, out, kind);
    return parse_domain(input, out, kind);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::string_view parts[4];
    std::size_t count = 0;
    // One trailing dot is allowed. A lone "." is kept and then fails on its empty parts.
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    for (;;) {
        const std::size_t dot = input.find('.');
        // Must come before the store, since a fifth part would be written past the end of the
        // array.
        if (count == 4) return std::nullopt;
        parts[count++] = input.substr(0, dot);
        if (dot == std::string_view::npos) break;
        input.remove_prefix(dot + 1);
    }
    std::uint64_t numbers[4];
    for (std::size_t i = 0; i < count; ++i) {
        const auto number = parse_ipv4_number(parts[i]);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all bytes the earlier ones leave: with two parts it must be below
    // 2^24, with four below 256. "1.2.3" puts 1 and 2 in the top bytes and 3 in the low 16 bits,
    // giving 1.2.0.3.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    // Reading past the end gives -1, which no byte can equal, so the parser can look ahead without
    // bounds checks of its own.
    const auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(0) == ':') {
        if (at(1) != ':') return std::nullopt;
        pointer = 2;
        ++piece_index;
        compress = static_cast<int>(piece_index);
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::nullopt;
        // The colon after a piece is consumed together with that piece, so one found here is the
        // second half of "::". Only one "::" is allowed, and it takes up a zero piece itself.
        if (at(pointer) == ':') {
            if (compress != -1) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = static_cast<int>(piece_index);
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && pointer < n && hex_value(input[pointer]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal, so the pointer goes back to read them again as
            // decimal. The dotted part fills two pieces, hence the limit of 6 on the index.
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
                    else return std::nullopt;
                }
                if (at(pointer) < '0' || at(pointer) > '9') return std::nullopt;
                while (at(pointer) >= '0' && at(pointer) <= '9') {
                    const int number = at(pointer) - '0';
                    // -1 marks that no digit has been read yet, which tells a plain "0" from a
                    // leading zero: "0" is accepted and "01" is not.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share one piece: 192.168 gives 192 * 0x100 + 168 = 0xC0A8.
                // The index therefore moves on after the second and fourth numbers.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A single colon must be followed by something, so "1:" is refused.
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces written after "::" to the end, leaving zeros in the gap. For "1::2",
        // compress is 2 and piece_index 3, so one swap exchanges address[2] with address[7] and
        // gives 1,0,0,0,0,0,0,2.
        std::size_t swaps = piece_index - static_cast<std::size_t>(compress);
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[static_cast<std::size_t>(compress) + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out += '.';
    }
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
    // keeps the earlier of two equal runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // After an earlier piece its separating colon is already written, so one more
            // completes the "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is always written, so 0x00a0 gives
            // "a0" and a zero piece gives "0".
            if (digit != 0 || started || shift == 0) {
                out += HEX[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
}

}  // namespace sitelens::url
