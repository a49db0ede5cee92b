// Shared helpers of the technical audit analyzers.
#include "sitelens/analyzers/audit_common/audit_common.h"

#include <charconv>
#include <cstdlib>
#include <utility>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/utils/regex.h"

namespace sitelens::analyzers::audit_common {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // Only one plus is dropped: "++5" fails at the second one, and "+" alone becomes empty and is
    // refused below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit of 5 still fits, giving the 64-bit maximum; a 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = parse_u64(text);
    // Checked before narrowing, so 4294967296 gives no value instead of 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Returns a view, not a copy, so the caller must not keep it longer than the text behind it.
std::string_view raw_text(const html::Element& element) { return html::ElementIndex::of(element).text_of(element); }

bool has_preload_inside(const html::Element& scope, std::string_view url) {
    static const html::Selector PRELOAD = html::Selector::must_parse("link[rel='preload']");
    const auto& index = html::ElementIndex::of(scope);
    // The preload links of the whole document come from the index once; only those inside the
    // scope count.
    for (const auto& link : index.inside(index.by_tag("link"), scope)) {
        if (!PRELOAD.matches(link)) continue;
        if (link.attr("href") == url) return true;
    }
    return false;
}

}  // namespace sitelens::analyzers::audit_common

namespace sitelens::analyzers::audit_common {

std::size_t white_space_at(std::string_view text, std::size_t at) {
    // Keeps the decoder from reading past the end, and lets callers probe the end position freely.
    if (at >= text.size()) return 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t offset = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, offset, static_cast<std::int32_t>(text.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) return 0;
    // The decoder has moved `offset` past the character, so the difference is its length: a
    // no-break space at 4 leaves 6 and gives 2.
    return static_cast<std::size_t>(offset) - at;
}

std::optional<float> parse_f32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "1.5px". from_chars itself accepts no leading
    // plus or blank, and an out-of-range number comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string print_f32(float value) {
    auto text = fmt::format("{}", value);
    // The default format already gives the shortest digits, but very large and very small values
    // get an exponent; only those need the search below.
    if (text.find_first_of("eE") != std::string::npos) {
        // Shortest digits, written out in fixed notation.
        text = fmt::format("{:f}", value);
        // Adds decimals until the text reads back as the same value, so the first hit is the
        // shortest: 1e-05 reads back as 0 up to four decimals and becomes "0.00001" at five. The
        // smallest float is about 1.4e-45, so 60 decimals are enough.
        for (int precision = 0; precision <= 60; ++precision) {
            auto candidate = fmt::format("{:.{}f}", value, precision);
            if (parse_f32(candidate) == value) return candidate;
        }
    }
    return text;
}

}  // namespace sitelens::analyzers::audit_common

namespace sitelens::analyzers::audit_common {

utils::Regex must_compile(std::string_view pattern) {
    auto compiled = utils::Regex::compile(pattern);
    if (!compiled) std::abort();
    // Reached only with a compiled pattern, so the dereference is valid; the move hands it to the
    // caller.
    return std::move(*compiled);
}

}  // namespace sitelens::analyzers::audit_common
