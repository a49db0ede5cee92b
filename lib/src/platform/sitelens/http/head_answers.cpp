// HeadAnswers: one map of URLs under one mutex. Only what the askers read is kept of an answer
// (its status and Location), so a crawl's memory grows by a few bytes per external URL.
#include "sitelens/http/head_answers.h"

#include <utility>

namespace sitelens::http {

HeadAnswers::Admission HeadAnswers::admit(const std::string& url, Clock::time_point deadline,
                                          std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = answers_.find(url);
        if (found == answers_.end()) {
            answers_.emplace(url, Entry{});
            ++asked_;
            return Admission{std::nullopt, true};
        }
        const Entry& entry = found->second;
        if (!entry.waiting) {
            // An answer slower than this request's own bound is one it would not have got.
            if (timeout && entry.took > *timeout) return Admission{};
            Response response;
            response.status = entry.status;
            if (entry.has_location) {
                response.headers.emplace("location", entry.location);
                response.raw_headers.emplace_back("Location", entry.location);
            }
            return Admission{std::move(response), false};
        }
        if (deadline == Clock::time_point::max()) {
            settled_.wait(lock);
        } else if (settled_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return Admission{};
        }
    }
}

void HeadAnswers::answered(const std::string& url, const Response& response, Clock::duration took) {
    Entry entry;
    entry.waiting = false;
    entry.status = response.status;
    entry.took = took;
    // The raw value is what the client follows; the map's value is what callers read.
    for (auto it = response.raw_headers.rbegin(); it != response.raw_headers.rend(); ++it) {
        std::string name = it->first;
        for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (name != "location") continue;
        entry.has_location = true;
        entry.location = it->second;
        break;
    }
    {
        std::lock_guard lock(mutex_);
        answers_[url] = std::move(entry);
    }
    settled_.notify_all();
}

void HeadAnswers::abandoned(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        answers_.erase(url);
    }
    settled_.notify_all();
}

std::size_t HeadAnswers::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

HeadAnswerClaim& HeadAnswerClaim::operator=(HeadAnswerClaim&& other) noexcept {
    if (this == &other) return *this;
    if (answers_ != nullptr) answers_->abandoned(url_);
    answers_ = std::exchange(other.answers_, nullptr);
    url_ = std::move(other.url_);
    return *this;
}

HeadAnswerClaim::~HeadAnswerClaim() {
    if (answers_ != nullptr) answers_->abandoned(url_);
}

void HeadAnswerClaim::answered(const Response& response, HeadAnswers::Clock::duration took) {
    if (answers_ != nullptr) std::exchange(answers_, nullptr)->answered(url_, response, took);
}

}  // namespace sitelens::http
