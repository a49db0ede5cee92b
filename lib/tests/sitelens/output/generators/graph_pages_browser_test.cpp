// The graph pages in a real headless Chromium. The pinned D3 URL's host is mapped to a local TLS
// server that serves dist/d3.min.js from the d3 npm package of the pinned version (scripts/setup
// fetches the package from the npm registry into the user's cache; its licence travels with it there, so the
// file is not kept in the repository). The page must draw its nodes, and a file whose hash does
// not match the pinned integrity value must stop the script. The site graph of a real crawl of a
// local site grows from the start page; without the script the page says it cannot draw.
#include <openssl/evp.h>
#include <unistd.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/output/generators/sitemap.h"
#include "sitelens/output/generators/topic_cluster.h"
#include "quillmark.h"
#include "sitelens/templates/graph_templates.h"
#include "support/browser_support.h"
#include "support/local_server.h"
#include "../report_fixture.h"

namespace sitelens::output::generators {
namespace {

using templates::D3_INTEGRITY;
using templates::D3_SCRIPT_URL;
using templates::D3_VERSION;
using testing::ReportFixture;
using testing::StoredPage;

constexpr const char* SESSION = "690b9b80-4d98cf";
constexpr const char* CDN_HOST = "cdn.jsdelivr.net";

std::filesystem::path d3_package() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = cache && *cache ? std::filesystem::path(cache)
                                                       : std::filesystem::path(home ? home : "/root") / ".cache";
    return base / "quillmark" / "npm" / ("d3-" + std::string(D3_VERSION) + ".tgz");
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, got);
    return out;
}

std::string sri_sha384(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha384(), nullptr);
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    encoded.resize(static_cast<std::size_t>(written));
    return "sha384-" + encoded;
}

// A throw-away self-signed certificate for the CDN host; the browser is told to accept it.
struct TestCertificate {
    TestCertificate() {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CDN_HOST), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~TestCertificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

class CdnServer {
public:
    explicit CdnServer(std::string script) : server_(certificate_.certificate, certificate_.key) {
        const std::string path = std::string(D3_SCRIPT_URL).substr(std::string("https://").size() + std::string(CDN_HOST).size());
        server_.Get(path, [script = std::move(script)](const httplib::Request&, httplib::Response& response) {
            response.set_header("Access-Control-Allow-Origin", "*");
            response.set_content(script, "application/javascript; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Connections queue once bound; this only waits for the accept loop, briefly.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~CdnServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    TestCertificate certificate_;
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
    return found;
}

// The document after the page's scripts ran, as Chromium serialises it. `port` is where the CDN
// host leads.
std::string rendered_dom(const std::filesystem::path& page, const std::filesystem::path& profile, int port) {
    const std::string sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
    const std::string dom = run(std::string(test_support::CHROMIUM_PATH) + " --headless --disable-gpu --no-first-run" + sandbox +
               " --disable-background-networking --disable-component-update --disable-sync"
               " --user-data-dir=" + profile.string() + " --host-resolver-rules='MAP " + CDN_HOST + " 127.0.0.1:" +
               std::to_string(port) + "' --ignore-certificate-errors --window-size=1400,900"
               " --virtual-time-budget=8000 --dump-dom file://" + page.string() + " 2>/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return dom;
}

class GraphPagesInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_CHROMIUM();
        if (!std::filesystem::exists(d3_package()))
            GTEST_SKIP() << "The d3 npm package is not at " << d3_package()
                         << " (scripts/setup fetches it); this test serves it to the browser";
        d3_ = run("tar -xzOf '" + d3_package().string() + "' package/dist/d3.min.js");
        ASSERT_FALSE(d3_.empty());
    }

    void add_site(ReportFixture& fixture) const {
        fixture.add_session(SESSION, "https://shop.test/");
        const auto page = [](std::string url, int second, std::string links, std::string title) {
            StoredPage stored(std::move(url), "2025-01-01T00:00:0" + std::to_string(second) + "Z",
                              {{"complete_analysis", R"({"internal_links":)" + links + "}"}}, second == 3 ? 404 : 200);
            stored.html = "<title>" + title + "</title>";
            return stored;
        };
        fixture.add_page(SESSION, page("https://shop.test/", 1, R"(["https://shop.test/a","https://shop.test/b"])",
                                       "Home &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
        fixture.add_page(SESSION, page("https://shop.test/a", 2, R"(["https://shop.test/"])", "A {json_data}"));
        fixture.add_page(SESSION, page("https://shop.test/b", 3, "[]", "B"));
        fixture.add_page_vector(SESSION, "https://shop.test/", "Home </script>", {1.0f, 0.0f});
        fixture.add_page_vector(SESSION, "https://shop.test/a", "A", {0.9f, 0.1f});
        fixture.add_page_vector(SESSION, "https://shop.test/b", "B", {0.0f, 1.0f});
    }

    std::string d3_;
};

TEST_F(GraphPagesInBrowser, PinnedHashIsTheNpmFiles) { EXPECT_EQ(sri_sha384(d3_), D3_INTEGRITY); }

TEST_F(GraphPagesInBrowser, PagesDrawTheirNodesAndAWrongHashStopsTheScript) {
    ReportFixture fixture;
    add_site(fixture);
    const auto sitemap = sitemap::SitemapGenerator::generate_html(fixture.database(), SESSION);
    const auto topics = topic_cluster::TopicClusterGenerator::generate_html(fixture.database(), SESSION);
    ASSERT_TRUE(sitemap) << sitemap.error().message();
    ASSERT_TRUE(topics) << topics.error().message();
    const auto sitemap_file = fixture.folder() / "site_sitemap.html";
    const auto topics_file = fixture.folder() / "site_topic_cluster.html";
    std::ofstream(sitemap_file) << *sitemap;
    std::ofstream(topics_file) << *topics;

    test_support::BrowserScope scope;
    {
        CdnServer cdn(d3_);
        const std::string site_dom = rendered_dom(sitemap_file, scope.dir() / "p1", cdn.port());
        EXPECT_EQ(count(site_dom, "<g class=\"node\""), 3u) << site_dom.substr(0, 2000);
        EXPECT_NE(site_dom.find("id=\"stat-rendering\">3<"), std::string::npos);
        // The crawled title stayed data: no element of its own was made from it.
        EXPECT_EQ(count(site_dom, "<script>"), 1u);
        const std::string topic_dom = rendered_dom(topics_file, scope.dir() / "p2", cdn.port());
        EXPECT_EQ(count(topic_dom, "<circle class=\"node\""), 3u) << topic_dom.substr(0, 2000);
        EXPECT_NE(topic_dom.find("id=\"stat-links\">1<"), std::string::npos);
    }
    {
        CdnServer tampered(d3_ + "\n// changed\n");
        const std::string site_dom = rendered_dom(sitemap_file, scope.dir() / "p3", tampered.port());
        EXPECT_NE(site_dom.find("<title>Quillmark Site Crawl Map</title>"), std::string::npos);
        EXPECT_EQ(count(site_dom, "class=\"node\""), 0u);
        const std::string topic_dom = rendered_dom(topics_file, scope.dir() / "p4", tampered.port());
        EXPECT_EQ(count(topic_dom, "class=\"node\""), 0u);
    }
}

// A port nothing listens on: the CDN host mapped there cannot be reached.
int closed_port() {
    test_support::LocalServer gone;
    gone.start();
    return gone.port();
}

// WCAG contrast ratio of two "rgb(r, g, b)" colours.
double contrast(const std::string& a, const std::string& b) {
    const auto luminance = [](const std::string& colour) {
        std::smatch m;
        if (!std::regex_search(colour, m, std::regex(R"(rgba?\((\d+), (\d+), (\d+))"))) return -1.0;
        double channels[3];
        for (int i = 0; i < 3; ++i) {
            const double c = std::stod(m[i + 1].str()) / 255.0;
            channels[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
    };
    const double la = luminance(a), lb = luminance(b);
    if (la < 0 || lb < 0) return 0;
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Thirteen pages: the start page links to itself, and "/old" redirects to "/new", which links
// nowhere, so "/new" is the one page no stored link leads to (the first page the old root rule
// would pick). Every other page is at most three links from the start.
TEST_F(GraphPagesInBrowser, TheSiteGraphOfARealCrawlGrowsFromTheStartPage) {
    test_support::LocalServer site;
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
        {"/", {"/", "/a", "/b", "/c", "/old"}},
        {"/a", {"/a/1", "/a/2", "/"}},
        {"/b", {"/b/1", "/b/2"}},
        {"/c", {"/c/1", "/c/2"}},
        {"/a/1", {"/a/1/x"}},
        {"/a/2", {"/"}}, {"/b/1", {"/"}}, {"/b/2", {"/"}}, {"/c/1", {"/"}}, {"/c/2", {"/"}}, {"/a/1/x", {"/"}},
        {"/new", {}},
    };
    for (const auto& [path, links] : pages) {
        std::string body = "<!DOCTYPE html><html><head><title>Page " + path + "</title></head><body><h1>" + path + "</h1>";
        for (const auto& link : links) body += "<a href=\"" + link + "\">" + link + "</a> ";
        body += "</body></html>";
        site.server().Get(path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
    }
    site.server().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 301); });
    site.serve_complete_llms_txt();
    site.start();

    const auto dir = std::filesystem::temp_directory_path() / ("qm_site_graph_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "crawl.db").string();
    CrawlConfig* config = crawl_config_new(site.url("/").c_str());
    crawl_config_set_db_path(config, db.c_str());
    crawl_config_set_rate_limit(config, 0);
    crawl(config);
    crawl_free(config);
    const auto page = dir / "site_sitemap.html";
    ASSERT_TRUE(export_to_sitemap(db.c_str(), page.string().c_str()));

    // Read the unselected tabs' colours into the document, where the dump shows them.
    std::string text;
    {
        std::ifstream in(page);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string probe =
        "<script>document.body.dataset.tabs = [...document.querySelectorAll('.tab:not(.active)')].map(t => "
        "t.textContent + '=' + getComputedStyle(t).color + '/' + getComputedStyle(t).backgroundColor).join(';');</script>";
    text.insert(text.rfind("</body>"), probe);
    const auto probed = dir / "probed.html";
    std::ofstream(probed) << text;

    test_support::BrowserScope scope;
    {
        CdnServer cdn(d3_);
        const std::string dom = rendered_dom(page, scope.dir() / "g1", cdn.port());
        EXPECT_EQ(count(dom, "<g class=\"node\""), 12u) << dom.substr(0, 3000);
        EXPECT_NE(dom.find("id=\"stat-total\">13<"), std::string::npos);
        EXPECT_NE(dom.find("id=\"stat-rendering\">13<"), std::string::npos);
        EXPECT_NE(dom.find("id=\"stat-depth\">3<"), std::string::npos);
        EXPECT_EQ(dom.find("<div id=\"offline\">"), std::string::npos);

        const std::string styled = rendered_dom(probed, scope.dir() / "g2", cdn.port());
        std::smatch tabs;
        ASSERT_TRUE(std::regex_search(styled, tabs, std::regex(R"re(data-tabs="([^"]*)")re"))) << styled.substr(0, 2000);
        std::set<std::string> seen;
        const std::string list = tabs[1].str();
        const std::regex entry(R"re(([A-Za-z]+)=(rgba?\([^)]*\))/(rgba?\([^)]*\)))re");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it) {
            seen.insert((*it)[1].str());
            EXPECT_GE(contrast((*it)[2].str(), (*it)[3].str()), 4.5) << (*it)[0].str();
        }
        EXPECT_EQ(seen, (std::set<std::string>{"Radial", "Horizontal"})) << list;
    }
    // Offline: the script cannot be fetched, and the page says so instead of drawing nothing.
    const std::string offline = rendered_dom(page, scope.dir() / "g3", closed_port());
    EXPECT_EQ(count(offline, "class=\"node\""), 0u);
    // The notice is an element of its own (the script's text holds the words too).
    EXPECT_NE(offline.find("<div id=\"offline\">The charting script (D3) could not be loaded, so the site map cannot be drawn."),
              std::string::npos)
        << offline.substr(0, 3000);
    EXPECT_NE(offline.find("<div class=\"warning\">The charting script (D3) could not be loaded"), std::string::npos);
    EXPECT_NE(offline.find("id=\"stat-total\">13<"), std::string::npos);
    EXPECT_EQ(offline.find("id=\"stat-rendering\">0<"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitelens::output::generators
