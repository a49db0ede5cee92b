// The technical audits inside the page pipeline: XHTML served as HTML is analysed as HTML, XML
// pages get none of the HTML audits, a failed certificate lookup is a warning and not a failed
// page, and hostile pages end with their findings.
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/page/output/page_output.h"
#include "sitelens/page/page.h"

namespace sitelens::page {
namespace {

using analyzers::security::CertificateInfo;
using CertificateOutcome = Result<std::optional<CertificateInfo>>;

// Builds a page whose certificate lookup is replaced by a stub, so no test here opens a TLS
// connection. The stub has to be in place before analyze() runs.
Page make_audited_page(const std::string& url, std::function<CertificateOutcome(std::string_view)> lookup = {}) {
    auto config = std::make_shared<crawler::crawler_state::CrawlerConfig>();
    config->disable_external_links = true;
    auto page = Page::create(url, url, true, true, "utf-8", config);
    // An ASSERT does not compile here, because it returns without a value and this function
    // returns a Page.
    EXPECT_TRUE(page);
    // An empty std::function tests as false. The default stub then answers with an empty optional,
    // which means a lookup that succeeded without finding a certificate, as opposed to a failed
    // one.
    page->certificate_lookup = lookup ? std::move(lookup) : [](std::string_view) -> CertificateOutcome {
        return std::nullopt;
    };
    return std::move(*page);
}

// Cuts each key at its first dot, so acc.missing_lang becomes acc. A key without a dot is kept
// whole, since find() then gives npos, and a warning without a key adds an empty string.
std::set<std::string> prefixes(const Page& page) {
    std::set<std::string> out;
    for (const auto& w : page.warnings) {
        const auto key = w.key.value_or("");
        out.insert(key.substr(0, key.find('.')));
    }
    return out;
}

// By its text this is XML: it opens with an XML declaration and has a namespace. The image without
// alt text and the missing viewport give the HTML audits something to report.
constexpr const char* XHTML = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Generated docs</title></head>
<body><h1>Module reference</h1><img src="diagram.png" /><p>Some reference text.</p></body></html>)";

TEST(TechnicalAuditsPage, XhtmlServedAsHtmlGetsTheHtmlAudits) {
    const Headers html{{"content-type", "text/html; charset=utf-8"}};
    auto page = make_audited_page("https://docs.test/module.html");
    ASSERT_TRUE(page.analyze(XHTML, &html));
    // The text/html content type outweighs the XML declaration at the start of the text.
    EXPECT_FALSE(page.is_xml);
    const auto found = prefixes(page);
    for (const char* prefix : {"meta", "content", "acc", "css", "mobile", "web_vitals"}) {
        EXPECT_TRUE(found.count(prefix)) << prefix;
    }
    EXPECT_TRUE(page.accessibility_analysis);
    EXPECT_TRUE(page.css_analysis);

    // The same text without a content type, and a sitemap served as XML, stay XML: no HTML audit.
    const Headers xml{{"content-type", "application/xml"}};
    // The cast gives both list entries the same type; a bare nullptr next to &xml would leave the
    // loop without a deducible element type. The null round analyses the XHTML text, the other one
    // the sitemap.
    for (const auto* headers : {static_cast<const Headers*>(nullptr), &xml}) {
        auto xml_page = make_audited_page("https://docs.test/sitemap");
        ASSERT_TRUE(xml_page.analyze(headers ? "<?xml version=\"1.0\"?><urlset><url><loc>https://docs.test/</loc></url></urlset>"
                                             : XHTML,
                                     headers));
        EXPECT_TRUE(xml_page.is_xml);
        EXPECT_FALSE(xml_page.accessibility_analysis);
        EXPECT_FALSE(xml_page.css_analysis);
        EXPECT_FALSE(xml_page.javascript_analysis);
        const auto xml_found = prefixes(xml_page);
        // The content prefix, expected for the HTML case above, is not in this list, so the test
        // leaves open whether XML pages get such findings.
        for (const char* prefix : {"meta", "acc", "css", "mobile", "perf", "security", "i18n", "js"}) {
            EXPECT_FALSE(xml_found.count(prefix)) << prefix;
        }
        // The web-vitals estimate runs on every page.
        EXPECT_FALSE(xml_page.web_vitals.metrics.empty());
    }
}

TEST(TechnicalAuditsPage, CertificateOutcomesReachThePage) {
    // The lookup receives the full page URL and not just the host. The expectation inside the stub
    // counts only if the stub is called, which the stored date and issuer below prove.
    auto found = make_audited_page("https://tls.test/", [](std::string_view url) -> CertificateOutcome {
        EXPECT_EQ(url, "https://tls.test/");
        return CertificateInfo{"2030-01-01", "C=DE, CN=Test CA"};
    });
    ASSERT_TRUE(found.analyze("<html><body><p>x</p></body></html>"));
    const auto stored = nlohmann::json::parse(*found.to_json());
    EXPECT_EQ(stored["ssl_expiration_date"], "2030-01-01");
    EXPECT_EQ(stored["ssl_issuer_name"], "C=DE, CN=Test CA");

    // Two failed lookups of one page keep both warnings: they are not merged by text.
    auto failed = make_audited_page("https://tls.test/", [](std::string_view) -> CertificateOutcome {
        // The stub supplies only the reason. The page puts its own prefix, "Failed to check SSL
        // certificate: ", in front of it, as the comparison below shows.
        return fail("Invalid timestamp from certificate");
    });
    ASSERT_TRUE(failed.analyze("<html><body><p>x</p></body></html>"));
    // The second run on the same object adds to the warnings of the first instead of replacing
    // them. Both runs return success although the lookup failed.
    ASSERT_TRUE(failed.analyze("<html><body><p>x</p></body></html>"));
    std::size_t count = 0;
    for (const auto& w : failed.warnings) {
        // The page has other warnings too, so the exact message picks out the certificate ones.
        // They carry no key and can only be recognised by their text.
        if (w.message != "Failed to check SSL certificate: Invalid timestamp from certificate") continue;
        ++count;
        EXPECT_FALSE(w.key);
        EXPECT_FALSE(w.link);
        EXPECT_EQ(w.severity, output::Severity::medium);
    }
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(failed.ssl_expiration_date);
}

// Reserves the full size first, so bodies of several megabytes are built without repeated
// reallocation. Zero repeats give an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Inputs chosen for size, overflow, quoting and broken encoding. No time limit is asserted, so an
// audit that scales badly shows as a test that takes very long or does not end.
TEST(TechnicalAuditsPage, HostilePagesEndWithTheirFindings) {
    struct Case {
        const char* name;
        std::string body;
    };
    // The script piece is 28 bytes long, so 5 * 1024 * 1024 / 28 gives 187,245 repeats, just under
    // 5 MB. The image height is ten times 2 to the power of 64, so it fits no 64-bit integer. The
    // broken bytes include a cut-off sequence, an overlong form and an encoded surrogate.
    const std::vector<Case> cases{
        {"10,000 @media without a brace", "<style>" + repeat("@media screen and (min-width: 1px) ", 10000) + "</style>"},
        {"100,000 inline handlers", repeat("<b onclick=\"f()\" onload=\"g\">x</b>", 100000)},
        {"a 5 MB inline script", "<script>" + repeat("for (;;) { console.log(1) } ", 5 * 1024 * 1024 / 28) + "</script>"},
        {"100,000 srcset candidates", "<img src=\"a.png\" srcset=\"" + repeat("i.jpg 100w, ", 100000) + "\">"},
        {"megabytes of style attribute",
         "<button style=\"" + repeat("width: 1px; font-size: 2px; color: red; ", 50000) + "\">b</button>"},
        {"numbers past 64 bits", "<img width=\"99999999999999999999999\" height=\"184467440737095516160\" src=\"a\">"
                                 "<p style=\"font-size: 99999999999999999999px; width: 99999999999999999999px\">x</p>"},
        {"ids with quotes and brackets", "<input id=\"a'] [b\"><label for=\"a'] [b\">l</label><link rel=\"stylesheet\" "
                                         "href=\"x'].css\"><script src=\"y'][.js\"></script>"},
        {"invalid UTF-8 in every attribute",
         "<img src=\"\xFF\xFE.png\" srcset=\"\xC3 1w, \xE2\x82 2w\" style=\"font-size:\xF0\x9Fpx\" alt=\"\x80\">"
         "<a href=\"\xC0\xAF\" lang=\"\xED\xA0\x80\">x</a><time datetime=\"\xFF\"></time>"},
    };
    for (const auto& c : cases) {
        // Puts the case name into failure messages, since the bodies are far too large to identify
        // a case by.
        SCOPED_TRACE(c.name);
        auto page = make_audited_page("https://hostile.test/");
        ASSERT_TRUE(page.analyze("<html><head></head><body>" + c.body + "</body></html>"));
        EXPECT_FALSE(page.warnings.empty());
        EXPECT_TRUE(page.accessibility_analysis);
        // JSON text has to be valid UTF-8, so this matters above all for the case with invalid
        // bytes, some of which can end up in findings.
        EXPECT_TRUE(page.to_json());
    }
}

}  // namespace
}  // namespace sitelens::page
