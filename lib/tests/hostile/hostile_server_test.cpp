// Crawls of servers that misbehave on purpose, on the loopback interface: compression bombs,
// bodies without end, answers that trickle or never come, huge and binary robots.txt files,
// sitemap bombs, hostile markup and a page of a million links. Each crawl must end within a generous bound and leave the rows
// named; memory is the benchmarks' business.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include "hostile/hostile_crawl.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using hostile::HostileCrawl;
using hostile::send_as_is;
using test_support::LocalServer;

constexpr std::size_t BODY_CAP = 10'485'760;
constexpr auto BOUND = std::chrono::seconds(120);

class HostileServer : public HostileCrawl {};

// `piece` repeated to `total` bytes, gzip-compressed.
std::string gzip_bomb(const std::string& piece, std::size_t total) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string block;
    while (block.size() < 1 << 20) block += piece;
    std::string out;
    char buffer[1 << 16];
    for (std::size_t fed = 0; fed < total; fed += block.size()) {
        const bool last = fed + block.size() >= total;
        stream.next_in = reinterpret_cast<Bytef*>(block.data());
        stream.avail_in = static_cast<uInt>(block.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// `text` compressed whole: in the gzip format with 31 window bits, in zlib's deflate format with 15.
std::string compressed(const std::string& text, int window_bits) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Set when the test ends, so handlers that would go on for ever let the server stop.
struct StopFlag {
    std::atomic<bool> raised{false};
    bool sleep(std::chrono::milliseconds step) const {
        std::this_thread::sleep_for(step);
        return !raised.load();
    }
};
struct RaiseOnExit {
    StopFlag& flag;
    ~RaiseOnExit() { flag.raised = true; }
};

void serve_home(LocalServer& site, const std::vector<std::string>& paths) {
    std::string links;
    for (const auto& path : paths) links += "<a href=\"" + path + "\">" + path + "</a> ";
    site.server().Get("/", [links](const httplib::Request&, httplib::Response& res) {
        res.set_content(hostile::page("Home", links), "text/html");
    });
    site.server().Get("/after", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(hostile::page("After", "<p>an ordinary page</p>"), "text/html");
    });
}

TEST_F(HostileServer, CompressionBombAndEndlessBodyAreCutAtTheBodyCap) {
    // 200 MB of markup in about 200 KB.
    const std::string bomb = gzip_bomb("<p>boom</p>", 200u << 20);
    StopFlag stop;
    LocalServer site;
    RaiseOnExit raise{stop};
    serve_home(site, {"/bomb", "/endless", "/after"});
    site.server().Get("/bomb", [&bomb](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        send_as_is(res, bomb, "text/html");
    });
    // A terabyte announced, and sent until the client stops reading.
    site.server().Get("/endless", [&stop](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(std::size_t{1} << 40, "text/html", [&stop](std::size_t, std::size_t, httplib::DataSink& sink) {
            static const std::string chunk = [] {
                std::string text;
                while (text.size() < 65536) text += "<p>and on</p>";
                return text;
            }();
            return !stop.raised.load() && sink.write(chunk.data(), chunk.size());
        });
    });
    site.serve_complete_llms_txt();
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_LT(crawled.took, BOUND);
    for (const std::string path : {"/bomb", "/endless", "/after"}) {
        const std::string url = site.url(path);
        ASSERT_TRUE(crawled.pages.contains(url)) << path;
        EXPECT_EQ(crawled.pages.at(url).status_code, 200) << path;
        EXPECT_FALSE(crawled.pages.at(url).html_content.empty()) << path;
        EXPECT_LE(crawled.pages.at(url).html_content.size(), BODY_CAP) << path;
        EXPECT_TRUE(analysed(url, *crawled.session)) << path;
    }
}

// A page whose body is cut at the cap, sent whole or as a compression bomb, is said to be cut, once,
// with its URL; a page of exactly the cap and an ordinary one are not.
TEST_F(HostileServer, APageCutAtTheBodyCapIsNamedInAWarning) {
    // A page of `size` bytes: markup around a comment of `fill`.
    const auto page_of = [](std::size_t size, char fill) {
        const std::string head = "<!DOCTYPE html><html><head><title>Large</title></head><body><!-- ";
        const std::string tail = " --></body></html>";
        return head + std::string(size - head.size() - tail.size(), fill) + tail;
    };
    struct Case {
        std::string path;
        std::string body;
        const char* encoding;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"/big", page_of(12'000'000, 'b'), nullptr, true},
        {"/gzip", compressed(page_of(30'000'000, 'g'), 31), "gzip", true},
        {"/deflate", compressed(page_of(30'000'000, 'd'), 15), "deflate", true},
        {"/exact", page_of(BODY_CAP, 'e'), nullptr, false},
        {"/after", hostile::page("After", "<p>an ordinary page</p>"), nullptr, false},
    };
    LocalServer site;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(c.path);
        if (c.path == "/after") continue;
        site.server().Get(c.path, [&c](const httplib::Request&, httplib::Response& res) {
            if (c.encoding) res.set_header("Content-Encoding", c.encoding);
            send_as_is(res, c.body, "text/html");
        });
    }
    serve_home(site, paths);
    site.serve_complete_llms_txt();
    site.start();

    test_support::LogCapture log;
    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = site.url(c.path);
        ASSERT_TRUE(crawled.pages.contains(url));
        EXPECT_TRUE(analysed(url, *crawled.session));
        if (c.path != "/after") EXPECT_EQ(crawled.pages.at(url).html_content.size(), BODY_CAP);
        const std::string warning = "Page " + url + " is larger than 10485760 bytes and was cut there: only its first "
                                    "10485760 bytes are stored and analysed";
        EXPECT_EQ(log.count(warning), c.cut ? 1u : 0u);
        EXPECT_EQ(log.count_containing("Page " + url + " is larger"), c.cut ? 1u : 0u);
    }
}

TEST_F(HostileServer, AnswersThatTrickleOrNeverComeTimeOut) {
    StopFlag stop;
    LocalServer site;
    RaiseOnExit raise{stop};
    serve_home(site, {"/trickle", "/silent", "/after"});
    // Headers at once, then a byte a second.
    site.server().Get("/trickle", [&stop](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            res.set_content("", "text/html");
            return;
        }
        res.set_chunked_content_provider("text/html", [&stop](std::size_t, httplib::DataSink& sink) {
            return sink.write("<", 1) && stop.sleep(1000ms);
        });
    });
    // Not a byte, to HEAD or GET.
    site.server().Get("/silent", [&stop](const httplib::Request&, httplib::Response& res) {
        for (int step = 0; step < 900 && stop.sleep(100ms); ++step) {
        }
        res.set_content(hostile::page("Late", "too late"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_LT(crawled.took, BOUND);
    EXPECT_TRUE(crawled.pages.contains(site.url("/after")));
    EXPECT_FALSE(crawled.pages.contains(site.url("/trickle")));
    EXPECT_FALSE(crawled.pages.contains(site.url("/silent")));
    EXPECT_GT(log_lines_containing(site.url("/trickle")), 0u);
    EXPECT_GT(log_lines_containing(site.url("/silent")), 0u);
}

TEST_F(HostileServer, HugeOrBinaryRobotsTxtDoesNotStopTheCrawl) {
    std::string huge;
    for (int n = 0; huge.size() < BODY_CAP; ++n) huge += "Disallow: /nothing-" + std::to_string(n) + "/*x*y*z$\n";
    huge = "User-agent: *\n" + huge;
    std::string binary(2 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : binary) c = static_cast<char>(random());
    struct Case {
        const char* name;
        const std::string& body;
        const char* type;
    };
    for (const Case& c : {Case{"huge", huge, "text/plain"}, Case{"binary", binary, "application/octet-stream"}}) {
        SCOPED_TRACE(c.name);
        LocalServer site;
        serve_home(site, {"/after"});
        site.server().Get("/robots.txt", [&c](const httplib::Request&, httplib::Response& res) {
            send_as_is(res, c.body, c.type);
        });
        site.serve_complete_llms_txt();
        site.start();
        const auto crawled = run(config(site.url("/")));
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_TRUE(crawled.pages.contains(site.url("/")));
        EXPECT_TRUE(crawled.pages.contains(site.url("/after")));
    }
}

TEST_F(HostileServer, SitemapBombsEnd) {
    // Filled once the server's port is known; the handlers read them only when asked.
    std::string laughs;
    std::string oversized;
    std::string many;
    LocalServer site;
    serve_home(site, {});
    site.server().Get("/laughs.xml", [&](const httplib::Request&, httplib::Response& res) { send_as_is(res, laughs, "application/xml"); });
    site.server().Get("/oversized.xml", [&](const httplib::Request&, httplib::Response& res) { send_as_is(res, oversized, "application/xml"); });
    site.server().Get("/many.xml", [&](const httplib::Request&, httplib::Response& res) { send_as_is(res, many, "application/xml"); });
    site.server().Get(R"(/(p/\d+|laugh))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(hostile::page(req.path, "a page of the sitemap"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    const auto loc = [&site](const std::string& path) { return "<url><loc>" + site.url(path) + "</loc></url>"; };
    // Entities are never expanded: the references stay as written or are dropped, never a billion laughs.
    laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE urlset [\n<!ENTITY l0 \"ha\">\n";
    for (int n = 1; n <= 12; ++n) {
        laughs += "<!ENTITY l" + std::to_string(n) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(n - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<urlset>" + loc("/laugh?&l12;") + loc("/after") + "</urlset>";
    // 60 MB: over the sitemap cap, refused whole.
    oversized = "<urlset>";
    while (oversized.size() < 60u << 20) oversized += loc("/p/" + std::to_string(oversized.size()));
    oversized += "</urlset>";
    // A hundred thousand pages under the cap, of which the page limit takes a few.
    many = "<urlset>";
    for (int n = 0; n < 100'000; ++n) many += loc("/p/" + std::to_string(n));
    many += "</urlset>";
    ASSERT_LT(many.size(), 50u << 20);

    {
        const auto crawled = run(config(site.url("/laughs.xml")));
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_TRUE(crawled.pages.contains(site.url("/after")));
        for (const auto& [url, row] : crawled.pages) EXPECT_LT(url.size(), 1000u);
    }
    {
        const auto crawled = run(config(site.url("/oversized.xml")));
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_TRUE(crawled.pages.empty());
    }
    {
        auto c = config(site.url("/many.xml"));
        const std::size_t limit = 5;
        crawl_config_set_max_pages(c, &limit);
        const auto crawled = run(c);
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_GE(crawled.pages.size(), 5u);
        EXPECT_LT(crawled.pages.size(), 100u);
    }
}

// Sitemaps without end: each lists 20 sitemaps never seen before (and, in the first run, 20,000
// pages). The crawl reads each sitemap once and at most 1,000 of them, takes no more page URLs
// than the page limit allows, says so once per bound, and crawls the pages it took.
TEST_F(HostileServer, EndlessNestedSitemapsEnd) {
    std::atomic<std::size_t> sitemaps{0};
    std::atomic<bool> with_pages{true};
    LocalServer site;
    site.server().Get(R"(/sm/(\d+)\.xml)", [&](const httplib::Request& req, httplib::Response& res) {
        ++sitemaps;
        const std::string id = req.matches[1];
        std::string xml = "<urlset>";
        for (int n = 0; n < 20; ++n) xml += "<url><loc>" + site.url("/sm/" + id + std::to_string(n) + ".xml") + "</loc></url>";
        if (with_pages || id == "1") {
            for (int n = 0; n < (with_pages ? 20'000 : 3); ++n) xml += "<url><loc>" + site.url("/p/" + id + "-" + std::to_string(n)) + "</loc></url>";
        }
        xml += "</urlset>";
        res.set_content(xml, "application/xml");
    });
    site.server().Get(R"(/p/[\d-]+)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(hostile::page(req.path, "a page of the sitemap"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    {
        auto c = config(site.url("/sm/1.xml"));
        const std::size_t limit = 30;
        crawl_config_set_max_pages(c, &limit);
        const auto crawled = run(c);
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_EQ(sitemaps.load(), 1u);
        EXPECT_EQ(crawled.pages.size(), 30u);
        EXPECT_EQ(log_lines_containing("Sitemaps list more pages than the page limit of 30"), 1u);
    }
    sitemaps = 0;
    with_pages = false;
    {
        const auto crawled = run(config(site.url("/sm/1.xml")));
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        EXPECT_EQ(sitemaps.load(), 1000u);
        EXPECT_EQ(crawled.pages.size(), 3u);
        EXPECT_EQ(log_lines_containing("More than 1000 sitemaps: the others are not read"), 1u);
    }
}

// Each page is the start of a crawl of its own, limited to that page.
TEST_F(HostileServer, HostileMarkupIsStoredWithItsAnalysis) {
    // Two million nested elements, 10 MB: the tree stops at 512 levels, so parsing takes time linear
    // in the page (the parser's scope checks walk the open elements).
    std::string deep;
    for (int n = 0; n < 2'000'000; ++n) deep += n % 2 ? "<em>" : "<div>";
    deep += "bottom";
    ASSERT_LT(deep.size() + 200, BODY_CAP);
    const std::string wide = "<div data-x=\"" + std::string(8u << 20, 'a') + "\">wide</div>";
    const std::string invalid = "<p>caf\xC3 \xFF\xFE na\xEFve \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF</p>";
    std::string many_links;
    for (int n = 0; n < 200'000; ++n) many_links += "<a href=\"/l/" + std::to_string(n) + "\">l</a>";
    // 400,000 formatting elements left open across paragraphs, 6.7 MB: text reopens at most three
    // of them, where it reopened every earlier one (16,000 took 47 s and 2.9 GB).
    std::string misnested;
    for (int n = 0; n < 400'000; ++n) misnested += "<b id=" + std::to_string(n) + "><p>x";
    struct Case {
        const char* path;
        std::string body;
    };
    const std::vector<Case> cases = {{"/deep", hostile::page("Deep", deep)},
                                     {"/wide", hostile::page("Wide", wide)},
                                     {"/invalid", hostile::page("Invalid", invalid)},
                                     {"/links", hostile::page("Links", many_links)},
                                     {"/misnested", hostile::page("Misnested", misnested)}};
    LocalServer site;
    for (const auto& c : cases) {
        site.server().Get(c.path, [&c](const httplib::Request&, httplib::Response& res) { send_as_is(res, c.body, "text/html"); });
    }
    site.server().Get(R"(/l/\d+)", [](const httplib::Request&, httplib::Response& res) { res.set_content(hostile::page("Leaf", "leaf"), "text/html"); });
    site.serve_complete_llms_txt();
    site.start();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto config_for_page = config(site.url(c.path));
        const std::size_t limit = 1;
        crawl_config_set_max_pages(config_for_page, &limit);
        const auto crawled = run(config_for_page);
        ASSERT_TRUE(crawled.session);
        EXPECT_LT(crawled.took, BOUND);
        const std::string url = site.url(c.path);
        ASSERT_TRUE(crawled.pages.contains(url));
        EXPECT_EQ(crawled.pages.at(url).status_code, 200);
        EXPECT_TRUE(analysed(url, *crawled.session));
        EXPECT_LT(crawled.pages.size(), 100u);
    }
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A million links, cut at the body cap: the half million or so in the stored text are each in the
// link analysis once. What a link's analysis costs in memory is bench/page_memory's business.
TEST_F(HostileServer, PageOfAMillionLinksIsCutAndEachLinkInItAnalysed) {
    std::string links = "<html><body>";
    for (int n = 0; n < 1'000'000; ++n) links += "<a href=/l" + std::to_string(n) + ">x</a>";
    links += "</body></html>";
    ASSERT_GT(links.size(), BODY_CAP);
    LocalServer site;
    site.server().Get("/", [&links](const httplib::Request&, httplib::Response& res) { send_as_is(res, links, "text/html"); });
    site.serve_complete_llms_txt();
    site.start();

    auto config_for_page = config(site.url("/"));
    const std::size_t limit = 1;
    crawl_config_set_max_pages(config_for_page, &limit);
    const auto crawled = run(config_for_page);
    ASSERT_TRUE(crawled.session);
    EXPECT_LT(crawled.took, BOUND);
    const std::string url = site.url("/");
    ASSERT_TRUE(crawled.pages.contains(url));
    const std::string& stored = crawled.pages.at(url).html_content;
    EXPECT_EQ(stored.size(), BODY_CAP);
    const auto analysis = output_text(url, *crawled.session, "complete_analysis");
    ASSERT_TRUE(analysis);
    // The text may end inside a link's start tag (no link) or after it (a link without its end).
    const std::size_t closed = occurrences(stored, "</a>");
    EXPECT_GT(closed, 450'000u);
    const std::size_t analysed_links = occurrences(*analysis, "\"anchor_text\":");
    EXPECT_GE(analysed_links, closed);
    EXPECT_LE(analysed_links, closed + 1);
}

}  // namespace
