// Crawling from an XML sitemap: download it, read the text of every "loc" element, put the page
// URLs on the crawl's URL stack and run the ordinary stack crawl. The HTTP crawler follows nested
// sitemaps, each at most once; the headless-browser crawler reads the one sitemap it is given.
// The XML itself is read by xml_reader.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/request_crawler.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/types/error.h"

namespace sitelens::crawler::sitemap {

// A sitemap download reads at most this many bytes (the largest sitemap the sitemaps protocol
// allows) and takes at most SITEMAP_TIMEOUT; a longer one is a failed download.
inline constexpr std::size_t SITEMAP_BODY_CAP = 52'428'800;
inline constexpr std::chrono::seconds SITEMAP_TIMEOUT{30};
// A crawl reads at most this many sitemap files, nested ones included; sitemaps that list ever
// new sitemaps would otherwise be read without end.
inline constexpr std::size_t MAX_SITEMAPS = 1000;
// One sitemap file gives at most this many page URLs, the sitemaps protocol's own limit per file.
inline constexpr std::size_t MAX_PAGES_PER_SITEMAP = 50'000;

// The text of every unprefixed "loc" element in document order, trimmed of white space; empty
// ones are left out. Character references and the five predefined entities are decoded, any
// other entity reference is kept as written, CDATA is taken as it stands. Fails only on
// ill-formed markup (see xml_reader.h).
Result<std::vector<std::string>> parse_sitemap(std::string_view text);

// parse_sitemap without the list: each URL goes to `on_url` as it is read. On ill-formed markup
// the URLs read before it have been handed over already.
Result<void> read_sitemap(std::string_view text, const std::function<void(std::string&&)>& on_url);

// The sitemap crawl's base domain: host, with ":port" when the URL names a port that is not its
// scheme's default; none for text that is not an absolute URL with a host.
using crawler_state::utils::extract_domain;

// Whether a listed URL is a sitemap of its own: its path (query left out) ends with ".xml", in
// any case; for text that does not parse as a URL, the whole text does.
bool is_nested_sitemap(std::string_view url);

// One sitemap download with the crawler's client: the guard's literal check first when the guard
// is on, then a GET bounded by SITEMAP_TIMEOUT and SITEMAP_BODY_CAP. A status outside 200-299 is
// a failure with the catalogue's `log.http_error` text. Returns the body as text.
Result<std::string> fetch_url(const RequestCrawler& crawler, const std::string& url);

// Everything of the HTTP crawler's sitemap crawl before the stack crawl: base domain, robots
// prefetch, and every sitemap reachable from `url` read onto the stack (later-listed nested
// sitemaps first), each once and at most MAX_SITEMAPS of them. A page URL is stacked only when
// the crawl has not met it yet (neither crawled nor waiting), at most MAX_PAGES_PER_SITEMAP are
// taken from one file, URLs too long to crawl are left out (logged once per file), and with a
// page limit no more are stacked than it allows; no sitemap is read once that many are stacked or
// the stack is full. Reaching a bound is logged once (the per-file bound once per file). A
// sitemap that cannot be fetched or parsed is logged and passed over. Fails only without a client
// or for a URL without a host.
Result<void> fill_stack_from_sitemaps(const RequestCrawler& crawler, const std::string& url);

// fill_stack_from_sitemaps, then the stack crawl with the crawler's client.
Result<void> crawl_sitemap(const RequestCrawler& crawler, runtime::Runtime& runtime, const std::string& url);

// The headless-browser crawler's counterpart of fill_stack_from_sitemaps: one sitemap, nested
// sitemaps skipped, page URLs taken within the same bounds. A failed download or parse is returned. The download is plain HTTP (never
// the browser), with the crawl's user agent, bounded like fetch_url, guarded in a guarded crawl.
Result<void> fill_stack_from_sitemap_browser(const crawler_state::CrawlerState& state, const std::string& url);

// fill_stack_from_sitemap_browser, then the stack crawl through the browser; nothing is crawled
// when the sitemap could not be read.
Result<void> crawl_sitemap_browser(const crawler_state::CrawlerState& state, runtime::Runtime& runtime,
                                   const std::string& url);

}  // namespace sitelens::crawler::sitemap
