// One certificate lookup per origin and crawl.
#include "sitelens/analyzers/security/certificate_cache.h"

#include "sitelens/url/url.h"

namespace sitelens::analyzers::security {

Result<std::optional<CertificateInfo>> CertificateCache::lookup(std::string_view url) {
    const auto parsed = url::parse(url);
    // Nothing is looked up for these; the lookup itself says what it says of them.
    if (!parsed || parsed->scheme() != "https") return extract_ssl_certificate_expiration(url, options_);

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
    if (first) promise.set_value(extract_ssl_certificate_expiration(url, options_));
    return outcome.get();
}

}  // namespace sitelens::analyzers::security
