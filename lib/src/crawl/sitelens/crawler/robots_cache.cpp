// Fetching robots.txt once per origin: a map from origin to a shared future, filled by the first
// task that asks and waited on by every other; the shared client is built on the first request.
// Also the blocked-page record.
#include "sitelens/crawler/robots_cache.h"

#include <charconv>
#include <exception>
#include <new>

#include <nlohmann/json.hpp>

#include "quillmark_version.h"
#include "sitelens/crawler/page_rows.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::crawler::robots {

namespace {

constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::robots";
constexpr std::chrono::seconds MAX_REPORTED_DELAY{60};
// What the cache spends on an origin beside its rules: the map's node with the origin's key, and
// the shared state of the origin's cell.
constexpr std::size_t CELL_BYTES = 256;

SharedRules allow_all() { return std::make_shared<const RobotsRules>(); }

void warn_unavailable(const std::string& robots_url, const std::string& error) {
    log::warn_with_params("log.robots_unavailable", {{"url", robots_url}, {"error", error}});
}

void report_crawl_delay(const std::string& robots_url, std::chrono::nanoseconds delay) {
    const std::string text = format_crawl_delay(delay);
    if (delay <= MAX_REPORTED_DELAY) {
        log::info_with_params("log.robots_crawl_delay", {{"url", robots_url}, {"delay", text}});
    } else {
        log::warn_with_params("log.robots_crawl_delay_capped",
                              {{"url", robots_url}, {"delay", text}, {"max", std::to_string(MAX_REPORTED_DELAY.count())}});
    }
}

std::optional<url::Url> absolute_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

RobotsCache::RobotsCache(std::string user_agent, bool guard, std::chrono::milliseconds timeout, std::size_t budget)
    : user_agent_(std::move(user_agent)), guard_(guard), timeout_(timeout), budget_(budget) {}

const http::Client* RobotsCache::client() const {
    std::call_once(client_once_, [this] {
        http::ClientOptions options;
        options.user_agent = user_agent_;
        options.timeout = timeout_;
        options.redirects = guard_ ? net_guard::redirect_policy() : http::RedirectPolicy::limited(ROBOTS_MAX_REDIRECTS);
        auto built = http::Client::build(net_guard::apply(std::move(options), guard_));
        if (built) {
            client_ = std::move(*built);
            return;
        }
        if (guard_) {
            log::showf(log::Level::Warn, TARGET, "Could not build the robots.txt client: {}", built.error().display());
            return;
        }
        // The stand-in keeps the time-out, so a silent server can never hold a page task forever.
        log::showf(log::Level::Warn, TARGET, "Could not build the robots.txt client ({}); using default settings with a {} ms time-out",
                  built.error().display(), timeout_.count());
        http::ClientOptions fallback;
        fallback.timeout = timeout_;
        if (auto plain = http::Client::build(std::move(fallback))) client_ = std::move(*plain);
    });
    return client_ ? &*client_ : nullptr;
}

SharedRules RobotsCache::fetch_rules(const std::string& robots_url) const {
    const http::Client* http_client = client();
    if (guard_) {
        if (auto verdict = net_guard::check_url_literal_str(robots_url); !verdict) {
            warn_unavailable(robots_url, verdict.error().display());
            return allow_all();
        }
    }
    if (http_client == nullptr) {
        warn_unavailable(robots_url, "network guard unavailable");
        return allow_all();
    }

    http::Request request = http::Request::get(robots_url);
    // One byte past the cap tells whether the line the cap ends is whole (see below).
    request.body_cap = ROBOTS_BODY_CAP + 1;
    request.want_body = [](const http::Response& head) { return head.is_success(); };
    auto response = http_client->send(request);
    if (!response) {
        warn_unavailable(robots_url, response.error().display());
        return allow_all();
    }
    if (response->status >= 400 && response->status <= 499) {
        log::info_with_params("log.robots_not_found", {{"url", robots_url}, {"status", std::to_string(response->status)}});
        return allow_all();
    }
    if (!response->is_success()) {
        warn_unavailable(robots_url, "HTTP " + response->status_text());
        return allow_all();
    }

    // A body cut at the cap may end inside a line: that line is no rule ("Allow: /public-area/" cut
    // after "Allow: /" would allow everything), so only the lines the body holds whole are read
    // (none when no line ended before the cut). The line the cap ends is whole when a line end
    // follows it.
    std::string_view body = response->body;
    if (body.size() > ROBOTS_BODY_CAP) {
        const char after_cap = body[ROBOTS_BODY_CAP];
        body = body.substr(0, ROBOTS_BODY_CAP);
        if (after_cap != '\n' && after_cap != '\r') body = body.substr(0, body.find_last_of("\r\n") + 1);
    }
    auto rules = std::make_shared<const RobotsRules>(RobotsRules::parse(utf8::decode_lossy(body), user_agent_));
    log::info_with_params("log.robots_loaded", {{"url", robots_url}});
    if (rules->crawl_delay) report_crawl_delay(robots_url, *rules->crawl_delay);
    return rules;
}

// Past the budget, an origin's URLs are skipped rather than its rules dropped and fetched again
// later: a crawl stays within its memory without asking any origin for its robots.txt twice or
// compiling the same hostile file over and over, and never allows a URL whose rules it did not read.
SharedRules RobotsCache::keep_within_budget(SharedRules rules, const std::string& robots_url) const {
    const std::size_t bytes = rules->held_bytes();
    {
        std::lock_guard lock(cells_mutex_);
        if (bytes <= budget_ - std::min(budget_, held_)) {
            held_ += bytes;
            return rules;
        }
    }
    log::showf(log::Level::Warn, TARGET,
               "robots.txt at {} is not kept: with it the robots.txt rules of this crawl would hold more than {} "
               "bytes; URLs of its origin are not crawled",
               robots_url, budget_);
    return not_kept_;
}

SharedRules RobotsCache::rules_for(const url::Url& url) const {
    const auto location = robots_location(url);
    if (!location) return nullptr;

    std::shared_future<SharedRules> cell;
    std::optional<std::promise<SharedRules>> fill;
    bool tell_full = false;
    {
        std::lock_guard lock(cells_mutex_);
        const auto found = cells_.find(location->cache_key);
        if (found != cells_.end()) {
            cell = found->second;
        } else if (const std::size_t entry = CELL_BYTES + location->cache_key.size(); entry > budget_ - std::min(budget_, held_)) {
            // Not even room to remember the origin: said once, for this and every later origin.
            tell_full = !told_full_;
            told_full_ = true;
        } else {
            held_ += entry;
            fill.emplace();
            cell = fill->get_future().share();
            cells_.emplace(location->cache_key, cell);
        }
    }
    if (tell_full) {
        log::showf(log::Level::Warn, TARGET,
                   "robots.txt at {} is not read: the robots.txt rules of this crawl fill their {} bytes; URLs of "
                   "its origin and of every origin met from now on are not crawled",
                   location->robots_url, budget_);
    }
    if (!fill) return cell.valid() ? cell.get() : not_kept_;

    // Waiters block on this cell, so it is filled whatever happens during the fetch.
    SharedRules rules;
    try {
        rules = keep_within_budget(fetch_rules(location->robots_url), location->robots_url);
    } catch (const std::bad_alloc&) {
        // Memory running out ends the crawl; no page may read the rules as "allow all" meanwhile.
        fill->set_exception(std::current_exception());
        throw;
    } catch (...) {
        rules = allow_all();
    }
    fill->set_value(rules);
    return rules;
}

void RobotsCache::prefetch(std::string_view url) const {
    if (!enabled()) return;
    if (const auto parsed = absolute_url(url)) rules_for(*parsed);
}

bool RobotsCache::is_allowed(std::string_view url) const {
    if (!enabled()) return true;
    const auto parsed = absolute_url(url);
    if (!parsed) return true;
    return is_allowed(*parsed);
}

RobotsVerdict RobotsCache::verdict(const url::Url& url) const {
    if (!enabled()) return RobotsVerdict::Allowed;
    const SharedRules rules = rules_for(url);
    if (rules == nullptr) return RobotsVerdict::Allowed;
    if (rules == not_kept_) return RobotsVerdict::NotRead;
    return rules->is_url_allowed(url) ? RobotsVerdict::Allowed : RobotsVerdict::Disallowed;
}

bool RobotsCache::is_allowed(const url::Url& url) const { return verdict(url) == RobotsVerdict::Allowed; }

std::size_t RobotsCache::held_bytes() const {
    std::lock_guard lock(cells_mutex_);
    return held_;
}

SharedRules RobotsCache::cached_rules(std::string_view url) const {
    const auto parsed = absolute_url(url);
    if (!parsed) return nullptr;
    const auto location = robots_location(*parsed);
    if (!location) return nullptr;
    std::lock_guard lock(cells_mutex_);
    const auto found = cells_.find(location->cache_key);
    if (found == cells_.end()) return nullptr;
    if (found->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    SharedRules rules = found->second.get();
    return rules == not_kept_ ? nullptr : rules;
}

void record_blocked_url(const std::string& url,
                        const crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>>& db,
                        const crawler_state::SharedLocked<std::optional<std::string>>& session_id,
                        const std::string& crawl_config, std::optional<std::string> segment_name) {
    log::warn_with_params("log.robots_blocked", {{"url", url}});
    const auto database = db.read();
    const auto session = session_id.read();
    if (!*database || !*session) return;

    auto page = page_rows::build_row(crawl_config, {.url = url, .segment_name = std::move(segment_name)});
    nlohmann::json warnings = nlohmann::json::array();
    warnings.push_back(page::output::to_json_value(i18n::create_warning("crawl.blocked_by_robots_txt", {{"url", url}})));
    std::vector<storage::AnalyzerOutput> outputs;
    outputs.push_back(storage::AnalyzerOutput::create(0, "warnings", warnings));
    // The writer stores the row and its warning together, in their place among the crawl's rows,
    // and reports what failed; a blocked URL is rare enough to wait for that.
    (*database)->queue_page_with_outputs(std::move(page), *session, std::move(outputs),
                                         [url](const storage::PageStored& stored) {
                                             const auto failed = !stored.page_id ? std::optional(stored.page_id.error())
                                                                                 : stored.output_error;
                                             if (failed) {
                                                 log::error_with_params("log.database_error",
                                                                        {{"url", url}, {"error", failed->display()}});
                                             }
                                         });
    (*database)->flush();
}

std::string format_crawl_delay(std::chrono::nanoseconds delay) {
    // Whole seconds plus the fraction, each converted on its own, as a duration's seconds read
    // as a float.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const auto fraction = delay - whole;
    const double seconds = static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

}  // namespace sitelens::crawler::robots
