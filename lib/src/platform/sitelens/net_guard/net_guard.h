// The network guard keeps a crawl away from private, internal, reserved and special-purpose
// addresses. It works at two levels: a literal check of a URL's scheme and IP-literal host before
// a request, and a resolve-time check of every address a host name resolves to, inside the HTTP
// client. Guarded clients resolve names themselves, refuse a name when any of its addresses is
// forbidden, pin the checked addresses for the connection, check each connect again, and use no
// proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "sitelens/http/address_guard.h"
#include "sitelens/http/client.h"
#include "sitelens/http/ip_address.h"
#include "sitelens/http/redirect_policy.h"
#include "sitelens/net_guard/guard_error.h"
#include "sitelens/types/error.h"
#include "sitelens/url/url.h"

namespace sitelens::net_guard {

using GuardResult = tl::expected<void, GuardError>;

bool is_forbidden_v4(http::Ipv4Address address);
bool is_forbidden_v6(const http::Ipv6Address& address);
bool is_forbidden(const http::IpAddress& address);

// Scheme and IP-literal host of a parsed URL; host names pass (they are checked at resolve time).
GuardResult check_url_literal(const url::Url& url);
// The same for URL text; text that is not an absolute URL is InvalidUrl.
GuardResult check_url_literal_str(std::string_view url);

// (host name, port) -> the addresses the name resolves to, in the resolver's order.
using LookupResult = Result<std::vector<http::IpAddress>>;
using LookupFn = std::function<std::future<LookupResult>(const std::string& host, std::uint16_t port)>;

// The operating system's resolver (getaddrinfo), run on a thread of its own so that the caller can
// stop waiting at its time-out; a lookup that outlives the wait finishes in the background.
std::future<LookupResult> system_lookup(const std::string& host, std::uint16_t port);

inline constexpr std::chrono::seconds RESOLVE_TIMEOUT{5};

// The name resolver of guarded clients. Stateless apart from the shared lookup function; any
// number of threads may resolve at once.
class GuardedResolver final : public http::AddressGuard {
public:
    GuardedResolver(LookupFn lookup, std::chrono::milliseconds timeout) : lookup_(std::move(lookup)), timeout_(timeout) {}

    // Every address of `name`, or the refusal: Unresolvable when the lookup fails, times out or
    // finds nothing; ForbiddenAddress at the first forbidden address in the resolver's order.
    tl::expected<std::vector<http::IpAddress>, GuardError> resolve_name(const std::string& name) const;

    Result<std::vector<http::IpAddress>> resolve(const std::string& host) const override;
    std::optional<std::string> check_connect(const std::string& host, const http::IpAddress& address) const override;

private:
    LookupFn lookup_;
    std::chrono::milliseconds timeout_;
};

// A redirect policy for HTTP clients: at most 5 redirects (a chain that has already requested 6
// URLs is refused with TooManyRedirects), and each target passes check_url_literal.
http::RedirectPolicy redirect_policy();

// The guard of guarded clients: a GuardedResolver over system_lookup with a 5 s time-out. The
// headless browser of a guarded crawl is confined by the same guard.
std::shared_ptr<const http::AddressGuard> address_guard();

// Enabled: the options get a GuardedResolver over system_lookup with a 5 s time-out (which also
// turns proxies off). The redirect policy is left as the caller chose it.
http::ClientOptions apply(http::ClientOptions options, bool enabled);

}  // namespace sitelens::net_guard
