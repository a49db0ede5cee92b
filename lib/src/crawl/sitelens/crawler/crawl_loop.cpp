// The crawl loop: batches from the stack into free slots, the dispatch delay, page tasks on the
// runtime's workers, collection of finished tasks, the page limit and the link feedback.
#include "sitelens/crawler/crawl_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/crawler/in_flight_slot.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/page/page.h"
#include "sitelens/runtime/completion_queue.h"

namespace sitelens::crawler::crawler_state {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view TARGET = PIPELINE_LOG_TARGET;
constexpr auto PAGE_CLIENT_TIMEOUT = 30s;
constexpr auto CRAWL_DELAY_CAP = std::chrono::nanoseconds(60s);
constexpr std::size_t BATCH_LIMIT = 10;
constexpr auto FINAL_WAIT_STEP = 100ms;
constexpr auto IDLE_STEP = 2ms;
// Redirect hops followed from the page that linked into a chain, so a server that redirects to
// ever new URLs cannot keep a crawl running.
constexpr int MAX_REDIRECT_HOPS = 10;

template <class... Args>
void diagnostic(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, TARGET, pattern, std::forward<Args>(args)...);
}

// What the loop keeps of a finished task: the page itself is already stored.
struct Finished {
    std::string url;
    std::vector<std::string> links;
    // The page's URL when the task yielded an analysed page.
    std::optional<std::string> page_url;
    // Where the page redirected to; it is also the last of `links`.
    std::optional<std::string> redirected_to;
};

// Hops taken to reach each redirect target still waiting to be crawled; a URL reached by an
// ordinary link is not in it (zero hops).
using RedirectHops = std::unordered_map<std::string, int>;

// Counts the hop a finished redirect takes; past the limit its target leaves the links to queue.
void limit_redirect_chain(const CrawlerState& state, RedirectHops& hops, Finished& finished) {
    int taken = 0;
    if (const auto found = hops.find(finished.url); found != hops.end()) {
        taken = found->second;
        hops.erase(found);
    }
    if (!finished.redirected_to || finished.links.empty() || finished.links.back() != *finished.redirected_to) return;
    if (taken + 1 > MAX_REDIRECT_HOPS) {
        log::showf(log::Level::Warn, TARGET, "Redirect chain longer than {} hops: {} redirects to {}, which is not followed",
                  MAX_REDIRECT_HOPS, finished.url, *finished.redirected_to);
        finished.links.pop_back();
        return;
    }
    const std::string& target = *finished.redirected_to;
    if (state.visited->read()->contains(target) || state.stack->read()->contains(target)) return;
    hops[target] = taken + 1;
}

// The client of the pipeline's HEAD requests: no redirects, 30 s, the crawl's user agent, the
// guard when on. Its settings are the same for every URL, so one is built per crawl and its
// connections are reused.
class PageClient {
public:
    explicit PageClient(const CrawlerState& state) {
        http::ClientOptions options;
        options.redirects = http::RedirectPolicy::none();
        options.user_agent = state.config->user_agent;
        options.timeout = PAGE_CLIENT_TIMEOUT;
        options.pool_size = state.plan->connection_pool;
        if (state.link_checks) options.unresolved_hosts = state.link_checks->unresolved_hosts();
        auto built = http::Client::build(net_guard::apply(std::move(options), state.config->enable_net_guard));
        if (built) {
            client_ = std::move(*built);
            return;
        }
        error_ = built.error().display();
        if (state.config->enable_net_guard) return;
        log::showf(log::Level::Warn, TARGET, "Could not build the page client ({}); using default settings with a {} s time-out",
                  error_, PAGE_CLIENT_TIMEOUT.count());
        // Stand-in of default settings, with the time-out kept so a silent server cannot hold a task.
        http::ClientOptions fallback;
        fallback.timeout = PAGE_CLIENT_TIMEOUT;
        if (auto plain = http::Client::build(std::move(fallback))) {
            client_ = std::move(*plain);
        } else {
            log::showf(log::Level::Warn, TARGET, "Could not build a stand-in page client: {}", plain.error().display());
        }
    }

    // The client for a URL about to be dispatched; with the guard on a client that could not be
    // built is reported for each URL, which is then skipped.
    std::optional<http::Client> for_url(const std::string& url) const {
        if (!client_) {
            log::warn_with_params("log.page_analysis_error", {{"url", url}, {"error", error_}});
        }
        return client_;
    }

private:
    std::optional<http::Client> client_;
    std::string error_;
};

// Pushes the links a finished page yielded that the crawl has not met before: internal ones
// always, external ones unless the crawl keeps to its site. A link already waiting or already
// dispatched is not stacked again, nor one too long to crawl, nor one the stack has no room for.
void feed_back(const CrawlerState& state, const std::string& page_url, std::vector<std::string> links) {
    std::size_t too_long = 0;
    {
        const auto base = state.base_domain->read();
        auto stack = state.stack->write();
        const auto visited = state.visited->read();
        // Once a link was left out for want of room, only links that fit are looked at: a long
        // one left out leaves room for shorter ones.
        bool left_out = false;
        for (auto& link : links) {
            if (too_long_to_crawl(link)) {
                ++too_long;
                continue;
            }
            if (left_out && link.size() > stack->text_room()) continue;
            if (visited->contains(link) || stack->contains(link)) continue;
            if (*base) {
                const auto host = utils::extract_domain(link);
                if (!host) continue;
                if (!utils::is_same_site(*host, **base) && state.config->disable_external_links) continue;
            }
            if (stack->push_back(std::move(link)) == WaitingUrls::Pushed::full) left_out = true;
        }
    }
    report_too_long(page_url, too_long);
    report_when_full(*state.stack);
}

// Marks the URLs taken visited (their set entries move across, uncopied) and returns their texts.
std::vector<std::string> mark_visited(const CrawlerState& state, std::vector<WaitingUrls::Node> taken) {
    std::vector<std::string> batch;
    batch.reserve(taken.size());
    auto visited = state.visited->write();
    for (auto& node : taken) {
        batch.push_back(node.value());
        visited->insert(std::move(node));
    }
    return batch;
}

// Memory that ran out on the link-check threads: in a page's deferred store or an external URL's
// check.
bool link_checks_ran_out_of_memory(const CrawlerState& state) {
    return state.link_checks && state.link_checks->out_of_memory().load();
}

}  // namespace

std::chrono::nanoseconds dispatch_delay(const CrawlerState& state, const std::string& url) {
    std::chrono::nanoseconds delay = state.rate_limit;
    if (!state.robots_cache->enabled()) return delay;
    if (const auto rules = state.robots_cache->cached_rules(url); rules && rules->crawl_delay) {
        delay = std::max(delay, std::min(*rules->crawl_delay, CRAWL_DELAY_CAP));
    }
    return delay;
}

void process_stack(const CrawlerState& state, runtime::Runtime& runtime, const Fetcher& fetcher) {
    log::info("log.starting_stack");
    const std::size_t concurrency = state.concurrency;
    const auto shared_fetcher = std::make_shared<const Fetcher>(fetcher);
    const PageClient page_client(state);
    runtime::CompletionQueue<Finished> handles;
    // The URL of each task whose outcome is not taken yet: a task that fails before it runs (no
    // thread could start) has nothing else to name its page with.
    std::unordered_map<std::uint64_t, std::string> task_urls;
    RedirectHops redirect_hops;
    // Without a page limit the order decides nothing about which pages the crawl keeps, so with
    // tasks side by side the oldest URL is taken first: pages found early, linked from the top of
    // a site, are often its largest (indexes of everything), and run among the others instead of
    // alone at the end, as they do newest first. With a limit, the newest is taken first.
    const bool oldest_first = !state.max_pages && concurrency > 1;
    std::uint64_t next_id = 0;
    std::uint32_t iteration = 0;
    if (state.max_pages) log::info_with_params("log.page_limit", {{"limit", std::to_string(*state.max_pages)}});

    const auto limit_reached = [&state] {
        log::warn_with_params("log.page_limit_reached", {{"limit", std::to_string(*state.max_pages)}});
        state.stack->write()->clear();
    };

    // An allocation that fails in the loop, in a page task or on a link-check thread ends the
    // crawl; the tasks running finish first and their pages are stored like any other.
    bool out_of_memory = false;
    try {
        for (;;) {
            ++iteration;
            if (link_checks_ran_out_of_memory(state)) throw std::bad_alloc();
            if (iteration % 50 == 0) {
                diagnostic("Stack size: {}, Active tasks: {}, Active futures: {}", state.stack->read()->size(),
                           state.in_flight->load(), handles.outstanding());
            }
            if (state.max_pages && state.pages->read()->size() >= *state.max_pages) {
                limit_reached();
                break;
            }

            const std::size_t outstanding = handles.outstanding();
            if (outstanding < concurrency) {
                const std::size_t batch_size = std::min(concurrency - outstanding, BATCH_LIMIT);
                std::vector<WaitingUrls::Node> taken;
                {
                    auto stack = state.stack->write();
                    const auto visited = state.visited->read();
                    while (taken.size() < batch_size && !stack->empty()) {
                        auto url = oldest_first ? stack->take_front() : stack->take_back();
                        if (!visited->contains(url.value())) taken.push_back(std::move(url));
                    }
                }
                std::vector<std::string> batch;
                if (!taken.empty()) batch = mark_visited(state, std::move(taken));
                for (auto& url : batch) {
                    runtime.shutdown_signal().sleep_for(dispatch_delay(state, url));
                    InFlightSlot slot(state.in_flight);
                    auto client = page_client.for_url(url);
                    if (!client) continue;
                    // The task holds its own share of the state and the fetcher, so nothing it uses can
                    // go away under it, whatever happens to this loop.
                    const std::uint64_t id = next_id++;
                    task_urls.emplace(id, url);
                    handles.submit(runtime.workers(), id,
                                   [state, &runtime, shared_fetcher, url = std::move(url), client = std::move(*client),
                                    slot = std::move(slot)]() mutable -> Result<Finished> {
                                       auto outcome = process_url(state, runtime, url, client, *shared_fetcher);
                                       slot.release();
                                       if (!outcome) return tl::unexpected(outcome.error());
                                       Finished finished{std::move(url), std::move(outcome->links), std::nullopt,
                                                         std::nullopt};
                                       if (outcome->page) {
                                           finished.page_url = outcome->page->url;
                                           finished.redirected_to = outcome->page->redirected_to;
                                       }
                                       return finished;
                                   });
                }
            }

            if (handles.outstanding() > 0) {
                if (handles.outstanding() < concurrency && !state.stack->read()->empty()) continue;
                auto done = handles.wait_next();
                if (!done) continue;
                const auto task_url = task_urls.extract(done->id);
                if (!done->result) {
                    if (runtime::is_allocation_failure(done->result.error())) throw std::bad_alloc();
                    // The pipeline reports its own failures; what reaches here it could not.
                    log::error_with_params("log.page_analysis_error",
                                           {{"url", task_url ? task_url.mapped() : std::string()},
                                            {"error", done->result.error().display()}});
                    continue;
                }
                Finished& finished = *done->result;
                if (iteration % 10 == 0) {
                    diagnostic("Completed URL: {} - Found {} URLs", finished.url, finished.links.size());
                }
                if (finished.page_url) {
                    std::size_t count = 0;
                    {
                        auto pages = state.pages->write();
                        pages->push_back(std::move(*finished.page_url));
                        count = pages->size();
                    }
                    if (state.max_pages && count >= *state.max_pages) {
                        limit_reached();
                        break;
                    }
                }
                limit_redirect_chain(state, redirect_hops, finished);
                if (!finished.links.empty()) feed_back(state, finished.url, std::move(finished.links));
                continue;
            }

            const bool stack_empty = state.stack->read()->empty();
            if (stack_empty && state.in_flight->load() == 0) {
                log::info("log.no_more_urls");
                break;
            }
            // Stores waiting for link checks and external HEAD checks hold in-flight counts without a
            // handle; with no rate limit this wait must still not spin.
            if (stack_empty) {
                runtime.shutdown_signal().sleep_for(std::max<std::chrono::nanoseconds>(state.rate_limit, IDLE_STEP));
            }
            if (runtime.shutdown_signal().requested()) break;
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
        state.stack->write()->clear();
    }

    while (const auto running = state.in_flight->load()) {
        log::info_with_params("log.waiting_tasks", {{"count", std::to_string(running)}});
        if (!runtime.shutdown_signal().sleep_for(FINAL_WAIT_STEP)) break;
    }
    if (const auto remaining = handles.outstanding()) {
        log::info_with_params("log.waiting_futures", {{"count", std::to_string(remaining)}});
        handles.drain();
    }
    // Rows handed to the store's writer are committed, and their failures reported, before the
    // crawl counts as done.
    if (const auto database = state.db->read(); *database) (*database)->flush();
    if (out_of_memory || link_checks_ran_out_of_memory(state)) throw std::bad_alloc();
    log::info_with_params("log.stack_complete", {{"count", std::to_string(state.pages->read()->size())}});
}

}  // namespace sitelens::crawler::crawler_state
