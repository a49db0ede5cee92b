// TLS certificate lookup over OpenSSL 3 and POSIX sockets: resolve (guarded when asked), connect
// without blocking under a deadline, handshake through a socket BIO whose writes use MSG_NOSIGNAL,
// then read the leaf certificate's notAfter and issuer.
#include "sitelens/analyzers/security/certificate_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/http/ip_address.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::security {
namespace {

// Turns an https URL into the expiry date and issuer of its host's leaf certificate. Control runs
// through one public function, which cleans and parses the URL, prepares a verifying TLS context,
// resolves addresses, connects to the first that answers, handshakes and decodes the peer
// certificate. One deadline, fixed before resolution, bounds these waits, and connect and
// handshake have limits of their own as well. The connect and handshake helpers report failure as
// text, with an empty string for success. The caller logs network failures and returns nothing,
// while failures of local TLS setup or encoding come back as errors.
constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::analyzers::security";
// Replaces the whole issuer when the DER does not parse or one attribute value cannot be decoded,
// so the caller gets a text instead of an error.
constexpr std::string_view INVALID_NAME = "<X509Error: Invalid X.509 name>";

using Clock = std::chrono::steady_clock;

// To the log file under this module's target, and to the host callback, when the level lets the
// record through.
void log_key(log::Level level, std::string_view key, const i18n::Params& params) {
    // Tested before the text is built, so a suppressed record costs no translation or formatting.
    if (!log::enabled(level)) return;
    const auto text = i18n::tf(key, params);
    log::record(level, LOG_TARGET, text);
    log::invoke_callback(text);
}

// Takes the oldest entry of this thread's OpenSSL error queue, then empties the queue so that a
// later failure is not described by leftovers of this one. An empty queue gives the fallback text.
std::string openssl_error(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// Owns a descriptor until the scope ends. Setting fd to -1 gives the ownership up, which is how
// connect_to lets a connected socket outlive its guard. It must not be copied, since both copies
// would close the same descriptor.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};
// This and the next two are deleters for std::unique_ptr, so the many early returns of the lookup
// release their OpenSSL objects.
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// The remaining time before `deadline`, at least 0, as poll's milliseconds.
int remaining_ms(Clock::time_point deadline) {
    // Clamping at 0 matters because poll takes a negative timeout as "wait forever"; with 0 it
    // still reports readiness that is already there. The upper cap keeps the value within an int.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// A socket BIO that never raises SIGPIPE: writes go through send with MSG_NOSIGNAL.
int bio_write(BIO* bio, const char* data, int length) {
    // The data pointer of the BIO holds the descriptor number itself, not an address, so this cast
    // must mirror the one made at BIO_set_data.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const auto sent = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    // A full send buffer is no failure on a non-blocking socket. The retry flag makes
    // SSL_get_error answer SSL_ERROR_WANT_WRITE, and handshake then polls and tries again; without
    // it the same -1 would end the handshake. The flags are cleared before each call so that an
    // old retry is not mistaken for a new one.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}
int bio_read(BIO* bio, char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const auto received = ::recv(fd, data, static_cast<std::size_t>(length), 0);
    // Becomes SSL_ERROR_WANT_READ in handshake. A result of 0, meaning the peer closed the
    // connection, sets no flag and so is not retried.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(received);
}
// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so flush must
// answer 1 even though nothing is buffered here. Other commands answer 0.
long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int bio_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO whose init flag is unset. It is set at
    // creation, although the descriptor is attached only later.
    BIO_set_init(bio, 1);
    return 1;
}

// Built on first use in a function-local static, whose initialization is thread-safe in C++, and
// kept for the life of the process. No destroy callback is set, so freeing a BIO leaves the socket
// open for FdCloser to close.
const BIO_METHOD* nosignal_socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillmark nosignal socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// Connects to one address before the deadline; the socket is non-blocking. Empty text on success.
std::string connect_to(const http::IpAddress& address, std::uint16_t port, Clock::time_point deadline, int& out_fd) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.is_v4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.v4());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        // Splits each 16-bit group into network byte order: 0x2001 in group 0 becomes 0x20 in byte
        // 0 and 0x01 in byte 1.
        for (int i = 0; i < 8; ++i) {
            in6->sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(address.v6()[i] >> 8);
            in6->sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(address.v6()[i] & 0xFF);
        }
        length = sizeof(sockaddr_in6);
    }
    // Non-blocking, so that connect returns at once and poll can enforce the deadline.
    // Close-on-exec keeps the descriptor out of programs the process starts.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    FdCloser guard{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        // EINPROGRESS is the usual answer of a non-blocking connect that is still under way; other
        // codes are final.
        if (errno != EINPROGRESS) return std::strerror(errno);
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready == 0) return "connection timed out";
        if (ready < 0) return std::strerror(errno);
        // Being writable only means that the attempt has ended. SO_ERROR tells how, so a refused
        // connection is discovered here and not by poll.
        int error = 0;
        socklen_t error_length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
        if (error != 0) return std::strerror(error);
    }
    // Written on success only, so the caller's descriptor stays -1 after a failed attempt.
    // Clearing the guard then keeps it from closing the socket just handed over.
    out_fd = guard.fd;
    guard.fd = -1;
    return {};
}

// SSL_connect until done, failed or out of time. Empty text on success.
std::string handshake(SSL* ssl, int fd, Clock::time_point deadline) {
    while (true) {
        // SSL_get_error also looks at this thread's error queue, so older entries must be gone
        // before each SSL_connect or they would distort its answer.
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) return {};
        const int error = SSL_get_error(ssl, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        // Neither direction is wanted, so waiting cannot help and the failure is final.
        if (events == 0) {
            // A failed chain or host-name check comes first because its text names the cause, such
            // as an expired certificate, where the error queue would give only a general
            // verification failure.
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) return X509_verify_cert_error_string(verify);
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return "connection closed during the handshake";
            return openssl_error("handshake failed");
        }
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
        if (ready == 0) return "handshake timed out";
        // An interrupted poll goes round the loop again. The wait is computed afresh from the
        // fixed deadline, so signals cannot prolong the handshake.
        if (ready < 0 && errno != EINTR) return std::strerror(errno);
    }
}

// Code points of UTF-16BE text as UTF-8; none when a surrogate is unpaired or the length is odd.
std::optional<std::string> decode_bmp(const unsigned char* bytes, int length) {
    if (length % 2 != 0) return std::nullopt;
    std::string out;
    for (int i = 0; i < length; i += 2) {
        char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The low half would occupy bytes i + 2 and i + 3, so a high surrogate in the last
            // unit has no partner.
            if (i + 3 >= length) return std::nullopt;
            const char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i skips the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        utf8::append(out, unit);
    }
    return out;
}

// RFC 4514's registered abbreviations; other attributes are written as OID(dotted).
std::string short_name(const ASN1_OBJECT* object) {
    switch (OBJ_obj2nid(object)) {
        case NID_countryName: return "C";
        case NID_stateOrProvinceName: return "ST";
        case NID_localityName: return "L";
        case NID_organizationName: return "O";
        case NID_organizationalUnitName: return "OU";
        case NID_commonName: return "CN";
        case NID_streetAddress: return "STREET";
        case NID_domainComponent: return "DC";
        case NID_userId: return "UID";
        default: break;
    }
    // The final argument 1 asks for the dotted number even where OpenSSL knows a name, so an
    // e-mail attribute is written as OID(1.2.840.113549.1.9.1).
    char dotted[128];
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return fmt::format("OID({})", dotted);
}

// Decodes by the ASN.1 string type. The first group is taken byte for byte and must already be
// valid UTF-8, BMP text is converted, and other types are shown as uppercase hex, so the bytes 1
// and 171 give 01AB.
std::optional<std::string> value_text(const ASN1_STRING* value) {
    const auto* bytes = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_GENERALSTRING:
        case V_ASN1_GRAPHICSTRING:
        case V_ASN1_VIDEOTEXSTRING:
        case V_ASN1_OBJECT_DESCRIPTOR: {
            std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
            if (!utf8::is_valid(text)) return std::nullopt;
            return text;
        }
        case V_ASN1_BMPSTRING: return decode_bmp(bytes, length);
        default: {
            std::string hex;
            for (int i = 0; i < length; ++i) hex += fmt::format("{:02X}", bytes[i]);
            return hex;
        }
    }
}

// One value that cannot be decoded turns the whole result into INVALID_NAME; a partial name is not
// returned. A name without entries gives an empty string.
std::string render_name(const X509_NAME* name) {
    std::string out;
    int previous_set = -1;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const auto text = value_text(X509_NAME_ENTRY_get_data(entry));
        if (!text) return std::string(INVALID_NAME);
        const int set = X509_NAME_ENTRY_set(entry);
        // Attributes of one multi-valued RDN share a set number. Sets 0, 0, 1 holding O, OU and CN
        // render as "O=a + OU=b, CN=c".
        if (i > 0) out += set == previous_set ? " + " : ", ";
        previous_set = set;
        out += short_name(X509_NAME_ENTRY_get_object(entry));
        out += '=';
        out += *text;
    }
    return out;
}

// The addresses to try, in the resolver's order; an error text when there are none.
tl::expected<std::vector<http::IpAddress>, std::string> addresses_of(const std::string& host, std::uint16_t port,
                                                                       const CertificateLookupOptions& options,
                                                                       Clock::time_point deadline) {
    // A literal needs no resolver but must still pass the guard here, since the name resolution
    // that checks other hosts is skipped for it.
    if (const auto literal = http::IpAddress::parse(host)) {
        if (options.guarded && net_guard::is_forbidden(*literal)) {
            return tl::unexpected(net_guard::GuardError::forbidden_address(host, *literal).display());
        }
        return std::vector<http::IpAddress>{*literal};
    }
    // Resolution draws on the overall deadline, so a slow answer leaves less time for connecting.
    // The guarded resolver is handed this limit, while the plain lookup is waited for below.
    const auto wait = std::chrono::milliseconds(remaining_ms(deadline));
    if (options.guarded) {
        const net_guard::GuardedResolver resolver(net_guard::system_lookup, wait);
        auto resolved = resolver.resolve_name(host);
        if (!resolved) return tl::unexpected(resolved.error().display());
        return std::move(*resolved);
    }
    auto lookup = net_guard::system_lookup(host, port);
    if (lookup.wait_for(wait) != std::future_status::ready) return tl::unexpected(std::string("name resolution timed out"));
    auto resolved = lookup.get();
    if (!resolved) return tl::unexpected(resolved.error().display());
    if (resolved->empty()) return tl::unexpected(std::string("no address found"));
    return std::move(*resolved);
}

}  // namespace

// Uses the same render_name as the live lookup, so both give the same text for the same
// certificate. Bytes that do not parse give INVALID_NAME.
std::string render_issuer_of_der(std::string_view der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    if (!cert) return std::string(INVALID_NAME);
    return render_name(X509_get_issuer_name(cert.get()));
}

Result<std::optional<CertificateInfo>> extract_ssl_certificate_expiration(std::string_view url_text,
                                                                          const CertificateLookupOptions& options) {
    const auto parsed = url::parse(SecurityAnalyzer::clean_url(url_text));
    if (!parsed || parsed->scheme() != "https") return std::nullopt;
    const auto host_text = parsed->host_str();
    if (!host_text) return std::nullopt;
    const std::string host(*host_text);
    const std::uint16_t port = parsed->port().value_or(443);
    const std::string address = fmt::format("{}:{}", host, port);
    // Brackets of an IPv6 host are for URLs only.
    const bool bracketed = host.size() > 2 && host.front() == '[';
    // For example, [::1] becomes ::1 for resolution and certificate matching, while the logged
    // address keeps its brackets.
    const std::string bare_host = bracketed ? host.substr(1, host.size() - 2) : host;
    const bool is_ip = http::IpAddress::parse(bare_host).has_value();
    const auto deadline = Clock::now() + options.overall_timeout;

    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return fail(openssl_error("could not create a TLS client"));
    // Makes the handshake itself fail on an unverifiable chain, so no facts are read from such a
    // certificate.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context.get());
    if (options.extra_trust_file) SSL_CTX_load_verify_locations(context.get(), options.extra_trust_file->c_str(), nullptr);
    // Loading trust files may queue errors, which openssl_error would otherwise report as the
    // cause of some later failure.
    ERR_clear_error();

    const auto addresses = addresses_of(bare_host, port, options, deadline);
    if (!addresses) {
        log_key(log::Level::Warn, "log.warn.tcp_connection_failed", {{"addr", address}, {"error", addresses.error()}});
        return std::nullopt;
    }
    int fd = -1;
    std::string connect_error;
    // Stops at the first address that connects. After a complete failure, connect_error holds the
    // text of the last attempt, and that is what gets logged.
    for (const auto& candidate : *addresses) {
        // With the default limits, an attempt that starts 7 s into the lookup gets the remaining 3
        // s, not the full 5 s.
        const auto connect_deadline = std::min(deadline, Clock::now() + options.connect_timeout);
        connect_error = connect_to(candidate, port, connect_deadline, fd);
        if (connect_error.empty()) break;
    }
    if (fd < 0) {
        log_key(log::Level::Warn, "log.warn.tcp_connection_failed", {{"addr", address}, {"error", connect_error}});
        return std::nullopt;
    }
    // Declared before the SSL object and therefore destroyed after it, so the descriptor is still
    // open while the connection is freed.
    FdCloser socket_guard{fd};

    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    BIO* bio = ssl ? BIO_new(nosignal_socket_method()) : nullptr;
    if (!ssl || !bio) return fail(openssl_error("could not create a TLS connection"));
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // Hands the BIO over to the SSL object. Passing it for both directions uses up a single
    // reference, so it must not be freed separately.
    SSL_set_bio(ssl.get(), bio, bio);
    // Has to be set before the handshake, which does the checking. An IP host is matched against
    // the certificate's address entries and sends no SNI, which carries DNS names only. For a
    // name, SNI lets the server choose the right certificate and SSL_set1_host demands that it
    // match.
    if (is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), bare_host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), bare_host.c_str());
        SSL_set1_host(ssl.get(), bare_host.c_str());
    }
    const auto handshake_deadline = std::min(deadline, Clock::now() + options.handshake_timeout);
    if (const auto error = handshake(ssl.get(), fd, handshake_deadline); !error.empty()) {
        log_key(log::Level::Warn, "log.warn.tls_handshake_failed", {{"host", host}, {"error", error}});
        return std::nullopt;
    }

    std::unique_ptr<X509, X509Free> peer(SSL_get1_peer_certificate(ssl.get()));
    if (!peer) {
        log_key(log::Level::Warn, "log.warn.no_peer_certificate", {{"host", host}});
        return std::nullopt;
    }
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int der_length = i2d_X509(peer.get(), &der);
    if (der_length <= 0) return fail(openssl_error("could not encode the certificate"));
    const std::string der_bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_length));
    OPENSSL_free(der);
    const auto* cursor = reinterpret_cast<const unsigned char*>(der_bytes.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, der_length));
    if (!cert) {
        log_key(log::Level::Error, "log.error.certificate_parse_failed",
                {{"host", host}, {"error", openssl_error("invalid certificate")}});
        return std::nullopt;
    }

    // Certificates store this time in either of two ASN.1 formats. ASN1_TIME_to_tm reads both and
    // yields UTC, so the date does not depend on the local time zone.
    std::tm expiry{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &expiry) != 1) return fail("Invalid timestamp from certificate");
    char date[32];
    if (std::strftime(date, sizeof date, "%Y-%m-%d", &expiry) == 0) return fail("Invalid timestamp from certificate");
    SSL_shutdown(ssl.get());
    return CertificateInfo{date, render_name(X509_get_issuer_name(cert.get()))};
}

}  // namespace sitelens::analyzers::security
