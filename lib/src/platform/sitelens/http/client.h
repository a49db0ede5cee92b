// The HTTP client: a cheap shared handle over one connection pool (idle libcurl share handles, each
// with its own open connections and DNS answers), built once from ClientOptions and safe
// to use from many threads at once.
// Requests are blocking. Only http and https are ever spoken, also on redirects; bodies arrive
// decoded (gzip, deflate, br and zstd are offered in Accept-Encoding), and every body cap counts
// decoded bytes, so a compressed bomb stops at the cap like any other large body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "sitelens/http/address_guard.h"
#include "sitelens/http/redirect_policy.h"
#include "sitelens/http/request.h"
#include "sitelens/http/response.h"
#include "sitelens/http/unresolved_hosts.h"
#include "sitelens/types/error.h"

namespace sitelens::http {

struct ClientOptions {
    // Sent as User-Agent; empty sends none. Bytes other than tab and 0x20-0x7E refuse the build.
    std::string user_agent{};
    // Bound on the whole exchange of one send (redirects and body included); none for no bound.
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<std::chrono::milliseconds> connect_timeout{};
    // A transfer that receives nothing for this long fails with a time-out (a stalled download).
    std::optional<std::chrono::seconds> idle_timeout{};
    RedirectPolicy redirects = RedirectPolicy::limited(10);
    // Idle connection sets kept for reuse (each keeps a few open connections), and how long an idle
    // connection is kept.
    std::size_t pool_size = 32;
    std::chrono::seconds pool_idle_timeout{30};
    // With a guard: proxies are off, names are resolved through it and pinned, and every connect
    // is checked again. Redirects are then always followed hop by hop through the guard.
    std::shared_ptr<const AddressGuard> guard{};
    // Names known not to resolve, shared with the crawl's other clients: such a name is asked of
    // the resolver (or of the guard) once, and later requests fail at once with the same error.
    std::shared_ptr<UnresolvedHosts> unresolved_hosts{};
};

// The kinds of failure a send reports, each with its own leading display text:
// Timeout "operation timed out", Connect "error trying to connect", Dns "could not resolve host",
// Tls "TLS error", TooManyRedirects "too many redirects", RedirectRefused "redirect refused",
// UnsupportedScheme "unsupported URL scheme", InvalidUrl "invalid URL", InvalidRequest
// "invalid request", Body "error reading the response body", Request "error sending request".
// The details (curl's own words, a guard's refusal) follow as the error's cause, so a guard's
// refusal of a name reads "error trying to connect: '<host>' points at ...".
enum class ErrorKind {
    Timeout,
    Connect,
    Dns,
    Tls,
    TooManyRedirects,
    RedirectRefused,
    UnsupportedScheme,
    InvalidUrl,
    InvalidRequest,
    Body,
    Request,
};

// The kind of an error a send returned (Request for errors of other origin).
ErrorKind error_kind(const Error& error);

// The text a user agent must not hold, or none when it is a valid header value.
std::optional<std::string> user_agent_problem(const std::string& user_agent);

class Client {
public:
    // Fails when the user agent is not a valid header value or libcurl cannot be set up.
    static Result<Client> build(ClientOptions options);

    // One request, following redirects as the policy says. Blocking; any number of threads may
    // send on one client at once.
    Result<Response> send(const Request& request) const;

    // The error a send to `url` is sure to return at once: its host name is one the resolver
    // found not to exist, as unresolved_hosts remembers. None otherwise, also for a name a guard
    // refused or a lookup that timed out.
    std::optional<Error> known_unresolvable(const std::string& url) const;

    const ClientOptions& options() const;

    struct Shared;

private:
    explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace sitelens::http
