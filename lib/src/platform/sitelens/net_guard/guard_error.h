// Why the network guard refused a URL, a host name or a redirect.
#pragma once

#include <optional>
#include <string>

#include "sitelens/http/ip_address.h"
#include "sitelens/types/error.h"

namespace sitelens::net_guard {

class GuardError {
public:
    // In discriminant order.
    enum class Kind { Scheme, ForbiddenAddress, Unresolvable, InvalidUrl, TooManyRedirects };

    static GuardError scheme(std::string scheme) { return GuardError(Kind::Scheme, std::move(scheme), std::nullopt); }
    static GuardError forbidden_address(std::string host, http::IpAddress ip) {
        return GuardError(Kind::ForbiddenAddress, std::move(host), ip);
    }
    static GuardError unresolvable(std::string host) { return GuardError(Kind::Unresolvable, std::move(host), std::nullopt); }
    static GuardError invalid_url(std::string url) { return GuardError(Kind::InvalidUrl, std::move(url), std::nullopt); }
    static GuardError too_many_redirects() { return GuardError(Kind::TooManyRedirects, {}, std::nullopt); }

    Kind kind() const { return kind_; }
    // The payload text: the scheme, the host (ForbiddenAddress, Unresolvable) or the URL text;
    // empty for TooManyRedirects.
    const std::string& subject() const { return subject_; }
    // The refused address (ForbiddenAddress only).
    const std::optional<http::IpAddress>& ip() const { return ip_; }

    // The display text, e.g. "'10.0.0.1' points at a private or internal address, which the
    // hosted connector does not crawl".
    std::string display() const;
    // Variant name with payload: Scheme("ftp"), ForbiddenAddress { host: "h", ip: 10.0.0.1 }.
    std::string debug() const;
    // As the error type the rest of the library passes around.
    Error to_error() const { return Error(display()); }

    friend bool operator==(const GuardError& a, const GuardError& b) {
        return a.kind_ == b.kind_ && a.subject_ == b.subject_ && a.ip_ == b.ip_;
    }

private:
    GuardError(Kind kind, std::string subject, std::optional<http::IpAddress> ip)
        : kind_(kind), subject_(std::move(subject)), ip_(ip) {}

    Kind kind_;
    std::string subject_;
    std::optional<http::IpAddress> ip_;
};

}  // namespace sitelens::net_guard
