// One certificate lookup per origin and crawl.
#include "sitelens/analyzers/security/certificate_cache.h"

#include "sitelens/url/url.h"

namespace sitelens::analyzers::security {

CertificateCache::Outcome CertificateCache::lookup(std::string_view url) {
    const auto parsed = url::parse(url);
    // Nothing is looked up for these; the lookup itself says what it says of them.
    if (!parsed || parsed->scheme() != "https") return lookup_(url, options_);

    std::promise<Outcome> promise;
    std::shared_future<Outcome> outcome;
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        auto [it, inserted] = by_origin_.try_emplace(parsed->origin());
        if (inserted) it->second = promise.get_future().share();
        outcome = it->second;
        first = inserted;
    }
    if (first) {
        // A promise left unset would give every waiting page a broken promise instead.
        try {
            promise.set_value(lookup_(url, options_));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
    return outcome.get();
}

}  // namespace sitelens::analyzers::security
