// Answers to HEAD requests, shared by the clients of one crawl, so that a URL several checks ask
// about (a page's external-link check, the crawl's own HEAD of that URL) is asked once. Only a
// request's first hop is shared, only for HEAD, and only an answer that arrived within the time
// the later request would have waited itself; failures are never shared (each asker tries again,
// with its own retries). A request for a URL whose first asker is still waiting waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sitelens/http/response.h"

namespace sitelens::http {

class HeadAnswers {
public:
    using Clock = std::chrono::steady_clock;

    struct Admission {
        // The answer to use instead of asking.
        std::optional<Response> answer;
        // This request asks: it must report the answer it gets (HeadAnswerClaim does).
        bool asks = false;
    };

    // `url` as the request sends it. `timeout` is the request's own bound (none: unbounded);
    // waits for an asker at most until `deadline`, after which the request asks itself.
    Admission admit(const std::string& url, Clock::time_point deadline,
                    std::optional<std::chrono::milliseconds> timeout);

    void answered(const std::string& url, const Response& response, Clock::duration took);
    void abandoned(const std::string& url);

    // URLs asked so far (first askers), for tests and diagnostics.
    std::size_t asked() const;

private:
    struct Entry {
        bool waiting = true;
        int status = 0;
        std::string location;  // empty: none
        bool has_location = false;
        Clock::duration took{};
    };

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::map<std::string, Entry> answers_;
    std::size_t asked_ = 0;
};

// The report an asking request owes: whatever it does not report as answered counts as abandoned
// when it ends, so the next request asks again.
class HeadAnswerClaim {
public:
    HeadAnswerClaim() = default;
    HeadAnswerClaim(HeadAnswers* answers, std::string url) : answers_(answers), url_(std::move(url)) {}
    HeadAnswerClaim(HeadAnswerClaim&& other) noexcept { *this = std::move(other); }
    HeadAnswerClaim& operator=(HeadAnswerClaim&& other) noexcept;
    HeadAnswerClaim(const HeadAnswerClaim&) = delete;
    HeadAnswerClaim& operator=(const HeadAnswerClaim&) = delete;
    ~HeadAnswerClaim();

    void answered(const Response& response, HeadAnswers::Clock::duration took);

private:
    HeadAnswers* answers_ = nullptr;
    std::string url_;
};

}  // namespace sitelens::http
