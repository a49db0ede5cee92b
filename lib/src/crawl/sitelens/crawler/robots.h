// robots.txt rules for one crawler identity, and the matcher that answers "may we fetch this
// path". Pure: no input or output, no shared state. Fetching and caching the file per origin is
// the robots cache's job.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelens::url {
class Url;
}

namespace sitelens::crawler::robots {

// Limits on what one robots.txt may make us hold or scan, so a hostile file costs bounded time
// and memory. Parsing reads at most MAX_TEXT_BYTES (room for the cache's 512,000-byte body even
// after lossy UTF-8 decoding has tripled it); a rule whose normalised pattern is longer than
// MAX_PATTERN_BYTES is skipped like any line not understood (it could only match paths that long
// unless it is mostly "*"); at most MAX_RULES rules are kept for the crawler's own groups and as
// many for the "*" groups, later ones are skipped. Groups that can never be selected keep
// nothing. Matching reads the path once for all rules together (robots_index.h), whatever the
// patterns.
inline constexpr std::size_t MAX_TEXT_BYTES = 2 * 1024 * 1024;
inline constexpr std::size_t MAX_PATTERN_BYTES = 16 * 1024;
inline constexpr std::size_t MAX_RULES = 50'000;

class RuleIndex;

struct Rule {
    // The rule value without its trailing "$", normalised with `normalize`.
    std::string pattern;
    // True for Allow, false for every disallow spelling.
    bool allow = false;
    // The value ended with "$": the pattern must match the whole path.
    bool anchored = false;

    friend bool operator==(const Rule&, const Rule&) = default;
};

struct RobotsRules {
    // The rules of the groups selected for the crawler, in file order.
    std::vector<Rule> rules;
    // Every Sitemap value of the file, in file order, whatever group it stands in.
    std::vector<std::string> sitemaps;
    // The largest Crawl-delay of the selected groups, rounded to the nearest nanosecond; a delay
    // beyond what nanoseconds can hold (about 292 years) saturates at nanoseconds::max().
    std::optional<std::chrono::nanoseconds> crawl_delay;
    // `rules` compiled for matching, filled by `parse` and shared by copies: whoever changes
    // `rules` afterwards resets it. Without it every call compiles the rules anew. Not part of
    // the value: equality ignores it.
    std::shared_ptr<const RuleIndex> index;

    // Never fails: lines it does not understand are skipped. `text` may hold any bytes.
    static RobotsRules parse(std::string_view text, std::string_view user_agent);

    // `path` is a URL path, optionally followed by "?" and the query. "/robots.txt" is always
    // allowed; otherwise the longest matching rule decides, allow winning a tie, and no match
    // allows.
    bool is_allowed(std::string_view path) const;

    // is_allowed of the URL's path, plus "?" and the query when the URL has one (even empty);
    // never the fragment.
    bool is_url_allowed(const url::Url& url) const;

    // The bytes these rules keep allocated, their index included.
    std::size_t held_bytes() const;

    friend bool operator==(const RobotsRules& a, const RobotsRules& b) {
        return a.rules == b.rules && a.sitemaps == b.sitemaps && a.crawl_delay == b.crawl_delay;
    }
};

// The leading run of ASCII letters, "-" and "_" of the trimmed text, ASCII-lower-cased; may be
// empty.
std::string product_token(std::string_view text);

// Percent-escapes of unreserved characters decoded, other escapes upper-cased, bytes outside
// 0x21..0x7E escaped; everything else ("*" and "$" included) unchanged.
std::string normalize(std::string_view text);

struct RobotsLocation {
    // "scheme://host:port", the port always written.
    std::string cache_key;
    // The URL's origin followed by "/robots.txt", without credentials, query or fragment.
    std::string robots_url;
};

// None unless the URL is http or https and has a host.
std::optional<RobotsLocation> robots_location(const url::Url& url);

}  // namespace sitelens::crawler::robots
