// The TLS certificate lookup of an https page's host: one connection and handshake, with chain
// and host-name verification against the system trust store, returning the leaf certificate's
// expiry date and issuer name. Connect and handshake run under time limits and an overall cap,
// writes never raise SIGPIPE, and in a guarded crawl only addresses the network guard allows are
// contacted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::analyzers::security {

struct CertificateInfo {
    // "%Y-%m-%d" of notAfter, in UTC.
    std::string expiration_date;
    std::string issuer_name;
};

struct CertificateLookupOptions {
    // Refuse names with a forbidden address, and forbidden IP literals.
    bool guarded = false;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds handshake_timeout{5000};
    // The whole lookup, resolution included.
    std::chrono::milliseconds overall_timeout{10000};
    // A PEM file of further trusted certificates, beside the system store (tests use their own
    // authority).
    std::optional<std::string> extra_trust_file;
};

// The certificate facts; nothing for a URL that is not https with a host and for the logged
// failures (connection, handshake, no certificate, unparsable certificate); an error for the rest.
Result<std::optional<CertificateInfo>> extract_ssl_certificate_expiration(std::string_view url,
                                                                          const CertificateLookupOptions& options);

// The issuer rendering of one DER certificate (for tests): RDNs in stored order joined with ", ",
// multi-valued RDNs with " + ".
std::string render_issuer_of_der(std::string_view der);

}  // namespace sitelens::analyzers::security
