// The certificate facts of each origin, looked up once per crawl: every https page of a site would
// otherwise open a connection and a TLS handshake of its own (and, on a stalling host, wait out the
// time limit again) only to read the same certificate. Pages that ask while the lookup of their
// origin runs wait for it, and get what it gave, a thrown exception included.
#pragma once

#include <functional>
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
    using Outcome = Result<std::optional<CertificateInfo>>;
    using Lookup = std::function<Outcome(std::string_view url, const CertificateLookupOptions& options)>;

    // `lookup` stands in for `extract_ssl_certificate_expiration` in tests.
    explicit CertificateCache(CertificateLookupOptions options, Lookup lookup = extract_ssl_certificate_expiration)
        : options_(std::move(options)), lookup_(std::move(lookup)) {}

    // The outcome `extract_ssl_certificate_expiration` gives for the URL, shared by all URLs of one
    // origin.
    Outcome lookup(std::string_view url);

private:
    CertificateLookupOptions options_;
    Lookup lookup_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_future<Outcome>> by_origin_;
};

}  // namespace sitelens::analyzers::security
