// The HTTP client over libcurl's easy interface. Each send runs its redirect chain itself, one easy
// handle per hop, so the redirect policy and the address guard see every hop. Easy handles are kept
// between sends in a small idle pool of share handles, each holding its own open connections, DNS
// answers and TLS sessions: libcurl does not support sharing one connection cache between threads
// that transfer at once, so a share serves one transfer at a time. Every hop gets a fresh easy handle
// on a pooled share: libcurl 7.88.1 keeps a pointer to the previous transfer's last stored header in
// the easy handle, even across curl_easy_reset, and an answer whose first header line is folded is
// appended to that freed header.
//
// Proxy settings are read from the environment once, when the client is built, through the
// library's environment helper, and always handed to curl explicitly: curl would otherwise call
// getenv on every transfer, racing the host's setenv.
#include "sitelens/http/client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "sitelens/http/head_answers.h"
#include "sitelens/http/request_gate.h"
#include "sitelens/http/status.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/spare_texts.h"

namespace sitelens::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// A redirect response's own body is read this far (so the connection can be reused) and no further.
constexpr std::size_t REDIRECT_BODY_CAP = 64 * 1024;
// Open connections one pooled handle keeps: a send mostly speaks to one origin, and a second
// survives one change of host.
constexpr long CONNECTIONS_PER_HANDLE = 2;

const char* kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Timeout: return "operation timed out";
        case ErrorKind::Connect: return "error trying to connect";
        case ErrorKind::Dns: return "could not resolve host";
        case ErrorKind::Tls: return "TLS error";
        case ErrorKind::TooManyRedirects: return "too many redirects";
        case ErrorKind::RedirectRefused: return "redirect refused";
        case ErrorKind::UnsupportedScheme: return "unsupported URL scheme";
        case ErrorKind::InvalidUrl: return "invalid URL";
        case ErrorKind::InvalidRequest: return "invalid request";
        case ErrorKind::Body: return "error reading the response body";
        case ErrorKind::Request: return "error sending request";
    }
    return "error sending request";
}

Error make_error(ErrorKind kind, std::string detail = {}) {
    if (detail.empty()) return Error(kind_text(kind));
    return Error(kind_text(kind), {std::move(detail)});
}

std::uint64_t elapsed_ms(Clock::time_point since, Clock::time_point until) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(until - since).count());
}

bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

bool is_visible_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return is_header_value_byte(static_cast<unsigned char>(c)); });
}

bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

ErrorKind kind_of_curl_code(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ErrorKind::Dns;
        case CURLE_COULDNT_CONNECT: return ErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return ErrorKind::Tls;
        case CURLE_URL_MALFORMAT: return ErrorKind::InvalidUrl;
        default: return ErrorKind::Request;
    }
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The parts of a URL that decide where a hop goes, as curl itself reads them.
struct Target {
    std::string scheme;
    std::string host;  // IPv6 in brackets, as curl keeps it
    long port = 0;
};

// The scheme a URL text starts with ("mailto" of "mailto:a@b"), lower-cased; none without one.
std::optional<std::string> leading_scheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(scheme.front())) return std::nullopt;
    for (const char c : scheme) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return ascii::to_lower(scheme);
}

Error unsupported_scheme(std::string_view scheme) {
    return make_error(ErrorKind::UnsupportedScheme, "'" + std::string(scheme) + "' is not http or https");
}

// Parses a request URL or a redirect target the way browsers do; curl then gets the serialisation,
// which it reads the same way.
Result<url::Url> parse_http_url(std::string_view text, const url::Url* base) {
    if (base == nullptr) {
        if (const auto scheme = leading_scheme(text); scheme && *scheme != "http" && *scheme != "https") {
            return tl::unexpected(unsupported_scheme(*scheme));
        }
    }
    auto parsed = url::parse(text, base);
    if (!parsed) return tl::unexpected(make_error(ErrorKind::InvalidUrl, parsed.error().message()));
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return tl::unexpected(unsupported_scheme(parsed->scheme()));
    return parsed;
}

// The last Location header of a response, as received.
std::optional<std::string> location_of(const Response& response) {
    for (auto it = response.raw_headers.rbegin(); it != response.raw_headers.rend(); ++it) {
        if (ascii::to_lower(it->first) == "location") return it->second;
    }
    return std::nullopt;
}

Result<Target> read_target(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return tl::unexpected(make_error(ErrorKind::Request, "out of memory"));
    const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK) return tl::unexpected(make_error(ErrorKind::InvalidUrl, curl_url_strerror(parsed)));
    Target target;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        target.scheme = ascii::to_lower(part);
        curl_free(part);
    }
    if (target.scheme != "http" && target.scheme != "https") return tl::unexpected(unsupported_scheme(target.scheme));
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) {
        return tl::unexpected(make_error(ErrorKind::InvalidUrl, "no host"));
    }
    target.host = part;
    curl_free(part);
    if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        target.port = std::strtol(part, nullptr, 10);
        curl_free(part);
    }
    return target;
}

// True for hosts curl connects to without resolving: IPv4 in dotted form and bracketed IPv6.
bool is_ip_literal(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    return IpAddress::parse(host).has_value();
}

std::string pin_entry(const Target& target, const std::vector<IpAddress>& addresses) {
    std::string entry = target.host + ":" + std::to_string(target.port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ',';
        entry += addresses[i].is_v6() ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
    }
    return entry;
}

bool is_followed_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Connections waiting for the next send, with the origin ("http://host:port") they last spoke to.
struct IdleShare {
    ShareHandle share;
    std::string origin;
};

struct Client::Shared {
    ClientOptions options;
    std::string http_proxy;
    std::string https_proxy;
    std::string no_proxy;
    std::mutex idle_mutex;
    std::vector<IdleShare> idle;  // the most recently used last
};

namespace {

// One hop's easy handle, always a new one, on pooled connections: an idle share that last spoke to
// the same origin (its connection may still be open), else the most recently used, else a new one.
// The easy handle goes before its share returns to the pool, so nothing of this request reaches the
// next.
class EasyLease {
public:
    EasyLease(Client::Shared& shared, std::string origin) : shared_(shared), origin_(std::move(origin)) {
        {
            const std::lock_guard lock(shared_.idle_mutex);
            auto& idle = shared_.idle;
            if (!idle.empty()) {
                auto found = std::find_if(idle.rbegin(), idle.rend(), [&](const IdleShare& e) { return e.origin == origin_; });
                if (found == idle.rend()) found = idle.rbegin();
                share_ = std::move(found->share);
                idle.erase(std::next(found).base());
            }
        }
        if (!share_) {
            share_.reset(curl_share_init());
            if (!share_) return;
            for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
                curl_share_setopt(share_.get(), CURLSHOPT_SHARE, data);
            }
        }
        easy_.reset(curl_easy_init());
        if (easy_) curl_easy_setopt(easy_.get(), CURLOPT_SHARE, share_.get());
    }
    ~EasyLease() {
        if (!share_) return;
        easy_.reset();  // a share in use cannot be cleaned up
        ShareHandle dropped;  // declared before the lock, so its connections close after the unlock
        const std::lock_guard lock(shared_.idle_mutex);
        auto& idle = shared_.idle;
        if (idle.size() >= std::max<std::size_t>(shared_.options.pool_size, 1)) {
            dropped = std::move(idle.front().share);
            idle.erase(idle.begin());
        }
        idle.push_back({std::move(share_), std::move(origin_)});
    }
    EasyLease(const EasyLease&) = delete;
    EasyLease& operator=(const EasyLease&) = delete;

    CURL* get() const { return easy_.get(); }
    explicit operator bool() const { return easy_ != nullptr; }

private:
    Client::Shared& shared_;
    std::string origin_;
    ShareHandle share_;
    EasyHandle easy_;
};

// The first of the environment variables that is set and not empty.
std::string first_env(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (auto value = env::get(name); value && !value->empty()) return *value;
    }
    return {};
}

// Everything one hop's callbacks read and write.
struct Hop {
    const Client::Shared* shared = nullptr;
    const Request* request = nullptr;
    Clock::time_point started;
    bool follow_redirects = false;  // the policy may follow this hop's redirect
    CURL* easy = nullptr;
    std::string host;
    // Told when curl opens a socket, which it does only once the name resolved.
    ResolutionReport* resolution = nullptr;

    Response response;
    std::optional<Clock::time_point> first_header_at;
    bool headers_done = false;
    bool is_redirect = false;      // a redirect response the policy will look at
    bool stopped_by_us = false;    // our callback ended the transfer on purpose
    std::string guard_refusal;

    void on_header_line(std::string_view line) {
        if (!first_header_at) first_header_at = Clock::now();
        if (headers_done) return;  // trailers
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line: an informational response's headers are forgotten.
            response.headers.clear();
            response.raw_headers.clear();
            return;
        }
        const std::string_view content = trim_blanks(line);
        if (content.empty()) {
            end_of_headers();
            return;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !response.raw_headers.empty()) {
            auto& [name, value] = response.raw_headers.back();
            value += ' ';
            value += content;
            response.headers[ascii::to_lower(name)] = is_visible_header_value(value) ? value : std::string();
            return;
        }
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos) return;
        const std::string name(trim_blanks(content.substr(0, colon)));
        const std::string value(trim_blanks(content.substr(colon + 1)));
        response.headers[ascii::to_lower(name)] = is_visible_header_value(value) ? value : std::string();
        response.raw_headers.emplace_back(name, value);
    }

    void end_of_headers() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status <= 199) return;  // another header block follows
        headers_done = true;
        response.status = static_cast<int>(status);
        is_redirect = follow_redirects && is_followed_status(status) && response.headers.count("location") > 0;
        if (is_redirect || !request->want_body) return;
        if (!request->want_body(response)) {
            response.body_skipped = true;
            stopped_by_us = true;
        }
    }

    // Room for the length the server announced, up to the cap, so a page of a few hundred KB is
    // not copied over and over as it grows (compressed bodies may still grow past it); the room of
    // a body the store is done with when there is some.
    void reserve_announced_length() {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0) return;
        response.body = utils::spare_texts::take(std::min(static_cast<std::size_t>(announced), request->body_cap));
    }

    // How many bytes to accept of a body chunk; fewer than offered ends the transfer.
    std::size_t on_body(const char* data, std::size_t size) {
        if (is_redirect) {
            if (response.body.size() + size > REDIRECT_BODY_CAP) {
                response.truncated = true;  // seen only if the redirect ends up not followed
                stopped_by_us = true;
                return 0;
            }
            response.body.append(data, size);
            return size;
        }
        if (request->body_sink) {
            if (request->body_sink(std::string_view(data, size))) return size;
            response.truncated = true;
            stopped_by_us = true;
            return 0;
        }
        if (response.body.empty()) reserve_announced_length();
        const std::size_t room = request->body_cap - std::min(request->body_cap, response.body.size());
        if (size <= room) {
            response.body.append(data, size);
            return size;
        }
        response.body.append(data, room);
        response.truncated = true;
        stopped_by_us = true;
        return 0;
    }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t length = size * count;
    hop->on_header_line(std::string_view(data, length));
    return hop->stopped_by_us ? 0 : length;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<Hop*>(user)->on_body(data, size * count);
}

curl_socket_t open_socket_callback(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->resolution != nullptr) hop->resolution->resolved();
    if (purpose == CURLSOCKTYPE_IPCXN && hop->shared->options.guard) {
        const auto ip = IpAddress::from_sockaddr(&address->addr);
        if (!ip) {
            hop->guard_refusal = "'" + hop->host + "' resolved to an address of an unknown family";
            return CURL_SOCKET_BAD;
        }
        if (auto refusal = hop->shared->options.guard->check_connect(hop->host, *ip)) {
            hop->guard_refusal = std::move(*refusal);
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct HopSetup {
    Method method;
    const std::string* url;
    const std::string* body;
    const Target* target;
    std::optional<std::string> pin;
    long timeout_ms = 0;  // 0: none
    // The hop left the first request's host: credentials the caller set do not travel along.
    bool drop_credentials = false;
};

// Configures one easy handle for a hop; the slists must outlive the transfer.
void configure(CURL* easy, Hop& hop, const HopSetup& setup, Slist& headers, Slist& resolve, char* error_buffer) {
    const Client::Shared& shared = *hop.shared;
    const ClientOptions& options = shared.options;
    curl_easy_setopt(easy, CURLOPT_URL, setup.url->c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, CONNECTIONS_PER_HANDLE);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.pool_idle_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.connect_timeout) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(options.connect_timeout->count(), 1)));
    }
    if (setup.timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, setup.timeout_ms);
    if (options.idle_timeout) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idle_timeout->count()));
    }

    switch (setup.method) {
        case Method::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
        case Method::Head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
        default:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(setup.method));
            break;
    }
    if (setup.method != Method::Get && setup.method != Method::Head && !setup.body->empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, setup.body->data());
    }

    for (const auto& [name, value] : hop.request->headers) {
        const std::string lower = ascii::to_lower(name);
        if (setup.drop_credentials && (lower == "authorization" || lower == "cookie" || lower == "proxy-authorization")) {
            continue;
        }
        curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (grown != nullptr) {
            headers.release();
            headers.reset(grown);
        }
    }
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (options.guard || hop.resolution != nullptr) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket_callback);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &hop);
    }
    if (options.guard) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        if (setup.pin) {
            resolve.reset(curl_slist_append(nullptr, setup.pin->c_str()));
            curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
        }
    } else {
        const std::string& proxy = setup.target->scheme == "https" ? shared.https_proxy : shared.http_proxy;
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, shared.no_proxy.c_str());
    }
}

}  // namespace

const char* method_name(Method method) {
    switch (method) {
        case Method::Get: return "GET";
        case Method::Head: return "HEAD";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
        case Method::Patch: return "PATCH";
        case Method::Options: return "OPTIONS";
    }
    return "GET";
}

std::string Response::status_text() const { return http::status_text(status); }

std::optional<std::string> Response::header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

ErrorKind error_kind(const Error& error) {
    for (const ErrorKind kind : {ErrorKind::Timeout, ErrorKind::Connect, ErrorKind::Dns, ErrorKind::Tls,
                                 ErrorKind::TooManyRedirects, ErrorKind::RedirectRefused, ErrorKind::UnsupportedScheme,
                                 ErrorKind::InvalidUrl, ErrorKind::InvalidRequest, ErrorKind::Body}) {
        if (error.message() == kind_text(kind)) return kind;
    }
    return ErrorKind::Request;
}

std::optional<std::string> user_agent_problem(const std::string& user_agent) {
    if (is_visible_header_value(user_agent)) return std::nullopt;
    return "the user agent is not a valid header value (it holds a line break, NUL or another control byte)";
}

Result<Client> Client::build(ClientOptions options) {
    if (auto problem = user_agent_problem(options.user_agent)) return fail("invalid client settings: " + *problem);
    global_init();
    auto shared = std::make_shared<Shared>();
    if (!options.guard) {
        // curl's own rule: plain http reads only the lower-case name (HTTP_PROXY can be set by a
        // CGI request's Proxy header).
        shared->http_proxy = first_env({"http_proxy", "all_proxy", "ALL_PROXY"});
        shared->https_proxy = first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
        shared->no_proxy = first_env({"no_proxy", "NO_PROXY"});
    }
    shared->options = std::move(options);
    return Client(std::move(shared));
}

const ClientOptions& Client::options() const { return shared_->options; }

std::optional<Error> Client::known_unresolvable(const std::string& url) const {
    const auto& hosts = shared_->options.unresolved_hosts;
    if (!hosts) return std::nullopt;
    // The host as send reads it.
    const auto parsed = parse_http_url(url, nullptr);
    if (!parsed) return std::nullopt;
    const auto target = read_target(parsed->href());
    if (!target || is_ip_literal(target->host)) return std::nullopt;
    auto failure = hosts->known_failure(target->host);
    if (!failure || error_kind(*failure) != ErrorKind::Dns) return std::nullopt;
    return failure;
}

Result<Response> Client::send(const Request& request) const {
    const Clock::time_point started = Clock::now();
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value) ||
            name.find(':') != std::string::npos) {
            return tl::unexpected(make_error(ErrorKind::InvalidRequest, "header '" + name + "' is not a valid header"));
        }
    }
    const ClientOptions& options = shared_->options;
    const auto timeout = request.timeout ? request.timeout : options.timeout;
    Clock::time_point deadline = timeout ? started + *timeout : Clock::time_point::max();
    // A gated request takes its place before its first transfer and keeps it to the end; the wait
    // for it is not part of the request's time.
    std::optional<RequestGate::Place> place;
    Clock::duration gate_wait{};

    auto current = parse_http_url(request.url, nullptr);
    if (!current) return tl::unexpected(current.error());
    std::string url = current->href();
    Method method = request.method;
    std::string body = request.body;
    std::vector<std::string> previous;
    std::string first_host;

    for (;;) {
        auto target = read_target(url);
        if (!target) return tl::unexpected(target.error());
        if (previous.empty()) first_host = ascii::to_lower(target->host);

        Hop hop;
        hop.follow_redirects = options.redirects.mode() != RedirectPolicy::Mode::None;
        bool completed = false;
        HeadAnswerClaim claim;
        std::optional<Response> answered;
        if (previous.empty() && method == Method::Head && request.head_answers) {
            auto admission = request.head_answers->admit(url, deadline, timeout);
            answered = std::move(admission.answer);
            if (admission.asks) claim = HeadAnswerClaim(request.head_answers.get(), url);
        }
        if (answered) {
            // Another request of the crawl asked the very same and got this answer in time.
            hop.response = std::move(*answered);
            hop.headers_done = true;
            hop.first_header_at = Clock::now();
            hop.is_redirect = hop.follow_redirects && is_followed_status(hop.response.status) &&
                              hop.response.headers.count("location") > 0;
            completed = true;
        } else {
            ResolutionReport resolution;
            if (options.unresolved_hosts && !is_ip_literal(target->host)) {
                auto admission = options.unresolved_hosts->admit(target->host, deadline);
                if (admission.known_failure) return tl::unexpected(std::move(*admission.known_failure));
                if (admission.asks) resolution = ResolutionReport(options.unresolved_hosts.get(), target->host);
            }

            std::optional<std::string> pin;
            if (options.guard && !is_ip_literal(target->host)) {
                auto addresses = options.guard->resolve(target->host);
                if (!addresses) {
                    Error refused = make_error(ErrorKind::Connect, addresses.error().display());
                    resolution.unresolvable(refused);
                    return tl::unexpected(std::move(refused));
                }
                resolution.resolved();
                pin = pin_entry(*target, *addresses);
            }

            if (request.gate && !place) {
                const Clock::time_point waiting_since = Clock::now();
                place.emplace(request.gate->enter());
                gate_wait = Clock::now() - waiting_since;
                if (timeout) deadline += gate_wait;
            }

            long timeout_ms = 0;
            if (timeout) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return tl::unexpected(make_error(ErrorKind::Timeout, "the time limit ran out"));
                timeout_ms = static_cast<long>(left);
            }

            Slist headers;
            Slist resolve;
            char error_buffer[CURL_ERROR_SIZE] = {};
            // After the lists and the buffer, so the handle is reset before they go.
            const EasyLease easy(*shared_, target->scheme + "://" + ascii::to_lower(target->host) + ":" + std::to_string(target->port));
            if (!easy) return tl::unexpected(make_error(ErrorKind::Request, "libcurl could not create a handle"));
            hop.shared = shared_.get();
            hop.request = &request;
            hop.started = started;
            hop.easy = easy.get();
            hop.host = target->host;
            if (resolution.pending()) hop.resolution = &resolution;
            const HopSetup setup{method, &url, &body, &*target, pin, timeout_ms, ascii::to_lower(target->host) != first_host};
            configure(easy.get(), hop, setup, headers, resolve, error_buffer);

            const CURLcode code = curl_easy_perform(easy.get());
            completed = code == CURLE_OK || (code == CURLE_WRITE_ERROR && hop.stopped_by_us);
            if (!completed) {
                std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
                Error error = !hop.guard_refusal.empty() ? make_error(ErrorKind::Connect, hop.guard_refusal)
                                                          : make_error(kind_of_curl_code(code), std::move(detail));
                if (code == CURLE_COULDNT_RESOLVE_HOST) resolution.unresolvable(error);
                if (hop.headers_done && !hop.is_redirect) {
                    if (error_kind(error) == ErrorKind::Request) error = make_error(ErrorKind::Body, error.causes().front());
                    if (!request.keep_response_on_body_error) return tl::unexpected(error);
                    hop.response.body.clear();
                    hop.response.truncated = false;
                    hop.response.body_error = std::move(error);
                } else {
                    return tl::unexpected(error);
                }
            }

            if (hop.headers_done) resolution.resolved();
            if (completed && hop.headers_done) claim.answered(hop.response, Clock::now() - started - gate_wait);
        }

        // A Location that does not parse is not followed: the redirect response is the answer.
        const auto location = hop.is_redirect && completed ? location_of(hop.response) : std::nullopt;
        Result<url::Url> next = tl::unexpected(Error("no location"));
        if (location) next = url::parse(*location, &*current);
        if (next) {
            if (next->scheme() != "http" && next->scheme() != "https") return tl::unexpected(unsupported_scheme(next->scheme()));
            previous.push_back(url);
            if (options.redirects.mode() == RedirectPolicy::Mode::Limited &&
                previous.size() > options.redirects.max_redirects()) {
                return tl::unexpected(make_error(ErrorKind::TooManyRedirects));
            }
            if (options.redirects.mode() == RedirectPolicy::Mode::Checked) {
                const RedirectAttempt attempt{hop.response.status, next->href(), previous};
                if (auto verdict = options.redirects.check()(attempt); !verdict) {
                    return tl::unexpected(make_error(ErrorKind::RedirectRefused, verdict.error().display()));
                }
            }
            const int status = hop.response.status;
            if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
                if (method != Method::Head) method = Method::Get;
                body.clear();
            }
            current = std::move(next);
            url = current->href();
            continue;
        }

        Response response = std::move(hop.response);
        response.final_url = url;
        response.redirect_count = previous.size();
        const Clock::time_point finished = Clock::now();
        response.ttfb_ms = elapsed_ms(started, hop.first_header_at.value_or(finished));
        response.total_ms = elapsed_ms(started, finished);
        return response;
    }
}

}  // namespace sitelens::http
