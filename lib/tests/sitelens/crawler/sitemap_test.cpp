// The sitemap crawl: reading "loc" elements, the nested-sitemap test, and both crawlers' sitemap
// phase against real HTTP servers on 127.0.0.1 (indexes, loops, failures, the size cap, the
// network guard), plus the hand-over to the stack crawl.
#include "sitelens/crawler/sitemap.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "sitelens/log/log.h"
#include "sitelens/storage/temp_folder.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace sitelens::crawler::sitemap {
namespace {

using test_support::LocalServer;
using test_support::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------------------------
// parse_sitemap

struct ParseCase {
    // Appears only in the failure messages, so that one failing row of the table can be told from
    // the others.
    const char* name;
    // Raw input for the parser. Most rows are fragments without a root element, so the parser has
    // to accept several top-level elements in a row.
    std::string xml;
    // The expected result in document order, repeats included. An empty list still means a
    // successful parse: input without a plain loc is no error.
    std::vector<std::string> urls;
};

// The table fixes a lenient reader. Only the unprefixed name loc collects text, text of inner
// elements is joined to it, and white space is trimmed at both ends, U+00A0 and U+3000 included.
// Elements still open when the input ends are accepted, but a loc without its end tag gives no
// URL: of /1 and the unfinished /2 only /1 comes back.
TEST(ParseSitemap, ReadsTheTextOfEveryLocElement) {
    // Character references are decoded to UTF-8 only when they name a usable code point: 0, the
    // surrogate D800 and 110000 (above the last code point, 10FFFF) stay as text, as does the
    // upper-case X form. The "A" in the expected value stands in a literal of its own because a
    // hex escape takes every hex digit that follows, so \x80 and A written together would be read
    // as one escape.
    const std::vector<ParseCase> cases = {
        {"urlset", R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url><loc>https://a.test/</loc><lastmod>2024-01-01</lastmod></url>
  <url><loc>https://a.test/b</loc></url>
</urlset>)",
         {"https://a.test/", "https://a.test/b"}},
        {"surrounding white space and line breaks", "<loc>\n   https://a.test/x \t\r\n</loc>", {"https://a.test/x"}},
        {"Unicode white space", "<loc>\xC2\xA0https://a.test/x\xE3\x80\x80</loc>", {"https://a.test/x"}},
        {"empty and blank loc", "<url><loc></loc></url><url><loc> \n </loc></url><url><loc>u</loc></url>", {"u"}},
        {"predefined entities", "<loc>https://a.test/?a=1&amp;b=2&lt;&gt;&quot;&apos;</loc>",
         {"https://a.test/?a=1&b=2<>\"'"}},
        {"character references", "<loc>https://a.test/&#233;&#xE9;&#x1f600;&#0065;</loc>",
         {"https://a.test/\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80" "A"}},
        {"unknown entities kept as written", "<loc>https://a.test/&nbsp;x&foo-bar;</loc>",
         {"https://a.test/&nbsp;x&foo-bar;"}},
        {"unusable character references kept as written", "<loc>&#0;&#xD800;&#X41;&#;&#x110000;&#12a;</loc>",
         {"&#0;&#xD800;&#X41;&#;&#x110000;&#12a;"}},
        {"bare ampersands", "<loc>https://a.test/?a=1&b=2& c&</loc>", {"https://a.test/?a=1&b=2& c&"}},
        {"CDATA taken as it stands", "<loc><![CDATA[https://a.test/?a=1&amp;b=<2>]]></loc>",
         {"https://a.test/?a=1&amp;b=<2>"}},
        {"prefixed loc ignored",
         R"(<sm:urlset xmlns:sm="http://www.sitemaps.org/schemas/sitemap/0.9"><sm:url><sm:loc>https://a.test/x</sm:loc></sm:url></sm:urlset>)",
         {}},
        {"comments and processing instructions add nothing",
         "<!-- <loc>https://no.test/</loc> --><urlset><?pi <loc>x</loc> ?><url><loc>https://a.test/<!-- c -->x<?p?></loc>"
         "</url></urlset>",
         {"https://a.test/x"}},
        {"text of other elements inside loc", "<loc>https://a.test/<b>x</b>y</loc>", {"https://a.test/xy"}},
        {"a new loc discards the unfinished one", "<loc>a<loc>b</loc></loc>", {"b"}},
        {"self-closing loc opens nothing", "<url><loc/><loc attr='1'/></url><loc>u</loc>", {"u"}},
        {"quoted > in attributes", R"(<url a="x>y" b='<loc>'><loc>u</loc></url>)", {"u"}},
        {"white space in end tags", "<loc >u</loc \n>", {"u"}},
        {"text outside loc ignored", "<urlset>https://no.test/<url>x<loc>u</loc>y</url></urlset>", {"u"}},
        {"duplicates kept", "<loc>u</loc><loc>u</loc>", {"u", "u"}},
        {"elements left open at the end", "<urlset><url><loc>https://a.test/1</loc></url><url><loc>https://a.test/2",
         {"https://a.test/1"}},
        {"no markup at all", "just some text", {}},
        {"empty input", "", {}},
        {"DOCTYPE entities are never expanded",
         R"(<!DOCTYPE lolz [
  <!ENTITY lol "lol">
  <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
]><urlset><url><loc>https://a.test/&lol3;</loc></url></urlset>)",
         {"https://a.test/&lol3;"}},
        {"DOCTYPE with delimiters in literals and comments",
         R"(<!doctype urlset SYSTEM "a>b" [ <!-- it's ] > --> <!ENTITY x '>]'> <?pi ]> ?> ]><loc>u</loc>)", {"u"}},
        {"external entity reference stays text",
         R"(<!DOCTYPE r [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><loc>&xxe;</loc>)", {"&xxe;"}},
    };
    // Declared entities stay unexpanded: lol2 is ten times lol and lol3 ten times lol2, so
    // expanding &lol3; would give 100 copies, where the expected URL keeps the reference as it was
    // written.
    for (const auto& c : cases) {
        const auto urls = parse_sitemap(c.xml);
        // Has to be an ASSERT, since the next line dereferences the result. The error text after
        // it is evaluated only on failure, when there is an error to read.
        ASSERT_TRUE(urls) << c.name << ": " << urls.error().display();
        EXPECT_EQ(*urls, c.urls) << c.name;
    }
}

// The counterpart of the lenient cases above: an element left open at the end of the input is
// accepted, but a tag, comment, CDATA section, processing instruction or DOCTYPE cut off in the
// middle is an error, and so is an end tag that does not match the innermost open element.
TEST(ParseSitemap, IllFormedMarkupIsAnError) {
    // End tags are matched by their whole name, prefix included, so </loc> does not close
    // <sm:loc>. In the row with a="x> the quote is never closed, so the > belongs to the attribute
    // value and the start tag has no end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<urlset><url><loc>u</url></urlset>", "expected </loc>, found </url>"},
        {"<sm:loc>u</loc>", "expected </sm:loc>, found </loc>"},
        {"<loc>u</loc></loc>", "end tag </loc> closes no open element"},
        {"<urlset><!-- never closed", "unclosed comment"},
        {"<loc><![CDATA[u</loc>", "unclosed CDATA section"},
        {"<urlset><url", "unclosed start tag"},
        {"<url a=\"x>", "unclosed start tag"},
        {"<loc>u</loc", "unclosed end tag"},
        {"<?xml version='1.0'", "unclosed processing instruction"},
        {"<!DOCTYPE r [ <!ENTITY a 'x'> <loc>u</loc>", "unclosed DOCTYPE"},
        {"<!ELEMENT loc ANY>", "unknown or unclosed markup"},
        {"<loc>u<", "unclosed tag"},
    };
    for (const auto& [xml, message] : cases) {
        const auto urls = parse_sitemap(xml);
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(urls) << xml;
        EXPECT_THAT(urls.error().display(), HasSubstr(message)) << xml;
        // The position is part of the message, and only its fixed wording is compared here; the
        // exact offset of one case is checked in the browser test AnyFailureEndsTheCrawl.
        EXPECT_THAT(urls.error().display(), StartsWith("ill-formed XML at byte ")) << xml;
    }
}

// ---------------------------------------------------------------------------------------------
// is_nested_sitemap, extract_domain

TEST(NestedSitemap, PathEndingInXmlInAnyCase) {
    // The decision rests on the path alone, after the query and fragment are cut off:
    // sitemap.XML?x=1 counts as nested, page?format=.xml does not. The dot is required, so /xml is
    // a page. A bare relative name such as sitemap-2.Xml is judged in the same way, although it is
    // no absolute URL.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://a.test/sitemap2.xml", true},
        {"https://a.test/sitemap.XML?x=1", true},
        {"https://a.test/feed.xml#top", true},
        {"https://a.test/sitemap.xml.gz", false},
        {"https://a.test/page", false},
        {"https://a.test/page?format=.xml", false},
        {"https://a.test/xml", false},
        {"sitemap-2.Xml", true},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, nested] : cases) EXPECT_EQ(is_nested_sitemap(url), nested) << url;
}

TEST(SitemapDomain, HostWithItsPortWhenNotTheDefault) {
    // Which port is the default depends on the scheme: 80 is dropped for http but kept for https.
    // The host comes back in lower case, an IPv6 address keeps its brackets, and URLs without a
    // host give no value, which later makes the sitemap phase refuse them.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://a.test:8080/sitemap.xml", "a.test:8080"},
        {"https://a.test:443/sitemap.xml", "a.test"},
        {"http://A.Test:80/", "a.test"},
        {"https://a.test:80/", "a.test:80"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"file:///tmp/sitemap.xml", std::nullopt},
        {"mailto:someone@a.test", std::nullopt},
        {"/sitemap.xml", std::nullopt},
    };
    for (const auto& [url, domain] : cases) EXPECT_EQ(extract_domain(url), domain) << url;
}

// ---------------------------------------------------------------------------------------------
// Sitemap crawls against a local server

std::string urlset(const std::vector<std::string>& locs) {
    // The URLs are put into the XML unescaped, so callers must not pass any that contain & or <.
    // An empty list gives a well-formed sitemap with no entries.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
    for (const auto& loc : locs) xml += "\n  <url><loc>" + loc + "</loc></url>";
    return xml + "\n</urlset>\n";
}

// Copies the waiting URLs from the oldest to the newest, the order the expectations below are
// written in. The handle from read() is kept in a local so that both iterators come from the same
// view of the stack.
std::vector<std::string> stack_of(const crawler_state::CrawlerState& state) {
    const auto stack = state.stack->read();
    return {stack->begin(), stack->end()};
}

// A server of sitemap documents by path, recording the order of requests.
class SitemapSite {
public:
    // The route captures this, so the object must stay where it was built; the mutex member
    // already rules out copying and moving.
    SitemapSite() {
        // One catch-all route serves every path, so documents and handlers can be added after the
        // server has started.
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so requests that end in a 404 are counted as well.
            // req.path leaves out the query string.
            requests_.push_back(req.path);
            // Handlers go before documents when a path has both. They run with the mutex held, so
            // a handler must not call serve, handle, requests or hits on the same site, which
            // would lock the mutex again.
            if (const auto handler = handlers_.find(req.path); handler != handlers_.end()) {
                handler->second(req, res);
                return;
            }
            const auto found = documents_.find(req.path);
            if (found == documents_.end()) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            // Sent as it is: httplib compresses a whole body for a client that accepts it, which
            // for megabytes of text takes longer than the download's time-out.
            const std::shared_ptr<const std::string> body = found->second;
            // The provider runs after this handler has returned and released the lock. Its own
            // shared pointer keeps the body alive even if serve replaces the document during a
            // transfer.
            res.set_content_provider(body->size(), "application/xml",
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Limits the piece to what is left of the body after
                                         // offset, so the read cannot run past its end.
                                         return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                                     });
        });
        // Started last, once the route is registered; the port that url and domain use belongs to
        // the running server.
        server_.start();
    }

    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        // Replaces the pointer rather than changing the old string, which a response under way may
        // still be sending.
        documents_[path] = std::make_shared<const std::string>(std::move(body));
    }
    void handle(const std::string& path, httplib::Server::Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    // Has to equal what extract_domain gives for this server's URLs, the port included, since
    // tests compare it with the crawler's base domain.
    std::string domain() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> requests() const {
        // Returns a copy made under the lock, because the server's threads append to the list
        // while a test may be reading it.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t hits(const std::string& path) const {
        // Counts on the copy and takes no lock of its own, as requests already locks the mutex and
        // it is not recursive.
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), path));
    }

private:
    LocalServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> documents_;
    std::map<std::string, httplib::Server::Handler> handlers_;
    std::vector<std::string> requests_;
};

// The log file, where the crawlers' fixed lines go.
class LogFile {
public:
    // EXPECT rather than ASSERT, because ASSERT leaves through a return statement, which
    // GoogleTest does not allow in a constructor.
    LogFile() { EXPECT_TRUE(log::set_log_file(folder_.file("crawl.log"))); }
    // The destructor body runs before folder_ is destroyed, so the log is detached from the file
    // before the temporary folder goes.
    ~LogFile() { (void)log::set_log_file(std::nullopt); }
    std::string text() const {
        // Reads the file afresh at each call, so the text holds what was logged up to that moment.
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(folder_.file("crawl.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    storage::testing::TempFolder folder_;
};

crawl_config::CrawlConfig config_for(const std::string& url) {
    auto config = crawl_config::CrawlConfig::with_url(url);
    // Keeps robots.txt out of the requests a RequestCrawler makes, so tests can list the exact
    // paths fetched. The first crawl test turns it back on to show where that request comes in the
    // order.
    config.ignore_robots = true;
    config.rate_limit = 0;
    return config;
}

// Nested sitemaps wait on a last-in, first-out list while the pages of a file are stacked at once.
// The index gives /p0 and leaves a and b waiting; b is taken first and adds /pb1, then a adds /pa1
// and /pa2 in their listed order.
TEST(SitemapCrawl, IndexChildrenAreReadLaterListedFirst) {
    SitemapSite site;
    site.serve("/index.xml", urlset({site.url("/a.xml"), site.url("/p0"), site.url("/b.xml")}));
    site.serve("/a.xml", urlset({site.url("/pa1"), site.url("/pa2")}));
    site.serve("/b.xml", urlset({site.url("/pb1")}));
    auto config = config_for(site.url("/index.xml"));
    // With robots.txt in use it is the first request of all, ahead of the sitemap.
    config.ignore_robots = false;
    const auto crawler = RequestCrawler::create(config, {});
    LogCapture log;

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/index.xml")));

    EXPECT_THAT(site.requests(), ElementsAre("/robots.txt", "/index.xml", "/b.xml", "/a.xml"));
    EXPECT_THAT(stack_of(crawler.state()),
                ElementsAre(site.url("/p0"), site.url("/pb1"), site.url("/pa1"), site.url("/pa2")));
    EXPECT_EQ(*crawler.state().base_domain->read(), site.domain());
    EXPECT_EQ(log.count(i18n::tf("log.extracted_domain", {{"domain", site.domain()}})), 1u);
    // The parsed count covers every loc of the file, nested sitemaps included: the index has three
    // entries but only one page.
    EXPECT_EQ(log.count(i18n::tf("log.sitemap_parsed", {{"count", "3"}})), 1u);
    // One page comes from the index and one from b.xml, hence the message for a count of 1 twice;
    // the two pages of a.xml give the message for 2.
    EXPECT_EQ(log.count(i18n::tf("log.urls_added_to_stack", {{"count", "1"}})), 2u);
    EXPECT_EQ(log.count(i18n::tf("log.urls_added_to_stack", {{"count", "2"}})), 1u);
    EXPECT_EQ(log.count(i18n::t("log.fetching_sitemap")), 3u);
}

// A sitemap is remembered once it has been taken up, so the loop between the two files ends, and
// two.xml naming itself adds no request either.
TEST(SitemapCrawl, SitemapsListingEachOtherAreReadOnceEach) {
    SitemapSite site;
    site.serve("/one.xml", urlset({site.url("/two.xml"), site.url("/p1")}));
    site.serve("/two.xml", urlset({site.url("/one.xml"), site.url("/p2"), site.url("/two.xml")}));
    const auto crawler = RequestCrawler::create(config_for(site.url("/one.xml")), {});

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/one.xml")));

    EXPECT_EQ(site.hits("/one.xml"), 1u);
    EXPECT_EQ(site.hits("/two.xml"), 1u);
    EXPECT_THAT(stack_of(crawler.state()), ElementsAre(site.url("/p1"), site.url("/p2")));
}

// Sitemaps that repeat URLs, list each other's pages or list pages the crawl already knows (crawled,
// or waiting after a link) stack each page once, with or without a page limit; repeats do not
// count towards the limit.
TEST(SitemapCrawl, EachPageUrlIsStackedOnceWhateverThePageLimit) {
    // Traced: b.xml is read first and stacks /both and /only-b, two new URLs. From a.xml only
    // /twice is new, since /seen was visited, /both came from b.xml and /waiting was stacked
    // before the crawl.
    SitemapSite site;
    site.serve("/index.xml", urlset({site.url("/a.xml"), site.url("/b.xml")}));
    site.serve("/a.xml", urlset({site.url("/seen"), site.url("/twice"), site.url("/twice"), site.url("/both"),
                                 site.url("/waiting")}));
    site.serve("/b.xml", urlset({site.url("/both"), site.url("/only-b"), site.url("/only-b")}));
    // The limit of 3 is exactly the number of new pages, so it is reached without a page being
    // left out. /waiting, stacked beforehand, does not use up any of it, which is why the stack
    // holds four URLs in that round too.
    for (const std::optional<std::size_t> limit : {std::optional<std::size_t>(), std::optional<std::size_t>(100),
                                                   std::optional<std::size_t>(3)}) {
        SCOPED_TRACE(limit ? std::to_string(*limit) : "no limit");
        auto config = config_for(site.url("/index.xml"));
        config.max_pages = limit;
        const auto crawler = RequestCrawler::create(config, {});
        const auto& state = crawler.state();
        // Seeds both sets the crawl checks a page against. Each write() handle is a temporary that
        // ends with its statement, so neither is still held when the sitemap phase runs.
        state.visited->write()->insert(site.url("/seen"));
        state.stack->write()->push_back(site.url("/waiting"));
        LogCapture keyed;
        LogFile log;

        ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/index.xml")));

        EXPECT_THAT(stack_of(state),
                    ElementsAre(site.url("/waiting"), site.url("/both"), site.url("/only-b"), site.url("/twice")));
        EXPECT_EQ(keyed.count(i18n::tf("log.urls_added_to_stack", {{"count", "2"}})), 1u);
        EXPECT_EQ(keyed.count(i18n::tf("log.urls_added_to_stack", {{"count", "1"}})), 1u);
        // Dropped repeats must not be reported as pages lost to a limit.
        EXPECT_THAT(log.text(), Not(HasSubstr("left out")));
    }
}

// `count` page URLs of a sitemap, /p/0, /p/1, ...
std::vector<std::string> numbered_pages(const SitemapSite& site, std::size_t count) {
    std::vector<std::string> urls;
    urls.reserve(count);
    // The numbers run from 0, so the last of 50,000 URLs is /p/49999; the index checks below count
    // on that.
    for (std::size_t n = 0; n < count; ++n) urls.push_back(site.url("/p/" + std::to_string(n)));
    return urls;
}

// The sitemap format's own bound: one file gives at most 50,000 page URLs, whatever follows them is
// still read (a nested sitemap listed last), and the bound is logged once for that file only.
TEST(SitemapCrawl, OneFileGivesAtMostFiftyThousandPageUrls) {
    // The rows lie at the bound, one above it and well above it. A file with exactly the permitted
    // number of pages must not cause the warning.
    const struct {
        std::size_t listed;
        std::size_t stacked;
        bool told;
    } cases[] = {
        {MAX_PAGES_PER_SITEMAP, MAX_PAGES_PER_SITEMAP, false},
        {MAX_PAGES_PER_SITEMAP + 1, MAX_PAGES_PER_SITEMAP, true},
        {MAX_PAGES_PER_SITEMAP + 3000, MAX_PAGES_PER_SITEMAP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        SitemapSite site;
        auto listed = numbered_pages(site, c.listed);
        // Placed behind all the pages, so it is fetched only if reading goes on after the bound
        // has been reached.
        listed.push_back(site.url("/more.xml"));
        site.serve("/big.xml", urlset(listed));
        // /p/0 is already stacked from big.xml, so this file adds only /m1. That accounts for the
        // extra one in the expected stack size.
        site.serve("/more.xml", urlset({site.url("/m1"), site.url("/p/0")}));
        const auto crawler = RequestCrawler::create(config_for(site.url("/big.xml")), {});
        LogCapture keyed;
        LogFile log;

        ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/big.xml")));

        const auto stack = stack_of(crawler.state());
        ASSERT_EQ(stack.size(), c.stacked + 1);
        // The pages kept are the first ones listed: index 49999 holds /p/49999, and /m1 follows
        // it.
        EXPECT_EQ(stack[c.stacked - 1], site.url("/p/" + std::to_string(c.stacked - 1)));
        EXPECT_EQ(stack.back(), site.url("/m1"));
        EXPECT_EQ(site.hits("/more.xml"), 1u);
        // The parsed message reports everything listed, here the pages and the one nested sitemap,
        // while the added message reports only what was stacked.
        EXPECT_EQ(keyed.count(i18n::tf("log.sitemap_parsed", {{"count", std::to_string(c.listed + 1)}})), 1u);
        EXPECT_EQ(keyed.count(i18n::tf("log.urls_added_to_stack", {{"count", std::to_string(c.stacked)}})), 1u);
        const std::string line = "[WARN] quillmark_lib::sitelens::crawler::factory: Sitemap " + site.url("/big.xml") +
                                 " lists more than 50000 page URLs; the rest are left out\n";
        // Compares presence with the row's flag, so the same line checks that the warning is there
        // when pages were dropped and missing when none were.
        EXPECT_EQ(log.text().find(line) != std::string::npos, c.told) << log.text();
        EXPECT_THAT(log.text(), Not(HasSubstr("Sitemap " + site.url("/more.xml"))));
    }
}

// With a page limit above the file's bound the bound decides; with one below it the limit does,
// and only the limit is logged.
TEST(SitemapCrawl, ThePageLimitAndTheFileBoundAreToldApart) {
    SitemapSite site;
    site.serve("/big.xml", urlset(numbered_pages(site, MAX_PAGES_PER_SITEMAP + 10)));
    // The file lists 50,010 pages. With a limit of 60,000 the file's bound stops it at 50,000;
    // with 20 the limit does. At 50,000 the two meet, and it is the page limit that is reported.
    for (const std::size_t limit : {std::size_t{60'000}, std::size_t{50'000}, std::size_t{20}}) {
        SCOPED_TRACE(limit);
        auto config = config_for(site.url("/big.xml"));
        config.max_pages = limit;
        const auto crawler = RequestCrawler::create(config, {});
        LogFile log;

        ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/big.xml")));

        EXPECT_EQ(stack_of(crawler.state()).size(), std::min(limit, MAX_PAGES_PER_SITEMAP));
        const bool limit_told = log.text().find("Sitemaps list more pages than the page limit of " +
                                                std::to_string(limit) + "; the rest are left out") != std::string::npos;
        const bool bound_told = log.text().find("lists more than 50000 page URLs") != std::string::npos;
        // Together with the next line this demands exactly one of the two messages in each round.
        EXPECT_EQ(limit_told, limit <= MAX_PAGES_PER_SITEMAP);
        EXPECT_EQ(bound_told, limit > MAX_PAGES_PER_SITEMAP);
    }
}

// `count` page URLs /<prefix>/0, /<prefix>/1, ...
std::vector<std::string> numbered(const SitemapSite& site, const std::string& prefix, std::size_t count) {
    std::vector<std::string> urls;
    for (std::size_t n = 0; n < count; ++n) urls.push_back(site.url("/" + prefix + "/" + std::to_string(n)));
    return urls;
}

// The 25 is the size given to WaitingUrls in the two tests that search for this text, so the
// numbers have to change together.
constexpr std::string_view STACK_FULL = "25 URLs are waiting to be crawled, as many as a crawl holds";

// Once the stack is full the sitemap phase stops: the sitemaps left are not read, and the bound is
// logged once. Both crawlers stack within it.
TEST(SitemapCrawl, AFullStackEndsTheSitemapPhaseAndIsToldOnce) {
    // Traced with room for 25: d.xml is read first and gives 10, c.xml gives 10 more, and b.xml
    // fills the last 5 places. a.xml is still waiting at that point and is never requested.
    SitemapSite site;
    site.serve("/index.xml", urlset({site.url("/a.xml"), site.url("/b.xml"), site.url("/c.xml"), site.url("/d.xml")}));
    for (const std::string name : {"a", "b", "c", "d"}) site.serve("/" + name + ".xml", urlset(numbered(site, name, 10)));
    // The crawler is created first and its waiting list then replaced by a small one, so the bound
    // is reached with a few URLs.
    const auto crawler = RequestCrawler::create(config_for(site.url("/index.xml")), {});
    *crawler.state().stack->write() = crawler_state::WaitingUrls(25);
    LogCapture keyed;
    LogFile log;

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/index.xml")));

    // The expected order follows the reading order d, c, b, with each file's pages in the order
    // they are listed.
    auto expected = numbered(site, "d", 10);
    for (auto& url : numbered(site, "c", 10)) expected.push_back(url);
    for (auto& url : numbered(site, "b", 5)) expected.push_back(url);
    EXPECT_EQ(stack_of(crawler.state()), expected);
    EXPECT_EQ(site.hits("/a.xml"), 0u);
    EXPECT_EQ(keyed.count(i18n::tf("log.urls_added_to_stack", {{"count", "5"}})), 1u);
    const std::string text = log.text();
    // The first and last match are the same when the text occurs once or not at all; the next
    // expectation rules out the second case.
    EXPECT_EQ(text.find(STACK_FULL), text.rfind(STACK_FULL)) << text;
    EXPECT_THAT(text, HasSubstr(std::string("[WARN] quillmark_lib::sitelens::crawler::crawler_state::url_processing: ") +
                                std::string(STACK_FULL)));
}

// URLs longer than a server takes in a request line are neither stacked nor, for sitemaps, read;
// one line per sitemap counts them. A URL of exactly the bound is kept.
TEST(SitemapCrawl, UrlsTooLongToRequestAreLeftOutAndCounted) {
    SitemapSite site;
    // Builds a URL of exactly the given number of bytes by padding with a's between the site's
    // root and the tail. The length must be at least that of root and tail together, or the
    // unsigned subtraction wraps around.
    const auto of_length = [&](std::size_t length, const std::string& tail) {
        std::string url = site.url("/");
        return url + std::string(length - url.size() - tail.size(), 'a') + tail;
    };
    const std::string longest = of_length(crawler_state::MAX_URL_BYTES, "");
    // Four entries around the bound of 8192 bytes: one exactly on it, one a byte longer, a nested
    // sitemap of 9000 bytes, and a short page. The second and third make up the count of 2 in the
    // log line.
    site.serve("/sitemap.xml", urlset({longest, of_length(crawler_state::MAX_URL_BYTES + 1, ""),
                                       of_length(9000, ".xml"), site.url("/short")}));
    const auto crawler = RequestCrawler::create(config_for(site.url("/sitemap.xml")), {});
    LogCapture keyed;
    LogFile log;

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/sitemap.xml")));

    EXPECT_THAT(stack_of(crawler.state()), ElementsAre(longest, site.url("/short")));
    // Shows that the overlong nested sitemap was dropped before any request was made for it.
    EXPECT_THAT(site.requests(), ElementsAre("/sitemap.xml"));
    EXPECT_EQ(keyed.count(i18n::tf("log.sitemap_parsed", {{"count", "4"}})), 1u);
    const std::string line = "2 links of " + site.url("/sitemap.xml") + " are longer than 8192 bytes and are not crawled\n";
    const std::string text = log.text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
}

// The three children fail or succeed independently: good.xml, listed last, is read first, then
// html.xml fails to parse and gone.xml gives a 404. The call still reports success.
TEST(SitemapCrawl, FailedSitemapsAreLoggedAndPassedOver) {
    SitemapSite site;
    site.serve("/index.xml", urlset({site.url("/gone.xml"), site.url("/html.xml"), site.url("/good.xml")}));
    site.serve("/html.xml", "<html><body><p>Not a sitemap</body></html>");
    site.serve("/good.xml", urlset({site.url("/page")}));
    const auto crawler = RequestCrawler::create(config_for(site.url("/index.xml")), {});
    LogCapture log;

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/index.xml")));

    EXPECT_THAT(stack_of(crawler.state()), ElementsAre(site.url("/page")));
    // The fetch error is itself a translated message, so it is rendered first and then put into
    // the outer one.
    const std::string not_found =
        i18n::tf("log.http_error", {{"status_code", "404 Not Found"}, {"url", site.url("/gone.xml")}});
    EXPECT_EQ(log.count(i18n::tf("log.sitemap_fetch_failed", {{"error", not_found}})), 1u);
    // The paragraph is still open when </body> arrives, so the HTML page is refused as ill-formed
    // rather than read as a sitemap without entries.
    EXPECT_EQ(log.count_containing("expected </p>, found </body>"), 1u);
    EXPECT_EQ(log.count_containing(i18n::tf("log.sitemap_parse_failed", {{"error", ""}})), 1u);
}

// Even when the start sitemap itself cannot be fetched, this crawler logs the failure and finishes
// successfully with nothing crawled. The browser crawler returns an error in the same situation.
TEST(SitemapCrawl, OnlySitemapMissingEndsTheCrawlWithNoPages) {
    SitemapSite site;
    const auto crawler = RequestCrawler::create(config_for(site.url("/sitemap.xml")), {});
    runtime::Runtime runtime({.worker_threads = 2});
    LogCapture log;

    ASSERT_TRUE(crawl_sitemap(crawler, runtime, site.url("/sitemap.xml")));

    EXPECT_EQ(log.count_containing(i18n::tf("log.sitemap_fetch_failed", {{"error", ""}})), 1u);
    EXPECT_TRUE(crawler.state().pages->read()->empty());
    EXPECT_EQ(site.hits("/sitemap.xml"), 1u);
}

// Covers the hand-over: the URLs stacked from the sitemap are taken up by the page crawl, which
// stores both pages and marks both as visited.
TEST(SitemapCrawl, StackCrawlRunsOverTheListedPages) {
    SitemapSite site;
    site.serve("/sitemap.xml", urlset({site.url("/one"), site.url("/two")}));
    for (const std::string path : {"/one", "/two"}) {
        site.serve(path, "<html><head><title>" + path + "</title></head><body><p>Page " + path + "</p></body></html>");
    }
    auto config = config_for(site.url("/sitemap.xml"));
    config.concurrent_requests = 2;
    const auto crawler = RequestCrawler::create(config, {});
    runtime::Runtime runtime({.worker_threads = 2});

    ASSERT_TRUE(crawl_sitemap(crawler, runtime, site.url("/sitemap.xml")));

    EXPECT_EQ(crawler.state().pages->read()->size(), 2u);
    EXPECT_TRUE(crawler.state().visited->read()->contains(site.url("/one")));
    EXPECT_TRUE(crawler.state().visited->read()->contains(site.url("/two")));
}

TEST(SitemapCrawl, RefusesBeforeFetchingWithoutClientOrHost) {
    SitemapSite site;
    {
        const auto crawler = RequestCrawler::create(config_for(site.url("/sitemap.xml")), {});
        // The sitemap address is passed apart from the configured URL, so a crawler made for an
        // http site can still be given one without a host. That is an error of the call, not a
        // logged and skipped sitemap.
        const auto filled = fill_stack_from_sitemaps(crawler, "file:///tmp/sitemap.xml");
        ASSERT_FALSE(filled);
        EXPECT_EQ(filled.error().display(), i18n::t("log.invalid_sitemap_url"));
    }
    {
        auto config = config_for(site.url("/sitemap.xml"));
        config.enable_net_guard = true;
        // A line break cannot stand in a header value, so the guarded client cannot be built with
        // this user agent, and the sitemap phase must stop instead of fetching without the guard.
        config.user_agent = "Bot\r\nX-Injected: 1";
        const auto crawler = RequestCrawler::create(config, {});
        const auto filled = fill_stack_from_sitemaps(crawler, site.url("/sitemap.xml"));
        ASSERT_FALSE(filled);
        EXPECT_EQ(filled.error().display(), "The network guard could not be set up");
        // The missing client is noticed before the domain is taken from the URL, so the state is
        // left as it was.
        EXPECT_FALSE(crawler.state().base_domain->read()->has_value());
    }
    // Covers both blocks above: neither refusal sent anything to the server.
    EXPECT_THAT(site.requests(), IsEmpty());
}

// The test server listens on the loopback address, which the guard refuses. For this crawler that
// is one more failed sitemap: it is logged, the call succeeds, and no request reaches the server.
TEST(SitemapCrawl, GuardKeepsSitemapDownloadsFromPrivateAddresses) {
    SitemapSite site;
    site.serve("/sitemap.xml", urlset({site.url("/page")}));
    auto config = config_for(site.url("/sitemap.xml"));
    config.enable_net_guard = true;
    const auto crawler = RequestCrawler::create(config, {});
    LogCapture log;

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/sitemap.xml")));

    EXPECT_THAT(stack_of(crawler.state()), IsEmpty());
    EXPECT_THAT(site.requests(), IsEmpty());
    EXPECT_EQ(log.count_containing(i18n::tf("log.sitemap_fetch_failed", {{"error", ""}})), 1u);
    EXPECT_EQ(log.count_containing("private or internal address"), 1u);
}

TEST(SitemapCrawl, RedirectsAreNotFollowed) {
    SitemapSite site;
    site.handle("/moved.xml", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/sitemap.xml");
    });
    // The target exists and is valid, so following the redirect would succeed and the test would
    // notice.
    site.serve("/sitemap.xml", urlset({"https://a.test/"}));
    const auto crawler = RequestCrawler::create(config_for(site.url("/moved.xml")), {});
    const auto text = fetch_url(crawler, site.url("/moved.xml"));
    // A 301 is handled like any other unsuccessful status and named in the error together with the
    // URL first asked for.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(),
              i18n::tf("log.http_error", {{"status_code", "301 Moved Permanently"}, {"url", site.url("/moved.xml")}}));
}

// A sitemap of exactly `size` bytes, streamed: one loc at the start, padding, one loc at the end.
void serve_large(SitemapSite& site, const std::string& path, std::size_t size) {
    // The body is produced piece by piece, so large sizes need no string of that length on the
    // server. The size must be at least 107 bytes, 54 for the head and 53 for the tail, or the
    // pieces cannot add up to it.
    site.handle(path, [size](const httplib::Request&, httplib::Response& res) {
        const std::string head = "<urlset><url><loc>https://a.test/first</loc></url><!--";
        const std::string tail = "--><url><loc>https://a.test/last</loc></url></urlset>";
        res.set_content_provider(size, "application/xml",
                                 [size, head, tail](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Called again with a growing offset until size bytes are
                                     // sent. For 52,428,800 bytes the padding ends at 52,428,747:
                                     // the first piece is the head and 1,048,576 spaces, 1,048,630
                                     // bytes in all, later ones are spaces only, and the piece
                                     // that reaches the end of the padding also carries the tail.
                                     std::string chunk;
                                     if (offset == 0) chunk = head;
                                     const std::size_t padding_end = size - tail.size();
                                     // The inner min keeps the unsigned difference from wrapping
                                     // once the offset has reached the end of the padding. The
                                     // spaces lie inside an XML comment, so the parser finds just
                                     // the two loc elements.
                                     const std::size_t padding = std::min<std::size_t>(
                                         1 << 20, padding_end - std::min(padding_end, offset + chunk.size()));
                                     chunk.append(padding, ' ');
                                     if (offset + chunk.size() == padding_end) chunk += tail;
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
}

// The cap is inclusive: a body of exactly SITEMAP_BODY_CAP bytes is returned whole, and finding
// the loc at its very end proves that nothing was cut off. The 60,000,000-byte body is refused,
// not shortened.
TEST(SitemapCrawl, SitemapsAreReadUpToTheCapAndRefusedBeyondIt) {
    SitemapSite site;
    serve_large(site, "/full.xml", SITEMAP_BODY_CAP);
    serve_large(site, "/huge.xml", 60'000'000);
    const auto crawler = RequestCrawler::create(config_for(site.url("/full.xml")), {});
    LogCapture log;

    const auto full = fetch_url(crawler, site.url("/full.xml"));
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(full->size(), SITEMAP_BODY_CAP);
    EXPECT_THAT(*parse_sitemap(*full), ElementsAre("https://a.test/first", "https://a.test/last"));

    ASSERT_TRUE(fill_stack_from_sitemaps(crawler, site.url("/huge.xml")));
    EXPECT_THAT(stack_of(crawler.state()), IsEmpty());
    const std::string too_large = "the sitemap is larger than 52428800 bytes";
    // One failure gives two messages: the download reports the unreadable body, and the sitemap
    // phase then reports the sitemap it passes over.
    EXPECT_EQ(log.count(i18n::tf("log.response_text_failed", {{"error", too_large}})), 1u);
    EXPECT_EQ(log.count(i18n::tf("log.sitemap_fetch_failed", {{"error", too_large}})), 1u);
}

// ---------------------------------------------------------------------------------------------
// The headless-browser crawler's sitemap phase (no browser is started by it)

constexpr std::string_view BROWSER_LINE = "[INFO] quillmark_lib::sitelens::crawler::browser_crawler: ";

// Builds only the shared state, which is all the browser functions take. The distinctive user
// agent is what SendsTheCrawlsUserAgent looks for on the server.
crawler_state::CrawlerState browser_state(const std::string& url, bool guard = false) {
    auto config = config_for(url);
    config.spa = true;
    config.enable_net_guard = guard;
    config.user_agent = "SitemapBot/2.0";
    return crawler_state::CrawlerState::create(config, {});
}

TEST(BrowserSitemapCrawl, StacksPagesAndSkipsNestedSitemaps) {
    SitemapSite site;
    const std::string index = urlset({site.url("/a.xml"), site.url("/page"), site.url("/b.xml?x=1"), "file:///etc/passwd"});
    site.serve("/index.xml", index);
    const auto state = browser_state(site.url("/index.xml"));
    LogFile log;

    ASSERT_TRUE(fill_stack_from_sitemap_browser(state, site.url("/index.xml")));

    // file: URLs are stacked like any page; the browser fetcher refuses them.
    EXPECT_THAT(stack_of(state), ElementsAre(site.url("/page"), "file:///etc/passwd"));
    // robots.txt is expected here even though config_for turns ignore_robots on, and neither
    // nested sitemap appears.
    EXPECT_THAT(site.requests(), ElementsAre("/robots.txt", "/index.xml"));
    EXPECT_EQ(*state.base_domain->read(), site.domain());
    const std::string text = log.text();
    // The braced list needs one element type, so the plain literals are wrapped in std::string to
    // match the concatenated entries.
    for (const std::string& line : {
             "BrowserCrawler: Attempting to extract domain from " + site.url("/index.xml"),
             "Extracted domain: " + site.domain(),
             std::string("Fetching sitemap..."),
             "Successfully fetched sitemap. Content length: " + std::to_string(index.size()),
             std::string("Parsing sitemap..."),
             std::string("Successfully parsed sitemap. Found 4 URLs"),
             std::string("Adding URLs to stack..."),
             "Skipping nested sitemap in BrowserCrawler (recursion not supported): " + site.url("/a.xml"),
             "Skipping nested sitemap in BrowserCrawler (recursion not supported): " + site.url("/b.xml?x=1"),
             std::string("Added 2 new URLs to stack"),
         }) {
        EXPECT_THAT(text, HasSubstr(std::string(BROWSER_LINE) + line + "\n")) << line;
    }
}

TEST(BrowserSitemapCrawl, TakesEachPageOnceAndAtMostFiftyThousand) {
    SitemapSite site;
    // With the 50,000 numbered pages this makes 50,002 listed URLs. The first 50,000 are /dup
    // twice and /p/0 to /p/49997; the repeat is dropped, so 49,999 are stacked and the last one is
    // /p/49997.
    std::vector<std::string> listed{site.url("/dup"), site.url("/dup")};
    for (auto& url : numbered_pages(site, MAX_PAGES_PER_SITEMAP)) listed.push_back(std::move(url));
    site.serve("/sitemap.xml", urlset(listed));
    const auto state = browser_state(site.url("/sitemap.xml"));
    LogFile log;

    ASSERT_TRUE(fill_stack_from_sitemap_browser(state, site.url("/sitemap.xml")));

    // The bound counts listed page URLs, the repeat included.
    const auto stack = stack_of(state);
    ASSERT_EQ(stack.size(), MAX_PAGES_PER_SITEMAP - 1);
    EXPECT_EQ(stack.front(), site.url("/dup"));
    EXPECT_EQ(stack.back(), site.url("/p/" + std::to_string(MAX_PAGES_PER_SITEMAP - 3)));
    EXPECT_THAT(log.text(), HasSubstr(std::string(BROWSER_LINE) + "Added 49999 new URLs to stack\n"));
    EXPECT_THAT(log.text(), HasSubstr("Sitemap " + site.url("/sitemap.xml") +
                                      " lists more than 50000 page URLs; the rest are left out\n"));
}

TEST(BrowserSitemapCrawl, StacksWithinTheBoundAndLeavesOutLongUrls) {
    SitemapSite site;
    auto listed = numbered(site, "p", 30);
    // The path alone already exceeds the bound. Placed first, it shows that an overlong URL takes
    // none of the 25 places.
    listed.insert(listed.begin(), site.url("/" + std::string(crawler_state::MAX_URL_BYTES, 'a')));
    site.serve("/sitemap.xml", urlset(listed));
    const auto state = browser_state(site.url("/sitemap.xml"));
    *state.stack->write() = crawler_state::WaitingUrls(25);
    LogFile log;

    ASSERT_TRUE(fill_stack_from_sitemap_browser(state, site.url("/sitemap.xml")));

    // Thirty pages are offered for 25 places; the first ones listed are kept.
    EXPECT_EQ(stack_of(state), numbered(site, "p", 25));
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr(std::string(BROWSER_LINE) + "Added 25 new URLs to stack\n"));
    EXPECT_EQ(text.find(STACK_FULL), text.rfind(STACK_FULL));
    // Needed beside the line above, which would also hold if the text were missing altogether.
    EXPECT_NE(text.find(STACK_FULL), std::string::npos) << text;
    EXPECT_THAT(text, HasSubstr("1 links of " + site.url("/sitemap.xml") + " are longer than 8192 bytes"));
}

// Goes one step further than the stacking test: the listed file: URL is taken from the stack by
// the crawl itself and refused there with one logged line, and the crawl still ends successfully
// without pages.
TEST(BrowserSitemapCrawl, ListedFileUrlsNeverReachTheBrowser) {
    SitemapSite site;
    site.serve("/sitemap.xml", urlset({"file:///etc/passwd"}));
    const auto state = browser_state(site.url("/sitemap.xml"));
    runtime::Runtime runtime({.worker_threads = 1});
    LogCapture log;

    ASSERT_TRUE(crawl_sitemap_browser(state, runtime, site.url("/sitemap.xml")));

    EXPECT_TRUE(state.pages->read()->empty());
    EXPECT_EQ(log.count_containing("Only http and https URLs are rendered: file:///etc/passwd"), 1u);
}

TEST(BrowserSitemapCrawl, SendsTheCrawlsUserAgent) {
    LocalServer server;
    std::string user_agent;
    // The handler writes to a local of the test from a server thread. The value is read only after
    // the fill call has returned, when the request has been answered.
    server.server().Get("/sitemap.xml", [&](const httplib::Request& req, httplib::Response& res) {
        user_agent = req.get_header_value("User-Agent");
        // A sitemap without entries is enough, since the call succeeds with nothing to stack.
        res.set_content(urlset({}), "application/xml");
    });
    server.start();
    const auto state = browser_state(server.url("/sitemap.xml"));
    ASSERT_TRUE(fill_stack_from_sitemap_browser(state, server.url("/sitemap.xml")));
    EXPECT_EQ(user_agent, "SitemapBot/2.0");
}

// This crawler has only the one sitemap, so a bad address, an HTTP error, ill-formed XML or an
// oversized body is returned to the caller, where the request crawler logs a failed download or
// parse and carries on.
TEST(BrowserSitemapCrawl, AnyFailureEndsTheCrawl) {
    SitemapSite site;
    site.serve("/html.xml", "<html><body><p>Not a sitemap</body></html>");
    serve_large(site, "/huge.xml", 60'000'000);
    runtime::Runtime runtime({.worker_threads = 1});
    LogFile log;

    // The byte offset counts from 0: <html> and <body> take 6 bytes each, <p> takes 3 and the text
    // 13, so </body> begins at byte 28.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///tmp/sitemap.xml", "Invalid sitemap URL"},
        {site.url("/missing.xml"), "HTTP error: 404 Not Found"},
        {site.url("/html.xml"), "ill-formed XML at byte 28: expected </p>, found </body>"},
        {site.url("/huge.xml"), "the sitemap is larger than 52428800 bytes"},
    };
    for (const auto& [url, error] : cases) {
        // A fresh state for each case, so nothing left by one failure can affect the next; the
        // runtime and the log file are shared by all four.
        const auto state = browser_state(url);
        const auto crawled = crawl_sitemap_browser(state, runtime, url);
        ASSERT_FALSE(crawled) << url;
        EXPECT_EQ(crawled.error().display(), error);
        EXPECT_TRUE(state.pages->read()->empty());
    }
    EXPECT_THAT(log.text(), HasSubstr(std::string(BROWSER_LINE) +
                                      "Failed to parse sitemap: ill-formed XML at byte 28: expected </p>, found </body>\n"));
}

TEST(BrowserSitemapCrawl, GuardCoversTheSitemapDownload) {
    SitemapSite site;
    site.serve("/sitemap.xml", urlset({site.url("/page")}));
    const auto state = browser_state(site.url("/sitemap.xml"), true);
    const auto filled = fill_stack_from_sitemap_browser(state, site.url("/sitemap.xml"));
    // The same refusal that the request crawler only logs is returned as an error here, again
    // without a request reaching the server.
    ASSERT_FALSE(filled);
    EXPECT_THAT(filled.error().display(), HasSubstr("private or internal address"));
    EXPECT_THAT(site.requests(), IsEmpty());
}

}  // namespace
}  // namespace sitelens::crawler::sitemap
