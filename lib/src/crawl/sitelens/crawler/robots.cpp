// Parses robots.txt into the rules that apply to one crawler, compiled for matching by RuleIndex.
// The parse is a single streaming pass: a group's agents are complete before its first rule, so
// each rule is kept or dropped as it is read and no group structure outlives the line.
#include "sitelens/crawler/robots.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "sitelens/crawler/robots_index.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::crawler::robots {
namespace {

// The UTF-8 byte-order mark. `parse` strips one from the start of the text; left there, it would
// become part of the first line's key, and a "User-agent" on that line would not be recognised.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character, which
// `normalize` uses to tell a real escape from a stray "%".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char hex_upper(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

// The characters that mean the same escaped or bare in a URL, so `normalize` may decode their
// escapes without changing what a path refers to.
bool is_unreserved(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

// ---- Crawl-delay ------------------------------------------------------------------------------

// The decimal exponent of the leading non-zero digit of `digits` (integer digits followed by
// fraction digits) scaled by 10^exponent. Only its sign matters: it tells an overflow from an
// underflow when from_chars reports the value out of range.
long long leading_exponent(std::string_view int_digits, std::string_view frac_digits, long long exponent) {
    std::size_t first = 0;
    const std::size_t total = int_digits.size() + frac_digits.size();
    auto digit_at = [&](std::size_t i) { return i < int_digits.size() ? int_digits[i] : frac_digits[i - int_digits.size()]; };
    while (first < total && digit_at(first) == '0') ++first;
    // For "0.001" one integer digit and three skipped zeros give 1 - 1 - 3 = -3; for "12e400" the
    // result is 2 - 1 - 0 + 400 = 401.
    return static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first) + exponent;
}

// Seconds as a decimal floating-point number: optional sign, digits with an optional "." (".5"
// and "5." included), optional exponent. "inf", "infinity" and "nan" are numbers too but never
// finite. No spaces, no hexadecimal, no unit. strtod is not used: it takes hexadecimal, leading
// spaces and the locale's decimal point.
std::optional<double> parse_crawl_delay(std::string_view text) {
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading "+". A minus is only
    // remembered, so that "-0" can still pass at the end.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (ascii::equals_ignoring_case(text, "inf") || ascii::equals_ignoring_case(text, "infinity") || ascii::equals_ignoring_case(text, "nan")) {
        return std::nullopt;
    }

    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::string_view int_digits = text.substr(0, i);
    std::string_view frac_digits;
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac_digits = text.substr(start, i - start);
    }
    // At least one digit is needed on either side of the point: "", "+" and "." stop here.
    if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Saturate: anything past a few hundred is out of range either way.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        // An exponent mark without digits, as in "5e" or "5e+", makes the whole value invalid
        // instead of being ignored.
        if (i == start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    // Anything left over rejects the value: "10s" stops at index 2 of 3.
    if (i != text.size()) return std::nullopt;

    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars reports overflow and underflow with the same error and leaves `value` untouched,
    // so the digits decide: "1e400" has leading exponent 400 and is refused, "1e-400" has -400 and
    // becomes zero.
    if (ec == std::errc::result_out_of_range) {
        if (leading_exponent(int_digits, frac_digits, exponent) > 0) return std::nullopt;  // infinite
        value = 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    // "-0" is zero, not negative.
    if (negative && value != 0.0) return std::nullopt;
    return value;
}

// Finite, non-negative seconds to nanoseconds, rounded to nearest with ties to even, computed
// exactly from the binary value so 2.5 is 2,500,000,000 ns and not one off.
std::chrono::nanoseconds seconds_to_duration(double seconds) {
    constexpr auto MAX = std::chrono::nanoseconds::max();
    // 2^34 s is past nanoseconds::max() (about 2^33.1 s), and keeps the arithmetic below in range.
    if (seconds >= 17179869184.0) return MAX;
    if (seconds <= 0.0) return std::chrono::nanoseconds(0);
    int exp2 = 0;
    const double fraction = std::frexp(seconds, &exp2);  // seconds = fraction * 2^exp2
    // A double carries 53 significant bits, so scaling the fraction by 2^53 gives a whole number
    // and loses nothing. For 2.5 the fraction is 0.625 and exp2 is 2, so shift is 51 and the
    // result is 0.625 * 4 * 10^9 = 2,500,000,000.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exp2;  // seconds = mantissa / 2^shift, shift >= 19 here
    // The early return also keeps the shifts below within the 128 bits of the type; shifting by
    // the full width or more is undefined.
    if (shift >= 100) return std::chrono::nanoseconds(0);  // far below half a nanosecond
    using u128 = unsigned __int128;
    const u128 scaled = static_cast<u128>(mantissa) * 1'000'000'000u;  // < 2^83
    u128 nanos = scaled >> shift;
    const u128 rest = scaled & ((static_cast<u128>(1) << shift) - 1);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    // `rest` is the part of a nanosecond cut off by the shift. 2^-10 s is exactly 976,562.5 ns and
    // stays at the even 976,562; 3 * 2^-10 s is 2,929,687.5 ns and goes up to 2,929,688.
    if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
    // Values between about 2^33.1 and 2^34 seconds pass the first check but do not fit:
    // 10,000,000,000 s would be 10^19 ns, above the signed 64-bit limit.
    if (nanos > static_cast<u128>(MAX.count())) return MAX;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

// ---- Parsing ----------------------------------------------------------------------------------

enum class Key { UserAgent, Rule, CrawlDelay, Sitemap, Other };

// Matches whole keys, ignoring ASCII case, and accepts some common misspellings. `allow` has a
// meaning only when the result is Key::Rule.
Key classify(std::string_view key, bool& allow) {
    allow = false;
    if (ascii::equals_ignoring_case(key, "user-agent") || ascii::equals_ignoring_case(key, "useragent") || ascii::equals_ignoring_case(key, "user agent")) {
        return Key::UserAgent;
    }
    if (ascii::equals_ignoring_case(key, "allow")) {
        allow = true;
        return Key::Rule;
    }
    if (ascii::equals_ignoring_case(key, "disallow") || ascii::equals_ignoring_case(key, "disalow") || ascii::equals_ignoring_case(key, "dissallow")) {
        return Key::Rule;
    }
    if (ascii::equals_ignoring_case(key, "crawl-delay") || ascii::equals_ignoring_case(key, "crawldelay")) return Key::CrawlDelay;
    if (ascii::equals_ignoring_case(key, "sitemap") || ascii::equals_ignoring_case(key, "site-map")) return Key::Sitemap;
    return Key::Other;
}

// The lower-cased names under which a group can address this crawler: the leading product token
// and the one after "compatible;". "Mozilla/5.0 (compatible; ExampleBot/1.0)" gives "mozilla" and
// "examplebot". With no token at all, only "*" groups can apply.
std::vector<std::string> crawler_tokens(std::string_view user_agent) {
    std::vector<std::string> tokens;
    if (std::string own = product_token(user_agent); !own.empty()) tokens.push_back(std::move(own));
    std::string lowered(user_agent);
    for (char& c : lowered) c = ascii::to_lower(c);
    constexpr std::string_view MARKER = "compatible;";
    // Lower-casing works byte by byte, so an offset found in `lowered` is valid in `user_agent`
    // too.
    if (const std::size_t at = lowered.find(MARKER); at != std::string::npos) {
        std::string compatible = product_token(user_agent.substr(at + MARKER.size()));
        if (!compatible.empty() && (tokens.empty() || tokens.front() != compatible)) {
            tokens.push_back(std::move(compatible));
        }
    }
    return tokens;
}

// The rules and delay of one kind of group ("named for this crawler" or "*"), gathered in file
// order as the groups are read.
struct Selection {
    // Set by the agent line itself, not by a rule, so a group that names the crawler but holds no
    // rules still takes precedence over "*".
    bool group_seen = false;
    std::vector<Rule> rules;
    std::optional<double> crawl_delay;

    void add_rule(const Rule& rule) {
        if (rules.size() < MAX_RULES) rules.push_back(rule);
    }
    void add_delay(double seconds) {
        // Several groups may feed one selection; the longest delay wins, whatever their order.
        if (!crawl_delay || seconds > *crawl_delay) crawl_delay = seconds;
    }
};

// Takes the file line by line through `line`, then gives up its result once through `finish`. Both
// selections are gathered side by side because a group naming the crawler may still follow the "*"
// group, so the choice has to wait for the last line.
class Parser {
public:
    explicit Parser(std::string_view user_agent) : tokens_(crawler_tokens(user_agent)) {}

    void line(std::string_view line) {
        line = line.substr(0, line.find('#'));
        // Only the first colon separates key from value, so the colons inside a Sitemap URL
        // survive.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = unicode::trim_white_space(line.substr(0, colon));
        const std::string_view value = unicode::trim_white_space(line.substr(colon + 1));
        bool allow = false;
        switch (classify(key, allow)) {
            case Key::UserAgent: user_agent(value); break;
            case Key::Rule: rule(value, allow); break;
            case Key::CrawlDelay: crawl_delay(value); break;
            // Sitemap lines belong to no group: they are kept even before the first agent line,
            // and they leave `user_agent_mark_` alone, so one standing between two agent lines
            // does not split their group.
            case Key::Sitemap:
                if (!value.empty()) sitemaps_.emplace_back(value);
                break;
            case Key::Other: break;
        }
    }

    RobotsRules finish() && {
        RobotsRules result;
        result.sitemaps = std::move(sitemaps_);
        // Named groups replace the "*" groups entirely; the two are never merged. When neither was
        // seen, the rules stay empty and the index null, which `is_allowed` reads as everything
        // allowed.
        Selection* chosen = named_.group_seen ? &named_ : star_.group_seen ? &star_ : nullptr;
        if (chosen == nullptr) return result;
        result.rules = std::move(chosen->rules);
        // Built from `result.rules` because `chosen->rules` has already been moved from.
        result.index = std::make_shared<const RuleIndex>(result.rules);
        if (chosen->crawl_delay) result.crawl_delay = seconds_to_duration(*chosen->crawl_delay);
        return result;
    }

private:
    void user_agent(std::string_view value) {
        // Consecutive agent lines share one group; the first one after a rule or delay line starts
        // a new group and forgets whom the previous one addressed.
        if (!user_agent_mark_) {
            in_group_ = true;
            group_named_ = false;
            group_star_ = false;
        }
        user_agent_mark_ = true;
        if (value == "*") {
            group_star_ = true;
            star_.group_seen = true;
            return;
        }
        // The token ends at the first character that is not a letter, "-" or "_", so
        // "ExampleBot/2.0" still names "examplebot". A value such as "*bot" gives an empty token
        // and selects nothing, though its group has been opened.
        const std::string agent = product_token(value);
        if (agent.empty()) return;
        for (const auto& token : tokens_) {
            // The whole token must be equal: a group for "examplebot-news" does not apply to
            // "examplebot".
            if (agent == token) {
                group_named_ = true;
                named_.group_seen = true;
            }
        }
    }

    void rule(std::string_view value, bool allow) {
        // Cleared before any check, so that even an empty or skipped rule ends the list of agents;
        // otherwise the next agent line would join this group.
        user_agent_mark_ = false;
        // An empty value, as in "Disallow:", restricts nothing and is not stored, since a path
        // without a matching rule is allowed anyway.
        if (value.empty() || !in_group_ || (!group_named_ && !group_star_)) return;
        Rule rule;
        rule.allow = allow;
        rule.anchored = value.ends_with('$');
        if (rule.anchored) value.remove_suffix(1);
        rule.pattern = normalize(value);
        // Measured after normalising, which can triple the length, as each escaped byte becomes
        // three characters.
        if (rule.pattern.size() > MAX_PATTERN_BYTES) return;
        // A group that lists both this crawler and "*" feeds both selections.
        if (group_named_) named_.add_rule(rule);
        if (group_star_) star_.add_rule(rule);
    }

    void crawl_delay(std::string_view value) {
        // A delay line ends the list of agents even when its value cannot be read.
        user_agent_mark_ = false;
        const std::optional<double> seconds = parse_crawl_delay(value);
        if (!seconds || !in_group_) return;
        if (group_named_) named_.add_delay(*seconds);
        if (group_star_) star_.add_delay(*seconds);
    }

    std::vector<std::string> tokens_;
    std::vector<std::string> sitemaps_;
    Selection named_;
    Selection star_;
    // True while the last agent, rule or delay line was an agent line; other lines do not change
    // it.
    bool user_agent_mark_ = false;
    // The current (last) group: whether one exists and which selections it feeds.
    bool in_group_ = false;
    bool group_named_ = false;
    bool group_star_ = false;
};

}  // namespace

// Used for the crawler's own name and for the agent lines alike, so both are cut the same way.
// Digits end the token too: "Bot2/1.0" gives "bot", and "*" gives "".
std::string product_token(std::string_view text) {
    text = unicode::trim_white_space(text);
    std::string token;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && c != '-' && c != '_') break;
        token.push_back(ascii::to_lower(c));
    }
    return token;
}

// Rule patterns and requested paths both pass through here, so different spellings of one path
// compare equal: "/%7euser/%e4" becomes "/~user/%E4".
std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Both digits must be present and valid. A stray "%", as in "/100%", falls through to the
        // last branch and is copied as it stands.
        if (byte == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            const auto decoded = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            if (is_unreserved(decoded)) {
                out.push_back(static_cast<char>(decoded));
            } else {
                // Other escapes stay escaped because decoding would change their meaning: "%2F"
                // must not become a path separator, nor "%2A" a wildcard.
                out.push_back('%');
                out.push_back(hex_upper(text[i + 1]));
                out.push_back(hex_upper(text[i + 2]));
            }
            i += 2;
        } else if (byte < 0x21 || byte > 0x7E) {
            constexpr char HEX[] = "0123456789ABCDEF";
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view user_agent) {
    Parser parser(user_agent);
    text = text.substr(0, MAX_TEXT_BYTES);
    if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    while (true) {
        // CR and LF each end a line, so a CRLF pair yields an extra empty line, which has no colon
        // and is ignored. The last line needs no terminator.
        const std::size_t end = text.find_first_of("\r\n");
        parser.line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::move(parser).finish();
}

bool RobotsRules::is_allowed(std::string_view path) const {
    // Compared before normalising and as a whole, so "/robots.txt" with a query goes through the
    // rules like any other path.
    if (path == "/robots.txt") return true;
    const std::string normalized = normalize(path.empty() ? std::string_view("/") : path);
    if (index) return index->is_allowed(normalized);
    if (rules.empty()) return true;
    // Reached when `rules` was filled without `parse` or the index was reset; the temporary index
    // is built again on each such call.
    return RuleIndex(rules).is_allowed(normalized);
}

bool RobotsRules::is_url_allowed(const url::Url& url) const {
    const std::optional<std::string_view> query = url.query();
    if (!query) return is_allowed(url.path());
    std::string path(url.path());
    path += '?';
    path += *query;
    return is_allowed(path);
}

std::size_t RobotsRules::held_bytes() const {
    // A string no larger than a default one's capacity lives inside the object, which `sizeof`
    // already covers; a longer one owns a separate block of its capacity plus the terminator.
    const auto text = [](const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; };
    std::size_t bytes = sizeof(*this) + rules.capacity() * sizeof(Rule) + sitemaps.capacity() * sizeof(std::string);
    for (const Rule& rule : rules) bytes += text(rule.pattern);
    for (const std::string& sitemap : sitemaps) bytes += text(sitemap);
    if (index) bytes += index->held_bytes();
    return bytes;
}

std::optional<RobotsLocation> robots_location(const url::Url& url) {
    const std::string_view scheme = url.scheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::optional<std::string_view> host = url.host_str();
    if (!host) return std::nullopt;
    // Writing the scheme's default port gives a URL with ":443" and the same https URL without it
    // a single cache key, so they share one robots.txt.
    const std::uint16_t port = url.port().value_or(scheme == "http" ? 80 : 443);

    RobotsLocation location;
    location.cache_key.append(scheme).append("://").append(*host).append(":").append(std::to_string(port));
    // Works on a copy, so the caller's URL keeps its credentials, path and query.
    url::Url robots = url;
    robots.set_username("");
    robots.set_password("");
    robots.set_path("/robots.txt");
    robots.set_query(std::nullopt);
    robots.set_fragment(std::nullopt);
    location.robots_url = robots.href();
    return location;
}

}  // namespace sitelens::crawler::robots
