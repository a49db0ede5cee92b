// TLS certificate lookup against a local TLS server on 127.0.0.1 whose certificates come from an
// authority the test generates and trusts for this test only: valid, expired, wrong host,
// self-signed, a server that never answers and one that answers garbage.
#include "sitelens/analyzers/security/certificate_lookup.h"
#include "sitelens/analyzers/security/certificate_cache.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sitelens/log/log.h"
#include "support/log_capture.h"
#include "support/log_state.h"

namespace sitelens::analyzers::security {
namespace {

// Runs the certificate lookup and its cache against a TLS server on loopback, with certificates
// made in memory. An Authority signs the leaves and writes its own certificate to a PEM file; the
// fixture's options() passes that path to the lookup, so that a chain from leaf() can verify. A
// typical test makes a key and certificate, starts a TlsServer with one behaviour on a port the
// kernel picks, and asks for an https URL on that port. Results are judged by the returned
// outcome, the captured log lines and the server's count of accepted connections.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// X509 objects are reference counted, so this gives up one reference; a server context that uses
// the certificate holds its own.
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() { return Key(EVP_EC_gen("P-256")); }

// One attribute of a distinguished name. The order of the list passed to make_cert() becomes the
// order in the certificate, and the pointers are not owned, so they must outlive that call.
struct NamePart {
    const char* field;
    const char* value;
    bool joins_previous;  // a further attribute of the previous RDN
};

// A certificate for `subject`, signed by `signer` (itself when null), valid until `not_after`.
Cert make_cert(const std::vector<NamePart>& subject, EVP_PKEY* key, X509* signer, EVP_PKEY* signer_key,
               const std::string& san, std::time_t not_before, std::time_t not_after, bool ca) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    // Issuer and serial together identify a certificate, so each one made in this process gets a
    // number of its own, starting at 1.
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), not_before);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& part : subject) {
        // A length of -1 takes the value up to its NUL, and a position of -1 appends. The last
        // argument picks the RDN: 0 opens a new one, -1 joins the one before. With O given 0 and
        // OU given -1, both end up in a single RDN.
        X509_NAME_add_entry_by_txt(name, part.field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(part.value),
                                   -1, -1, part.joins_previous ? -1 : 0);
    }
    // The name is copied here, so this has to follow the loop: without a signer the issuer is the
    // certificate's own subject, which must already be complete.
    X509_set_issuer_name(cert.get(), signer ? X509_get_subject_name(signer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, signer ? signer : cert.get(), cert.get(), nullptr, nullptr, 0);
    // Builds an extension from its text form. X509_add_ext stores a copy, so the original is freed
    // here.
    const auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    // A verifier that finds a key usage on an issuer demands keyCertSign there, so leaves signed
    // by an authority without it would be refused.
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!san.empty()) add(NID_subject_alt_name, san);
    // Signing comes last because the signature covers everything set above; a later change to a
    // field would make it invalid. Without a signer key the certificate signs itself.
    X509_sign(cert.get(), signer_key ? signer_key : key, EVP_sha256());
    return cert;
}

std::time_t now() { return std::time(nullptr); }
// Midnight UTC. A fixed date lets the tests compare the reported expiry with the literal
// "2030-01-01".
constexpr std::time_t JAN_1_2030 = 1893456000;

// The authority of this test, written to a PEM file the lookup trusts beside the system store.
struct Authority {
    // Filled before the constructor body runs, which needs the key to sign the authority's own
    // certificate.
    Key key = new_key();
    Cert cert;
    std::string pem_path;

    Authority() {
        // No signer is given, so this is a self-signed root. O and OU share one RDN, which gives
        // the valid-certificate test a multi-attribute name to print.
        cert = make_cert({{"C", "DE", false}, {"O", "Quillmark Test", false}, {"OU", "Lab", true}, {"CN", "Test CA", false}},
                         key.get(), nullptr, nullptr, "", now() - 3600, now() + 86400 * 365, true);
        // The process id keeps test processes that run side by side apart, and the object's
        // address does the same for two authorities alive in one process.
        pem_path = (std::filesystem::temp_directory_path() /
                    ("qm_test_ca_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pem"))
                       .string();
        std::FILE* file = std::fopen(pem_path.c_str(), "w");
        // Only the certificate goes to disk. The private key stays in memory, where leaf() uses it
        // for signing.
        PEM_write_X509(file, cert.get());
        std::fclose(file);
    }
    ~Authority() { std::filesystem::remove(pem_path); }
};

// Chooses what serve() does with an accepted connection: attempt a handshake, read without ever
// replying, or send plain text where a TLS record is expected.
enum class Behaviour { Tls, Stall, Garbage };

// Serves each accepted connection on 127.0.0.1 with one behaviour until destroyed.
class TlsServer {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns; the kernel queues it until serve() accepts.
    TlsServer(Behaviour behaviour, X509* cert, EVP_PKEY* key) : behaviour_(behaviour) {
        context_ = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so the caller keeps
        // ownership of both.
        SSL_CTX_use_certificate(context_, cert);
        SSL_CTX_use_PrivateKey(context_, key);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero from this initialisation, which makes the kernel choose a free one.
        // Tests running at the same time therefore do not compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // Reads back the port the kernel chose, converted from network byte order, since port() is
        // what the tests put into their URLs.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsServer() {
        // Set before the listener is shut down, so that serve() sees it if it is between two
        // connections. The shutdown wakes a blocked accept, which then fails and lets the thread
        // end.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        // Has to wait for the join: until then serve() may still create SSL objects from this
        // context.
        SSL_CTX_free(context_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        // The server side writes with plain write(): a client that hangs up must not end the test
        // process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The signal raised by a failed write goes to the thread that wrote, so blocking it in
        // this thread is enough and leaves the rest of the test process as it was.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Connections are served one after another, so a stalled client occupies the server until
        // it hangs up.
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            // The usual way out: accept fails once the destructor has shut the listener down.
            if (client < 0) return;
            // Counted before a byte is sent back, so a client that has received an answer is
            // already included in accepted().
            ++accepted_;
            if (behaviour_ == Behaviour::Stall) {
                // Holds the connection open and never answers, until the client gives up.
                char buffer[4096];
                // Discards what the client sends. The loop ends with 0 when the peer closes the
                // connection, or with -1 on an error.
                while (::recv(client, buffer, sizeof buffer, 0) > 0) {
                }
            } else if (behaviour_ == Behaviour::Garbage) {
                const char garbage[] = "HTTP/1.0 200 OK\r\n\r\nnot tls at all";
                ::send(client, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
            } else {
                SSL* ssl = SSL_new(context_);
                SSL_set_fd(ssl, client);
                // Only a completed handshake returns 1 and may be followed by a close
                // notification. A client that rejects the certificate makes the handshake fail,
                // and the connection is then just dropped.
                if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
                // An SSL object given its socket by SSL_set_fd does not close it, which is why the
                // descriptor is closed separately below.
                SSL_free(ssl);
            }
            ::close(client);
        }
    }

    Behaviour behaviour_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Raised by the server thread and read by the test thread while the server is still running,
    // hence atomic.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

class CertificateLookup : public ::testing::Test {
protected:
    // The lookup's records pass the facade's level, which lets nothing through until the file
    // logger is installed.
    static void SetUpTestSuite() { ASSERT_TRUE(log::set_log_file(std::string())); }

    // GoogleTest builds a new fixture object for each test, so each test has an authority and a
    // trust file of its own.
    Authority authority;

    // Limits short enough for a failing server not to hold up the run. One connect and one
    // handshake at their limits take 2.5 s together, still inside the overall 4 s.
    CertificateLookupOptions options() const {
        CertificateLookupOptions out;
        out.extra_trust_file = authority.pem_path;
        out.connect_timeout = std::chrono::milliseconds(2000);
        out.handshake_timeout = std::chrono::milliseconds(500);
        out.overall_timeout = std::chrono::milliseconds(4000);
        return out;
    }
    // A leaf for `san`, signed by the authority.
    std::pair<Key, Cert> leaf(const std::string& san, std::time_t not_before, std::time_t not_after) const {
        auto key = new_key();
        auto cert = make_cert({{"CN", "leaf", false}}, key.get(), authority.cert.get(), authority.key.get(), san,
                              not_before, not_after, false);
        // The key travels with the certificate because the server must prove that it holds the
        // private half. Both are move-only.
        return {std::move(key), std::move(cert)};
    }
};

TEST_F(CertificateLookup, ValidCertificateGivesExpiryAndIssuer) {
    // The loop asks once by address and once by name. An address is matched against the IP entries
    // and a name against the DNS entries, so the leaf needs both.
    auto [key, cert] = leaf("IP:127.0.0.1,DNS:localhost", now() - 3600, JAN_1_2030);
    TlsServer server(Behaviour::Tls, cert.get(), key.get());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const auto outcome =
            extract_ssl_certificate_expiration("https://" + host + ":" + std::to_string(server.port()) + "/page", options());
        // Two layers are checked: the outer result says whether the lookup ended without an error,
        // the inner one whether it found a certificate.
        ASSERT_TRUE(outcome) << outcome.error().display();
        ASSERT_TRUE(*outcome);
        EXPECT_EQ((*outcome)->expiration_date, "2030-01-01");
        // The two attributes of one RDN come in the order the certificate stores them (DER sorts
        // a SET), not the order they were added in.
        EXPECT_EQ((*outcome)->issuer_name, "C=DE, OU=Lab + O=Quillmark Test, CN=Test CA");
    }
}

TEST_F(CertificateLookup, CacheConnectsOncePerOrigin) {
    auto [key, cert] = leaf("IP:127.0.0.1", now() - 3600, JAN_1_2030);
    TlsServer server(Behaviour::Tls, cert.get(), key.get());
    CertificateCache cache(options());
    const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
    std::vector<std::thread> pages;
    // Eight threads ask at once for different paths on one origin, so a cache keyed by the full
    // URL would open eight connections.
    for (int i = 0; i < 8; ++i) {
        pages.emplace_back([&, i] {
            const auto outcome = cache.lookup(origin + "/page" + std::to_string(i));
            // A fatal assertion returns only from this lambda; the thread still ends normally and
            // can be joined.
            ASSERT_TRUE(outcome && *outcome);
            EXPECT_EQ((*outcome)->expiration_date, "2030-01-01");
        });
    }
    for (auto& page : pages) page.join();
    // A single connection shows that the other seven callers shared the first one's result,
    // whether they came during the lookup or after it.
    EXPECT_EQ(server.accepted(), 1);
    // Not https: nothing to look up, nothing kept.
    const auto plain = cache.lookup("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
    // The plain http URL names the same port, so an unchanged count shows that the server was not
    // contacted for it.
    EXPECT_EQ(server.accepted(), 1);
}

TEST_F(CertificateLookup, AThrownFirstLookupReachesEveryPageOfItsOrigin) {
    std::atomic<int> calls{0};
    std::promise<void> release;
    // Holds the first lookup open until the main thread has started all pages, which gives the
    // later ones a chance to arrive while it is still running.
    const auto released = release.get_future().share();
    // Passed in place of the network lookup, so the test decides when it ends and how, and
    // site.test is never resolved.
    CertificateCache cache(options(), [&](std::string_view, const CertificateLookupOptions&) -> CertificateCache::Outcome {
        ++calls;
        released.wait();
        throw std::runtime_error("lookup failed");
    });
    // Turns the way a lookup ended into text that can be compared after the threads are joined. A
    // future_error is a logic_error, not a runtime_error, so it has its own handler; a broken
    // promise would show up as "future error: ..." and not as the text that was thrown.
    const auto outcome_of = [&](const std::string& url) -> std::string {
        try {
            cache.lookup(url);
            return "no exception";
        } catch (const std::future_error& e) {
            return std::string("future error: ") + e.what();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    };
    // Sized before the threads start, so each writes its own element and nothing reallocates
    // meanwhile. The extra entry is appended only after the joins.
    std::vector<std::string> seen(6);
    std::vector<std::thread> pages;
    for (std::size_t i = 0; i < seen.size(); ++i)
        pages.emplace_back([&, i] { seen[i] = outcome_of("https://site.test/page" + std::to_string(i)); });
    release.set_value();
    for (auto& page : pages) page.join();
    // A page that comes after the failure gets it too, without a second lookup.
    seen.push_back(outcome_of("https://site.test/later"));
    for (const auto& text : seen) EXPECT_EQ(text, "lookup failed");
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(CertificateLookup, RecordsBelowTheLevelReachNeitherChannel) {
    int port = 0;
    {
        // Starts a server only to learn a port and then destroys it, so that a connection to that
        // port is refused and the lookup logs a warning.
        auto [key, cert] = leaf("IP:127.0.0.1", now() - 3600, JAN_1_2030);
        TlsServer server(Behaviour::Tls, cert.get(), key.get());
        port = server.port();
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    const std::string path = ::testing::TempDir() + "qm_certificate_levels.log";
    // Clears what an earlier run may have left, so that the text read below comes from this run
    // alone.
    std::remove(path.c_str());
    const test_support::LogState restore;
    ASSERT_TRUE(log::set_log_file(path));
    test_support::LogCapture logs;
    log::set_max_level(log::Level::Error);  // the connection failure is a warning
    EXPECT_FALSE(*extract_ssl_certificate_expiration(url, options()));
    EXPECT_TRUE(logs.lines().empty());
    // Info lets warnings pass, so the same failing lookup must now leave one line in the capture
    // and one in the file.
    log::set_max_level(log::Level::Info);
    EXPECT_FALSE(*extract_ssl_certificate_expiration(url, options()));
    EXPECT_EQ(logs.count_containing("TCP connection failed for 127.0.0.1:"), 1u);
    ASSERT_TRUE(log::set_log_file(std::string()));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Equal first and last positions mean the text occurs at most once, and the next check shows
    // that it does occur. Together they prove that only the second lookup reached the file.
    EXPECT_EQ(text.find("TCP connection failed"), text.rfind("TCP connection failed")) << text;
    EXPECT_NE(text.find("[WARN] quillmark_lib::sitelens::analyzers::security: TCP connection failed"), std::string::npos)
        << text;
}

TEST_F(CertificateLookup, UntrustedCertificatesFailTheHandshake) {
    test_support::LogCapture logs;
    struct Case {
        const char* name;
        std::string san;
        std::time_t not_before;
        std::time_t not_after;
        bool self_signed;
    };
    const Case cases[] = {
        {"expired", "IP:127.0.0.1", now() - 86400 * 3, now() - 86400, false},
        {"wrong host", "DNS:other.test", now() - 3600, JAN_1_2030, false},
        {"self-signed, not trusted", "IP:127.0.0.1", now() - 3600, JAN_1_2030, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count below is per case, so lines from the case before must go first.
        logs.clear();
        Key key;
        Cert cert;
        if (c.self_signed) {
            key = new_key();
            // Without a signer the leaf signs itself. Its address and dates are right, so trust is
            // the only reason left to refuse it.
            cert = make_cert({{"CN", "self", false}}, key.get(), nullptr, nullptr, c.san, c.not_before, c.not_after, false);
        } else {
            auto pair = leaf(c.san, c.not_before, c.not_after);
            key = std::move(pair.first);
            cert = std::move(pair.second);
        }
        TlsServer server(Behaviour::Tls, cert.get(), key.get());
        const auto outcome =
            extract_ssl_certificate_expiration("https://127.0.0.1:" + std::to_string(server.port()) + "/", options());
        // A refused certificate is not an error to the caller: the outcome holds an empty value,
        // and the reason appears only in the log.
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome);
        EXPECT_EQ(logs.count_containing("TLS handshake failed for 127.0.0.1: "), 1u);
    }
}

TEST_F(CertificateLookup, StalledAndGarbageServersEndInBoundedTime) {
    test_support::LogCapture logs;
    auto [key, cert] = leaf("IP:127.0.0.1", now() - 3600, JAN_1_2030);
    for (const auto behaviour : {Behaviour::Stall, Behaviour::Garbage}) {
        logs.clear();
        TlsServer server(behaviour, cert.get(), key.get());
        const auto started = std::chrono::steady_clock::now();
        const auto outcome =
            extract_ssl_certificate_expiration("https://127.0.0.1:" + std::to_string(server.port()) + "/", options());
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome);
        // The stalled server never ends the exchange itself, so only the client's timeouts can.
        // The 500 ms handshake limit should act well before this bound, which equals the overall
        // timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        EXPECT_EQ(logs.count_containing("TLS handshake failed for 127.0.0.1: "), 1u);
    }
    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
}

TEST_F(CertificateLookup, NoLookupOrAConnectionFailure) {
    test_support::LogCapture logs;
    // Another scheme, text that is no URL, a file and a mail address: each gives an empty value
    // without an error, and none may leave a log line.
    for (const char* url : {"http://127.0.0.1/", "not a url", "file:///etc/hosts", "mailto:a@b.test"}) {
        const auto outcome = extract_ssl_certificate_expiration(url, options());
        ASSERT_TRUE(outcome) << url;
        EXPECT_FALSE(*outcome) << url;
    }
    EXPECT_TRUE(logs.lines().empty());

    // A closed port: the address text keeps the port.
    int port = 0;
    {
        // Opens and closes a server to obtain a port that nothing listens on any more.
        auto [key, cert] = leaf("IP:127.0.0.1", now() - 3600, JAN_1_2030);
        TlsServer server(Behaviour::Tls, cert.get(), key.get());
        port = server.port();
    }
    const auto refused = extract_ssl_certificate_expiration("https://127.0.0.1:" + std::to_string(port) + "/", options());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(logs.count("TCP connection failed for 127.0.0.1:" + std::to_string(port) + ": Connection refused"), 1u);

    // A guarded lookup never contacts a loopback address.
    auto guarded = options();
    guarded.guarded = true;
    auto [key, cert] = leaf("IP:127.0.0.1", now() - 3600, JAN_1_2030);
    // This server is running and its certificate is trusted and valid, so without the guard the
    // lookup would succeed. The empty value below is therefore the guard's doing.
    TlsServer server(Behaviour::Tls, cert.get(), key.get());
    logs.clear();
    const auto outcome = extract_ssl_certificate_expiration("https://127.0.0.1:" + std::to_string(server.port()) + "/", guarded);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    // The guard reports its refusal as a failed connection, with the same message start as a
    // closed port.
    EXPECT_EQ(logs.count_containing("TCP connection failed for 127.0.0.1:"), 1u);
}

}  // namespace
}  // namespace sitelens::analyzers::security
