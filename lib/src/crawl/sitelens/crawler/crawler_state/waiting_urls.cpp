// The crawl's stack of waiting URLs and the two lines it reports.
#include "sitelens/crawler/crawler_state/waiting_urls.h"

#include <algorithm>
#include <utility>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/log/log.h"

namespace sitelens::crawler::crawler_state {

// Keeps each waiting URL as one entry of a set, with a queue of pointers to those entries for the
// order, so every change here has to keep the set, the queue and the byte count in step. Adding
// changes all three or none, and taking moves the set's node out to the caller. A URL refused for
// lack of room leaves a mark that report_when_full turns into a single warning.
WaitingUrls::Pushed WaitingUrls::push_back(std::string url) {
    if (too_long_to_crawl(url)) return Pushed::too_long;
    // The room left is computed with bytes_ capped at the limit, so the unsigned subtraction
    // cannot wrap. With a limit of 100 and 90 bytes held, a URL of 10 bytes fits and one of 11
    // does not.
    if (order_.size() >= limit_ || url.size() > byte_limit_ - std::min(bytes_, byte_limit_)) {
        // A duplicate met while the stack is full loses nothing, so it must not set off the
        // warning.
        if (urls_.contains(url)) return Pushed::waiting_already;
        if (!left_out_) full_at_ = order_.size();
        left_out_ = true;
        return Pushed::full;
    }
    const std::size_t bytes = url.size();
    const auto [at, inserted] = urls_.insert(std::move(url));
    if (!inserted) return Pushed::waiting_already;
    try {
        order_.push_back(&*at);
    } catch (...) {
        // A URL in the set but not in the order would count as waiting and never be taken.
        urls_.erase(at);
        throw;
    }
    bytes_ += bytes;
    return Pushed::stacked;
}

// The caller has already removed this pointer from the order. The size has to be read first, while
// the set still owns the string.
WaitingUrls::Node WaitingUrls::take(const std::string* url) {
    bytes_ -= url->size();
    return urls_.extract(*url);
}

WaitingUrls::Node WaitingUrls::take_front() {
    const std::string* url = order_.front();
    order_.pop_front();
    return take(url);
}

WaitingUrls::Node WaitingUrls::take_back() {
    const std::string* url = order_.back();
    order_.pop_back();
    return take(url);
}

// The marks behind the full notice are kept, so a cleared stack does not warn a second time.
void WaitingUrls::clear() {
    // Neither step allocates, so this also serves when memory ran out.
    Set().swap(urls_);
    order_.clear();
    order_.shrink_to_fit();
    bytes_ = 0;
}

bool WaitingUrls::take_full_notice() {
    if (!left_out_ || told_) return false;
    told_ = true;
    return true;
}

void report_when_full(SharedLocked<WaitingUrls>& stack) {
    // The count is copied out so that the lock is released before the log line is written.
    std::size_t count = 0;
    {
        auto waiting = stack.write();
        if (!waiting->take_full_notice()) return;
        count = waiting->full_at();
    }
    log::showf(log::Level::Warn, PIPELINE_LOG_TARGET,
              "{} URLs are waiting to be crawled, as many as a crawl holds: URLs met until some of them are "
              "crawled are left out",
              count);
}

void report_too_long(const std::string& source, std::size_t count) {
    if (count == 0) return;
    log::showf(log::Level::Warn, PIPELINE_LOG_TARGET, "{} links of {} are longer than {} bytes and are not crawled", count,
              source, MAX_URL_BYTES);
}

}  // namespace sitelens::crawler::crawler_state
