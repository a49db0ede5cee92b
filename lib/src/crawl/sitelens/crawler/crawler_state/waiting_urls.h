// The URLs waiting to be crawled: the crawl's stack, in the order they were stacked, each held
// once. A URL is stacked only when it is not waiting already, when a server can be asked for it,
// and while fewer than a bound wait, so the waiting URLs of a crawl cost at most about a gigabyte
// whatever its pages link to and its sitemaps list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "sitelens/runtime/locked.h"

namespace sitelens::crawler::crawler_state {

// At most this many URLs wait at once, holding at most this much text (together about 1 GB: each
// waiting URL costs about 100 bytes beside its text, and long URLs would reach gigabytes long before
// the count bound). A URL met while the stack is full is left out; met again once some were
// crawled, it may be stacked then.
inline constexpr std::size_t MAX_WAITING_URLS = 5'000'000;
inline constexpr std::size_t MAX_WAITING_URL_BYTES = std::size_t{512} << 20;
// A longer URL is more than common servers accept in a request line: it stays a link of its page
// but is never stacked, so never fetched.
inline constexpr std::size_t MAX_URL_BYTES = 8'192;

inline bool too_long_to_crawl(std::string_view url) { return url.size() > MAX_URL_BYTES; }

class WaitingUrls {
    using Set = std::unordered_set<std::string>;
    using Order = std::deque<const std::string*>;

public:
    // A URL taken off the stack: the set's own entry, so it moves into the visited set uncopied.
    using Node = Set::node_type;
    enum class Pushed { stacked, waiting_already, too_long, full };

    // The text is held once, in the set; the stack keeps its order by pointing at the set's
    // entries, which stay where they are when the set grows.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        explicit const_iterator(Order::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        Order::const_iterator at_;
    };

    explicit WaitingUrls(std::size_t limit = MAX_WAITING_URLS, std::size_t byte_limit = MAX_WAITING_URL_BYTES)
        : limit_(limit), byte_limit_(byte_limit) {}
    WaitingUrls(const WaitingUrls&) = delete;
    WaitingUrls& operator=(const WaitingUrls&) = delete;
    WaitingUrls(WaitingUrls&&) = default;
    WaitingUrls& operator=(WaitingUrls&&) = default;

    void reserve(std::size_t count) { urls_.reserve(count); }

    // Appends `url` at the back unless it is waiting already, too long to crawl, or the stack is
    // full.
    Pushed push_back(std::string url);
    bool contains(const std::string& url) const { return urls_.contains(url); }

    const std::string& front() const { return *order_.front(); }
    const std::string& back() const { return *order_.back(); }
    // The oldest and the newest URL, taken off the stack. Not on an empty stack.
    Node take_front();
    Node take_back();

    std::size_t size() const { return order_.size(); }
    // Bytes of URL text that may still be stacked: none once the count bound is met.
    std::size_t text_room() const { return order_.size() >= limit_ ? 0 : byte_limit_ - std::min(bytes_, byte_limit_); }
    bool empty() const { return order_.empty(); }
    // How many URLs waited when one was first left out.
    std::size_t full_at() const { return full_at_; }
    const_iterator begin() const { return const_iterator(order_.begin()); }
    const_iterator end() const { return const_iterator(order_.end()); }

    // Drops every waiting URL and gives their memory back.
    void clear();

    // True the first time it is asked after a URL was left out because the stack was full.
    bool take_full_notice();

private:
    Node take(const std::string* url);

    Set urls_;
    Order order_;
    std::size_t limit_;
    std::size_t byte_limit_;
    std::size_t bytes_ = 0;
    std::size_t full_at_ = 0;
    bool left_out_ = false;
    bool told_ = false;
};

// Logs, once per crawl, that the stack was full when a URL was met. Takes the stack's lock.
void report_when_full(SharedLocked<WaitingUrls>& stack);

// Logs that `count` (when not 0) links of the page or sitemap at `source` are too long to crawl.
void report_too_long(const std::string& source, std::size_t count);

}  // namespace sitelens::crawler::crawler_state
