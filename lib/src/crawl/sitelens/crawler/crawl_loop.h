// The crawl loop: takes URLs from the crawl's stack, spaces and bounds their dispatch, runs one page
// task per URL on the runtime's workers and feeds the links of finished pages back onto the stack
// until the page limit is met or nothing is left. The work for one URL is in page_task.h.
#pragma once

#include <chrono>
#include <string>

#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/crawler/page_task.h"
#include "sitelens/runtime/runtime.h"

namespace sitelens::crawler::crawler_state {

// Runs until the crawl is finished. At most `concurrency` page tasks run at once (a configured 0
// runs one). Page tasks run on `runtime.workers()`, analysis on `runtime.blocking()`; sleeps end
// early when the runtime shuts down. The link feedback stacks a URL only the first time the crawl
// learns of it (waiting or `visited`), so the stack holds each link once, and within the stack's
// bounds (see waiting_urls.h). Memory that runs out in the loop, in a page task or on a link-check
// thread ends the crawl: once the tasks running have finished and their rows are stored,
// std::bad_alloc is thrown.
void process_stack(const CrawlerState& state, runtime::Runtime& runtime, const Fetcher& fetcher);

// The wait before `url` is dispatched: the rate limit, or the Crawl-delay of the URL's site when
// its robots.txt is already cached and asks for more, capped at 60 s.
std::chrono::nanoseconds dispatch_delay(const CrawlerState& state, const std::string& url);

}  // namespace sitelens::crawler::crawler_state
