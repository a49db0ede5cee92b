// The HTML report as a user sees it: a real crawl of a local site is exported through the C
// interface as a report folder, and headless Chromium opens the summary and a page report from
// disk; the checks read the rendered DOM (headings, counts, links, hostile text shown as text).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/spa_renderer/browser.h"
#include "support/browser_support.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using sitelens::spa_renderer::Browser;
using test_support::LocalServer;

// Checks an exported crawl report through the document a browser builds from it, not through its
// HTML text. Three pages that link to each other are served, crawled into a database and exported
// from that file alone, so the crawl has to finish before the export starts. The browser then
// opens the summary from disk and goes on to the report of the page with the hostile title, using
// the address the summary itself gives. The checks read the page through query, which turns a
// script expression into a JSON value.
constexpr const char* HOSTILE_TITLE = "</script><script>window.pwned=1</script>{{ x }}{% if %}{json_data}]]>";

std::string shop_page(const std::string& title, const std::string& body) {
    // The title goes in unescaped. Inside a title element only its own end tag closes it, so
    // script tags there are plain text and a parser sees the hostile title whole.
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><meta name=\"description\" content=\"About our shop\"></head><body><h1>Shop</h1>" + body +
           "</body></html>";
}

// Runs `script` (an expression) in the tab and parses its JSON result.
nlohmann::json query(sitelens::spa_renderer::Tab& tab, const std::string& script) {
    // Stringifying in the page gives one text form for strings, numbers, booleans and arrays, so a
    // count arrives as the number 0 and a textContent as the string "3".
    const auto value = tab.evaluate("JSON.stringify(" + script + ")", false);
    EXPECT_TRUE(value) << (value ? "" : value.error().display());
    // A failed evaluation or an undefined result becomes JSON null, which makes the caller's
    // comparison fail instead of throwing here.
    if (!value || !value->text) return nullptr;
    return nlohmann::json::parse(*value->text);
}

TEST(HtmlReportInBrowser, SummaryAndPageReportShowTheCrawl) {
    QM_REQUIRE_CHROMIUM();
    const fs::path dir = fs::temp_directory_path() / ("qm_html_report_" + std::to_string(::getpid()));
    // A failed ASSERT leaves the test before its cleanup at the end, so a folder of the same name
    // may remain from an earlier process with this id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(shop_page("Home of the shop", "<p>Welcome to the shop.</p><a href=\"/about\">About</a>"
                                                 "<a href=\"/hostile\">Odd</a><img src=\"/logo.png\">"),
                        "text/html");
    });
    site.server().Get("/about", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(shop_page("About", "<p>About the shop and its people.</p><a href=\"/\">Home</a>"), "text/html");
    });
    site.server().Get("/hostile", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(shop_page(HOSTILE_TITLE, "<a href=\"javascript:alert(1)\">js</a><a href=\"/\">Home</a>"),
                        "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    const std::string db = (dir / "crawl.db").string();
    CrawlConfig* config = crawl_config_new(site.url("/").c_str());
    crawl_config_set_db_path(config, db.c_str());
    crawl_config_set_rate_limit(config, 0);
    crawl(config);
    crawl_free(config);
    const fs::path reports = dir / "reports";
    fs::create_directories(reports);
    ASSERT_TRUE(export_to_html_folder(db.c_str(), (reports.string() + "/").c_str()));
    // One folder named after the site's host and port.
    fs::path folder;
    // Keeps the last entry seen, which is the site's folder as long as the export makes just one.
    for (const auto& entry : fs::directory_iterator(reports)) folder = entry.path();
    ASSERT_TRUE(fs::exists(folder / "index.html")) << folder;

    test_support::BrowserScope scope;
    auto browser = Browser::launch();
    ASSERT_TRUE(browser) << browser.error().display();
    auto tab = browser->new_tab();
    ASSERT_TRUE(tab) << tab.error().display();

    ASSERT_TRUE(tab->navigate("file://" + (folder / "index.html").string()));
    // Without the wait, the queries could still read the document that was open before.
    ASSERT_TRUE(tab->wait_until_navigated());
    EXPECT_EQ(query(*tab, "document.querySelector('h1').textContent"), "SEO Analysis Summary");
    // The three are /, /about and /hostile; the logo image is not counted as a page.
    EXPECT_EQ(query(*tab, "document.getElementById('total-pages').textContent"), "3");
    const auto listed = query(*tab, "[...document.querySelectorAll('#all-pages a')].map(a => a.textContent)");
    // Array equality includes the order, so the list must start with the root and hold no further
    // link.
    EXPECT_EQ(listed, nlohmann::json::array({site.url("/"), site.url("/about"), site.url("/hostile")}));
    const auto headings = query(*tab, "[...document.querySelectorAll('h2')].map(h => h.textContent)");
    EXPECT_EQ(headings, nlohmann::json::array({"Top Pages with Most Issues", "Keyword Analysis", "All Pages by Path Depth"}));
    // The pages' headings say "Shop", so the exact match on "shop" also checks that keywords are
    // stored in lower case.
    EXPECT_EQ(query(*tab, "[...document.querySelectorAll('#keywords td')].some(td => td.textContent === 'shop')"), true);

    // Follow the summary's link to the hostile page's report, as a user would.
    const auto href = query(*tab, "[...document.querySelectorAll('#all-pages a')].find(a => a.textContent.endsWith('/hostile')).href");
    // The script reads the href property, which is the resolved file address that navigate needs,
    // not the relative text. If no link matches, query returns null and get would throw.
    ASSERT_TRUE(href.is_string());
    ASSERT_TRUE(tab->navigate(href.get<std::string>()));
    ASSERT_TRUE(tab->wait_until_navigated());
    // An exact match means that the braces and template marks came through unexpanded and the tags
    // were not parsed as markup.
    EXPECT_EQ(query(*tab, "document.querySelector('h1').textContent"), std::string("SEO Analysis for ") + HOSTILE_TITLE);
    EXPECT_EQ(query(*tab, "document.scripts.length"), 0);
    // The script in the title would set this variable if it ever ran, so undefined shows that it
    // stayed text.
    EXPECT_EQ(query(*tab, "window.pwned === undefined"), true);
    EXPECT_EQ(query(*tab, "[...document.querySelectorAll('a')].some(a => a.href.startsWith('javascript:'))"), false);
    EXPECT_EQ(query(*tab, "[...document.querySelectorAll('a[target=_blank]')].every(a => a.rel === 'noopener noreferrer')"), true);
    EXPECT_EQ(query(*tab, "document.querySelector('a.back').href.endsWith('/index.html')"), true);
    const auto sections = query(*tab, "[...document.querySelectorAll('.page-report h2')].map(h => h.textContent)");
    // Only the presence of each heading is required; their order and further headings are left
    // open.
    for (const char* heading : {"Page Analysis Report", "Summary", "Keyword Analysis", "Warnings", "Resources"})
        EXPECT_NE(std::find(sections.begin(), sections.end(), heading), sections.end()) << heading << sections;
    // Counterpart of the anchor check above: the javascript address must still be reported, but as
    // list text and not as something to click.
    EXPECT_EQ(query(*tab, "[...document.querySelectorAll('#resources li')].some(li => li.textContent === 'javascript:alert(1)')"), true);
    tab->close();
    fs::remove_all(dir);
}

}  // namespace
