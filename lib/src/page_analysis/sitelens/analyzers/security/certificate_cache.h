// The certificate facts of each origin, looked up once per crawl: every https page of a site would
// otherwise open a connection and a TLS handshake of its own (and, on a stalling host, wait out the
// time limit again) only to read the same certificate. Pages that ask while the lookup of their
// origin runs wait for it.
#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sitelens/analyzers/security/certificate_lookup.h"
#include "sitelens/types/error.h"

namespace sitelens::analyzers::security {

class CertificateCache {
public:
    explicit CertificateCache(CertificateLookupOptions options) : options_(std::move(options)) {}

    // The outcome `extract_ssl_certificate_expiration` gives for the URL, shared by all URLs of one
    // origin.
    Result<std::optional<CertificateInfo>> lookup(std::string_view url);

private:
    using Outcome = Result<std::optional<CertificateInfo>>;

    CertificateLookupOptions options_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_future<Outcome>> by_origin_;
};

}  // namespace sitelens::analyzers::security
