// The crawl's robots.txt cache: each origin's robots.txt is fetched at most once per crawl, parsed
// for the crawl's user agent and kept; every failure to get one counts as "everything allowed" for
// that origin. Also records a page that robots.txt keeps out, so the stored crawl shows it. The
// rules themselves live in robots.h.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/runtime/locked.h"
#include "sitelens/crawler/robots.h"
#include "sitelens/http/client.h"
#include "sitelens/storage/crawl_database.h"

namespace sitelens::crawler::robots {

// robots.txt bodies are read this far (512,000 bytes, not 512 KiB).
inline constexpr std::size_t ROBOTS_BODY_CAP = 512'000;
inline constexpr std::chrono::seconds ROBOTS_TIMEOUT{15};
inline constexpr std::size_t ROBOTS_MAX_REDIRECTS = 5;
// The rules of all origins of a crawl together, with what the cache spends on each origin, keep at
// most this many bytes. One hostile robots.txt keeps up to about ten MB; a site that links hundreds
// of subdomains, each an origin with such a file, would otherwise grow the crawl without bound.
inline constexpr std::size_t ROBOTS_RULES_BUDGET = 512'000'000;

using SharedRules = std::shared_ptr<const RobotsRules>;

enum class RobotsVerdict {
    Allowed,
    Disallowed,
    // The origin's rules were not read, or not kept because they did not fit in the budget: the
    // URL is not crawled, and not recorded as refused by robots.txt either.
    NotRead,
};

// Safe to share between any number of page tasks.
class RobotsCache {
public:
    // `user_agent` is both the User-Agent of robots requests and the identity the rules are parsed
    // for; `guard` puts robots requests under the network guard; `timeout` bounds each robots
    // request (the crawl always uses 15 s); `budget` bounds the bytes held for all origins
    // together. Created enabled, with no client (it is built on the first request).
    RobotsCache(std::string user_agent, bool guard, std::chrono::milliseconds timeout = ROBOTS_TIMEOUT,
                std::size_t budget = ROBOTS_RULES_BUDGET);
    RobotsCache(const RobotsCache&) = delete;
    RobotsCache& operator=(const RobotsCache&) = delete;

    // Fetches and parses the robots.txt of the URL's origin unless that has happened already.
    // Nothing when the cache is disabled or the text is not an absolute URL. Blocks while it fetches.
    void prefetch(std::string_view url) const;

    // Allowed when disabled, for URLs that are not http(s) or have no host; otherwise what the
    // origin's rules say (fetching them first if needed), or NotRead when the budget held no room
    // for them. Each origin whose rules are not kept is named in one warning.
    RobotsVerdict verdict(const url::Url& url) const;
    // True when disabled, for text that is not an absolute URL, and when the verdict is Allowed.
    bool is_allowed(std::string_view url) const;
    // The same of a URL parsed already.
    bool is_allowed(const url::Url& url) const;

    // The origin's rules when they were already obtained and kept, else null. Never fetches or
    // waits, and answers whether the cache is enabled or not.
    SharedRules cached_rules(std::string_view url) const;

    // Bytes held for all origins so far: their rules and the cache's own entry for each.
    std::size_t held_bytes() const;

    bool enabled() const { return enabled_.load(); }
    void set_enabled(bool enabled) { enabled_.store(enabled); }
    const std::string& user_agent() const { return user_agent_; }
    bool guard() const { return guard_; }

private:
    // The origin's rules, fetched once; null when the URL has no robots location, `not_kept_`
    // when they are not held.
    SharedRules rules_for(const url::Url& url) const;
    // Always the rules to keep: allow-all on every failure, which is logged.
    SharedRules fetch_rules(const std::string& robots_url) const;
    // The rules if the budget has room for them (which they then take), else `not_kept_`.
    SharedRules keep_within_budget(SharedRules rules, const std::string& robots_url) const;
    // The shared client, built on first use; null when the guard is on and building failed.
    const http::Client* client() const;

    std::string user_agent_;
    bool guard_;
    std::chrono::milliseconds timeout_;
    std::atomic<bool> enabled_{true};

    mutable std::once_flag client_once_;
    mutable std::optional<http::Client> client_;

    std::size_t budget_;
    // Stands, by its address, for the rules of an origin that are not held.
    SharedRules not_kept_ = std::make_shared<const RobotsRules>();

    mutable std::mutex cells_mutex_;
    mutable std::map<std::string, std::shared_future<SharedRules>> cells_;
    // Guarded by cells_mutex_.
    mutable std::size_t held_ = 0;
    mutable bool told_full_ = false;
};

// Stores a page that robots.txt keeps out: a page row with status 0 and empty HTML, and a
// "warnings" output holding one `crawl.blocked_by_robots_txt` finding. Logs the skip first; stores
// nothing without a database or session; database errors are logged, never returned. Takes the
// database slot's read lock, then the session slot's.
void record_blocked_url(const std::string& url,
                        const crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>>& db,
                        const crawler_state::SharedLocked<std::optional<std::string>>& session_id,
                        const std::string& crawl_config, std::optional<std::string> segment_name);

// A Crawl-delay in seconds as the logs show it: decimal, no exponent, no trailing zeros ("10",
// "2.5").
std::string format_crawl_delay(std::chrono::nanoseconds delay);

}  // namespace sitelens::crawler::robots
