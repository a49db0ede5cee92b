// The page pipeline: sniffing, hashing, extraction, the gated analyzers in their fixed order, the
// merge of findings by message text, failure paths and the stored record of an analysed page.
#include "sitelens/page/page.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/ai_readiness/ai_readiness_analyzer.h"
#include "sitelens/analyzers/content/content_analyzer.h"
#include "sitelens/analyzers/external_link/external_link_analyzer.h"
#include "sitelens/analyzers/link/link_analyzer.h"
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"
#include "sitelens/analyzers/metadata/metadata_analyzer.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/analyzers/performance/performance_analyzer.h"
#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"
#include "sitelens/analyzers/url/url_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/log.h"
#include "sitelens/page/formatters/json.h"
#include "sitelens/page/output/page_output.h"
#include "sitelens/page/analyzer_mapping.h"
#include "sitelens/utils/redact.h"

namespace sitelens::page {
namespace {

using audit_profiles::AnalyzerConfig;
using audit_profiles::AuditProfile;
using crawler::crawler_state::CrawlerConfig;
using output::Severity;
using output::WarningOutput;

std::shared_ptr<const CrawlerConfig> config_with(AnalyzerConfig analyzer_config) {
    auto config = std::make_shared<CrawlerConfig>();
    config->analyzer_config = std::move(analyzer_config);
    return config;
}

AnalyzerConfig profile(AuditProfile profile) { return AnalyzerConfig{profile, {}, {}}; }

AnalyzerConfig custom(std::set<audit_profiles::AnalyzerCategory> enabled) {
    return AnalyzerConfig{AuditProfile::Custom, std::move(enabled), {}};
}

Page make_page(std::string url, AnalyzerConfig analyzer_config = profile(AuditProfile::Full)) {
    auto page = Page::create(std::move(url), "https://www.example.com/", true, true, "utf-8",
                             config_with(std::move(analyzer_config)));
    EXPECT_TRUE(page) << page.error().display();
    // No certificate lookup of a public host from a test.
    page->certificate_lookup = [](std::string_view) -> Result<std::optional<analyzers::security::CertificateInfo>> {
        return std::nullopt;
    };
    return std::move(*page);
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/page/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string key_prefix(const WarningOutput& warning) {
    const auto key = warning.key.value_or("");
    return key.substr(0, key.find('.'));
}

// The dynamic types of the boxed analyzers, by short name.
std::vector<std::string> boxed_kinds(const Page& page) {
    std::vector<std::string> kinds;
    for (const auto& analyzer : page.analyzers) {
        const auto& type = typeid(*analyzer);
        if (type == typeid(analyzers::content::ContentAnalyzer)) kinds.push_back("content");
        else if (type == typeid(analyzers::external_link::ExternalLinkAnalyzer)) kinds.push_back("external_link");
        else if (type == typeid(analyzers::url::URLAnalyzer)) kinds.push_back("url");
        else if (type == typeid(analyzers::metadata::MetadataAnalyzer)) kinds.push_back("metadata");
        else if (type == typeid(ai_readiness::AiReadinessAnalyzer)) kinds.push_back("ai_readiness");
        else if (type == typeid(analyzers::internationalization::InternationalizationAnalyzer)) kinds.push_back("i18n");
        else if (type == typeid(analyzers::mobile::MobileAnalyzer)) kinds.push_back("mobile");
        else if (type == typeid(analyzers::performance::PerformanceAnalyzer)) kinds.push_back("performance");
        else if (type == typeid(analyzers::security::SecurityAnalyzer)) kinds.push_back("security");
        else if (type == typeid(analyzers::web_vitals::WebVitalsAnalyzer)) kinds.push_back("web_vitals");
        else kinds.push_back(type.name());
    }
    return kinds;
}

TEST(Page, CreateParsesTheBaseUrlAndCopiesTheSwitches) {
    auto config = std::make_shared<CrawlerConfig>();
    config->disable_external_links = true;
    config->use_openai = true;
    auto page = Page::create("https://www.example.com/a", "https://www.example.com:443/base", true, false,
                             "windows-1252", config);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->base_url.href(), "https://www.example.com/base");
    EXPECT_EQ(page->resources.base_url.href(), "https://www.example.com/base");
    EXPECT_EQ(page->encoding, "windows-1252");
    EXPECT_TRUE(page->disable_external_links);
    EXPECT_TRUE(page->use_openai);
    EXPECT_FALSE(page->use_anthropic);
    EXPECT_FALSE(page->is_xml);
    EXPECT_TRUE(page->content.headings);
    EXPECT_FALSE(page->content.additional_info);

    const auto bad_base = Page::create("https://www.example.com/a", "/relative", true, true, "utf-8", config);
    ASSERT_FALSE(bad_base);
    EXPECT_EQ(bad_base.error().message(), "relative URL without a base");
    EXPECT_FALSE(Page::create("https://www.example.com/a", "https://www.example.com/", true, true, "utf-8", nullptr));
}

TEST(Page, SniffsXmlByHeaderUrlAndLeadingText) {
    const Headers xml_type{{"content-type", "application/xml; charset=utf-8"}};
    const Headers text_xml{{"content-type", "text/xml"}};
    const Headers upper_value{{"content-type", "Application/XML"}};
    const Headers upper_name{{"Content-Type", "application/xml"}};
    const Headers html_type{{"content-type", "text/html"}};
    const Headers xhtml_type{{"content-type", "application/xhtml+xml; charset=utf-8"}};
    const Headers html_upper{{"content-type", "Text/HTML; charset=UTF-8"}};
    const Headers none{};
    struct Case {
        const char* url;
        const char* text;
        const Headers* headers;
        bool xml;
    };
    const Case cases[] = {
        {"https://a.test/page", "<html><body>x</body></html>", &xml_type, true},
        {"https://a.test/page", "<html></html>", &text_xml, true},
        {"https://a.test/page", "<html></html>", &upper_value, false},
        {"https://a.test/page", "<html></html>", &upper_name, false},
        {"https://a.test/page", "<html></html>", &html_type, false},
        {"https://a.test/page", "<html></html>", &none, false},
        {"https://a.test/page", "<html></html>", nullptr, false},
        {"https://a.test/feed.XML", "<html></html>", nullptr, true},
        {"https://a.test/sitemap.xml?page=2", "<html></html>", nullptr, false},
        {"https://a.test/sitemap.xml?page=2", "  <?xml version=\"1.0\"?><urlset/>", nullptr, true},
        {"https://a.test/page", "\n\t <rss version=\"2.0\"></rss>", nullptr, true},
        {"https://a.test/page", "\xC2\xA0<feed></feed>", nullptr, true},
        {"https://a.test/page", "<urlset></urlset>", nullptr, true},
        {"https://a.test/page", "<sitemapindex></sitemapindex>", nullptr, true},
        {"https://a.test/page", "<?xml-stylesheet href=\"a.xsl\"?>", nullptr, true},
        {"https://a.test/page", "<RSS></RSS>", nullptr, false},
        {"https://a.test/page", "<?xm", nullptr, false},
        {"https://a.test/page", "<p>an rss feed</p>", nullptr, false},
        // XHTML served as HTML: the served type decides over the XML declaration.
        {"https://a.test/page", "<?xml version=\"1.0\"?><html></html>", &html_type, false},
        {"https://a.test/page", "<?xml version=\"1.0\"?><html></html>", &xhtml_type, false},
        {"https://a.test/page", "<?xml version=\"1.0\"?><rss/>", &html_upper, false},
        {"https://a.test/page", "<?xml version=\"1.0\"?><html></html>", &none, true},
        {"https://a.test/sitemap.xml", "<?xml version=\"1.0\"?><urlset/>", &html_type, true},
        {"https://a.test/feed", "<?xml version=\"1.0\"?><rss/>", &xml_type, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_xml(c.url, c.text, c.headers), c.xml) << c.url << " | " << c.text;
    }
}

TEST(Page, HashesTheExactTextAndKeepsACopy) {
    // SHA-1 test vectors of FIPS 180-2 ("abc") and of the empty message.
    auto page = make_page("https://www.example.com/");
    ASSERT_TRUE(page.analyze("abc"));
    EXPECT_EQ(page.content.content_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(page.html, "abc");
    ASSERT_TRUE(page.analyze(""));
    EXPECT_EQ(page.content.content_hash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(page.html, "");
    ASSERT_TRUE(page.analyze(" abc"));
    EXPECT_NE(page.content.content_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Page, TakenTextIsAnalysedWithoutACopyOrASecondDigest) {
    auto page = make_page("https://www.example.com/");
    std::string text = "<html><head><title>Taken</title></head><body><h1>One</h1><p>Body text.</p></body></html>";
    const char* const bytes = text.data();
    // A digest the fetch computed; the page keeps it rather than hashing again.
    page.take_html(std::move(text), "digest-from-the-fetch");
    ASSERT_TRUE(page.analyze());
    EXPECT_EQ(page.html->data(), bytes);
    EXPECT_EQ(page.content.content_hash, "digest-from-the-fetch");
    EXPECT_EQ(page.metadata.title, "Taken");
    ASSERT_TRUE(page.document);
    EXPECT_EQ(page.extract_main_content(), "Taken One Body text.");

    page.release_buffers();
    EXPECT_FALSE(page.html);
    EXPECT_FALSE(page.document);
    EXPECT_EQ(page.metadata.title, "Taken");
    EXPECT_EQ(page.content.content_hash, "digest-from-the-fetch");

    // Text given to analyze is the page's own again: copied and hashed.
    ASSERT_TRUE(page.analyze("abc"));
    EXPECT_EQ(page.content.content_hash, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Page, UnparsablePageUrlGivesOneFindingAndTheError) {
    auto page = make_page("not a url");
    const auto result = page.analyze("<?xml version=\"1.0\"?><rss/>");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "relative URL without a base");
    ASSERT_EQ(page.warnings.size(), 1u);
    EXPECT_EQ(page.warnings[0],
              (WarningOutput{"Failed to parse page URL not a url: relative URL without a base", std::nullopt,
                             std::nullopt, Severity::medium}));
    // The steps before the URL parse stay in effect; nothing after it ran.
    EXPECT_TRUE(page.is_xml);
    EXPECT_TRUE(page.content.content_hash);
    EXPECT_TRUE(page.html);
    EXPECT_FALSE(page.ngrams);
    EXPECT_FALSE(page.link_analysis);

    const auto stored = page.to_json();
    ASSERT_TRUE(stored);
    const auto value = nlohmann::ordered_json::parse(*stored);
    EXPECT_EQ(value.size(), 45u);
    EXPECT_TRUE(value["title"].is_null());
    EXPECT_TRUE(value["ngrams_1"].is_null());
    EXPECT_EQ(value["web_vitals_metrics"], nlohmann::ordered_json::object());
    EXPECT_EQ(value["warnings"].size(), 1u);
}

TEST(Page, ContentExtractionErrorEndsTheRun) {
    auto config = std::make_shared<CrawlerConfig>();
    config->content_selectors = std::vector<std::string>{"main[["};
    auto page = Page::create("https://www.example.com/", "https://www.example.com/", true, true, "utf-8", config);
    ASSERT_TRUE(page);
    const auto result = page->analyze("<title>T</title><a href=\"/x\">x</a>");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().display(), ::testing::StartsWith("Failed to extract text for keyword analysis: "));
    // Metadata came before the failing step; n-grams, resources and analyzers come after it.
    EXPECT_EQ(page->metadata.title, "T");
    EXPECT_FALSE(page->ngrams);
    EXPECT_TRUE(page->resources.internal_links.empty());
    EXPECT_FALSE(page->link_analysis);
    EXPECT_TRUE(page->warnings.empty());
}

TEST(Page, FindingsFollowTheAnalyzerOrder) {
    auto page = make_page("https://www.example.com/short");
    ASSERT_TRUE(page.analyze(fixture("findings_from_every_analyzer.html")));

    // CSS, structured data, JavaScript, accessibility and links run before the boxed list:
    // content, URL, internationalisation, AI readiness, metadata, mobile, performance, security, web vitals.
    const std::map<std::string, int> rank{{"css", 0},   {"structured_data", 1}, {"js", 2},           {"acc", 3},
                                          {"link", 4},  {"content", 5},         {"url", 6},          {"i18n", 7},
                                          {"ai_readiness", 8}, {"meta", 9},     {"mobile", 10},      {"perf", 11},
                                          {"security", 12},    {"web_vitals", 13}};
    std::vector<std::string> prefixes;
    for (const auto& warning : page.warnings) {
        const auto prefix = key_prefix(warning);
        ASSERT_TRUE(rank.count(prefix)) << warning.message;
        if (prefixes.empty() || prefixes.back() != prefix) prefixes.push_back(prefix);
    }
    // Each analyzer's findings come together, in pipeline order.
    for (std::size_t i = 1; i < prefixes.size(); ++i) EXPECT_LT(rank.at(prefixes[i - 1]), rank.at(prefixes[i]));
    for (const char* prefix : {"structured_data", "link", "content", "url", "ai_readiness", "meta", "css", "acc", "i18n", "mobile"}) {
        EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), prefix), prefixes.end()) << prefix;
    }
    EXPECT_EQ(boxed_kinds(page), (std::vector<std::string>{"content", "external_link", "url", "i18n", "ai_readiness", "metadata", "mobile",
                                                           "performance", "security", "web_vitals"}));

    EXPECT_EQ(page.metadata.title, "Short page");
    ASSERT_TRUE(page.link_analysis);
    EXPECT_EQ(page.link_analysis->size(), 3u);
    ASSERT_TRUE(page.structured_data_analysis);
    EXPECT_EQ(page.structured_data_analysis->json_ld_items.size(), 1u);
    ASSERT_TRUE(page.ngrams);
    EXPECT_EQ(page.ngrams->ngrams_2.at("short page"), 2u);
}

TEST(Page, FindingsAreMergedByMessageText) {
    auto page = make_page("https://www.example.com/short");
    ASSERT_TRUE(page.analyze(fixture("findings_from_every_analyzer.html")));
    std::unordered_set<std::string> messages;
    for (const auto& warning : page.warnings) {
        EXPECT_TRUE(messages.insert(warning.message).second) << "repeated: " << warning.message;
    }
    // Two links with generic anchors give the text once; two http links give the URL analyzer's
    // text once.
    EXPECT_EQ(messages.count("Generic or non-descriptive anchor text"), 1u);
    EXPECT_EQ(messages.count("URL uses insecure HTTP protocol"), 1u);
}

TEST(Page, LinkFindingsMergedOneAtATimeEqualTheMergedList) {
    // Many links raising the same few findings: the page keeps each text once, in the order the
    // whole list of the link analyzer would give after the merge.
    std::string body;
    for (int i = 0; i < 300; ++i) {
        body += "<a href='http://www.example.com/p" + std::to_string(i) + "?utm_source=x'>click here</a>";
        body += std::string("<a href='/same#'>") + (i % 2 == 0 ? "One" : "Two") + "</a><a href='/e'> </a>";
    }
    const std::string html = "<html><head><title>Links</title></head><body>" + body + "</body></html>";
    auto page = make_page("https://www.example.com/links", custom({2}));
    ASSERT_TRUE(page.analyze(html));

    const auto document = html::Document::parse(html);
    const auto page_url = url::parse("https://www.example.com/links");
    ASSERT_TRUE(page_url);
    analyzers::link::LinkAnalyzer link;
    auto findings = link.analyze(document, *page_url);
    ASSERT_TRUE(findings);
    ASSERT_GT(findings->size(), 900u);
    std::vector<WarningOutput> expected;
    std::unordered_set<std::string> seen;
    merge_warnings(expected, seen, std::move(*findings));
    // The audits that run whatever the profile (CSS, accessibility) add their own findings first.
    std::vector<WarningOutput> link_findings;
    for (const auto& warning : page.warnings)
        if (key_prefix(warning) == "link") link_findings.push_back(warning);
    EXPECT_EQ(link_findings, expected);
    EXPECT_EQ(page.link_analysis, link.links());
}

TEST(Page, MergeKeepsTheFirstFindingOfEachText) {
    std::vector<WarningOutput> warnings{{"seen before", std::nullopt, std::nullopt, Severity::low}};
    std::unordered_set<std::string> seen{"seen before"};
    merge_warnings(warnings, seen,
                   {{"seen before", "meta.x", std::nullopt, Severity::critical},
                    {"b", "link.b", "https://help/b", Severity::low},
                    {"c", std::nullopt, std::nullopt, Severity::medium},
                    {"b", "url.b", std::nullopt, Severity::critical}});
    merge_warnings(warnings, seen, {{"c", "content.c", std::nullopt, Severity::high}, {"d", {}, {}, Severity::low}});
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].severity, Severity::low);
    EXPECT_EQ(warnings[1], (WarningOutput{"b", "link.b", "https://help/b", Severity::low}));
    EXPECT_EQ(warnings[2], (WarningOutput{"c", std::nullopt, std::nullopt, Severity::medium}));
    EXPECT_EQ(warnings[3].message, "d");
    EXPECT_EQ(seen.size(), 4u);
}

TEST(Page, AuditProfileGatesTheAnalyzers) {
    const std::string html = fixture("findings_from_every_analyzer.html");
    struct Case {
        const char* name;
        AnalyzerConfig categories;
        std::vector<std::string> boxed;
        bool links;
        bool structured_data;
    };
    const Case cases[] = {
        {"full", profile(AuditProfile::Full),
         {"content", "external_link", "url", "i18n", "ai_readiness", "metadata", "mobile", "performance", "security", "web_vitals"}, true,
         true},
        {"external links through 18 alone", custom({18}), {"external_link"}, false, false},
        // Categories 0, 1, 3, 4, 6, 7, 8: links through 0, content through 7, metadata through 3.
        {"quick scan", profile(AuditProfile::QuickScan), {"content", "metadata"}, true, false},
        {"critical only", profile(AuditProfile::CriticalOnly), {"metadata"}, true, false},
        {"links through 9 alone", custom({9}), {}, true, false},
        {"links through 2 alone", custom({2}), {}, true, false},
        {"content through 5 alone", custom({5}), {"content"}, false, false},
        {"url and structured data", custom({19, 15}), {"url"}, false, true},
        {"metadata through 4 alone", custom({4}), {"metadata"}, false, false},
        {"categories 8 and 12 gate nothing", custom({8, 12}), {}, false, false},
        {"nothing", custom({}), {}, false, false},
        {"full without link categories", AnalyzerConfig{AuditProfile::Full, {}, {0, 2, 9}},
         {"content", "external_link", "url", "i18n", "ai_readiness", "metadata", "mobile", "performance", "security", "web_vitals"}, false,
         true},
        {"technical audits one by one", custom({16, 13, 10, 14, 17}),
         {"i18n", "mobile", "performance", "security", "web_vitals"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = make_page("https://www.example.com/short", c.categories);
        ASSERT_TRUE(page.analyze(html));
        EXPECT_EQ(boxed_kinds(page), c.boxed);
        EXPECT_EQ(page.link_analysis.has_value(), c.links);
        EXPECT_EQ(page.structured_data_analysis.has_value(), c.structured_data);
        std::set<std::string> prefixes;
        for (const auto& warning : page.warnings) prefixes.insert(key_prefix(warning));
        EXPECT_EQ(prefixes.count("link"), c.links ? 1u : 0u);
        EXPECT_EQ(prefixes.count("structured_data"), c.structured_data ? 1u : 0u);
        // Extraction and n-grams run whatever the profile.
        EXPECT_EQ(page.metadata.title, "Short page");
        EXPECT_TRUE(page.ngrams);
        EXPECT_EQ(page.resources.internal_links.size(), 1u);
    }
    EXPECT_TRUE(analyzer_mapping::should_run_analyzer<analyzers::link::LinkAnalyzer>(custom({2})));
    EXPECT_FALSE(analyzer_mapping::should_run_analyzer<analyzers::link::LinkAnalyzer>(custom({1, 3})));
}

// A big page's keywords and links are worked out beside the rest of its analysis; the stored
// record and findings must be those of the analysis in one thread, byte for byte.
TEST(Page, SideBySideAnalysisStoresTheSameRecord) {
    const std::string small = fixture("findings_from_every_analyzer.html");
    const std::size_t body = small.find("<body");
    ASSERT_NE(body, std::string::npos);
    std::string big = small.substr(0, small.find('>', body) + 1);
    for (int i = 0; big.size() < (600u << 10); ++i) {
        big += "<h2>Section " + std::to_string(i) + "</h2><p>Words about section " + std::to_string(i % 37) +
               " and <a href=\"/s" + std::to_string(i) + "\">link " + std::to_string(i) + "</a>, <a href=\"https://other.test/x" +
               std::to_string(i % 11) + "\">away</a> and <a href=\"#top\"></a>.</p>";
        if (i % 500 == 0) big += small.substr(body);
    }
    struct Case {
        const char* name;
        const std::string* html;
        AnalyzerConfig categories;
    };
    const Case cases[] = {
        {"fixture, full", &small, profile(AuditProfile::Full)},
        {"big page, full", &big, profile(AuditProfile::Full)},
        {"big page, without link categories", &big, AnalyzerConfig{AuditProfile::Full, {}, {0, 2, 9}}},
        {"big page, quick scan", &big, profile(AuditProfile::QuickScan)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string texts[2];
        for (int side_by_side = 0; side_by_side < 2; ++side_by_side) {
            auto page = make_page("https://www.example.com/a", c.categories);
            page.side_by_side_bytes = side_by_side ? 0 : std::numeric_limits<std::size_t>::max();
            ASSERT_TRUE(page.analyze(*c.html));
            const auto record = page.take_output();
            texts[side_by_side] = formatters::json::to_sorted_text(record) + formatters::json::warnings_sorted_text(record.warnings);
        }
        EXPECT_GT(texts[0].size(), 1000u);
        EXPECT_TRUE(texts[0] == texts[1]);
    }
}

TEST(Page, XmlPagesRunOnlyTheAnalyzersForXml) {
    auto page = make_page("https://www.example.com/feed.xml");
    ASSERT_TRUE(page.analyze(fixture("findings_from_every_analyzer.html")));
    EXPECT_TRUE(page.is_xml);
    // Of the boxed list only the external-link check and the URL analyzer take XML pages.
    EXPECT_EQ(boxed_kinds(page), (std::vector<std::string>{"external_link", "url"}));
    EXPECT_TRUE(page.link_analysis);
    EXPECT_TRUE(page.structured_data_analysis);
    EXPECT_TRUE(page.ngrams);
    for (const auto& warning : page.warnings) {
        EXPECT_NE(key_prefix(warning), "content") << warning.message;
        EXPECT_NE(key_prefix(warning), "meta") << warning.message;
    }
}

TEST(Page, RawHtmlIsConsumedWhetherOrNotTheAuditRuns) {
    for (const auto& categories : {profile(AuditProfile::Full), custom({0})}) {
        auto page = make_page("https://www.example.com/", categories);
        page.raw_html = "<html><body></body></html>";
        ASSERT_TRUE(page.analyze("<html><body><p>rendered</p></body></html>"));
        EXPECT_FALSE(page.raw_html);
    }
}

TEST(Page, StoredRecordCopiesThePage) {
    auto page = make_page("https://www.example.com/short");
    ASSERT_TRUE(page.analyze(fixture("findings_from_every_analyzer.html")));
    page.ttfb_millis = 12;
    page.total_load_time_millis = 345;
    page.redirected_to = "https://www.example.com/next";

    const auto stored = page.to_json();
    ASSERT_TRUE(stored);
    const auto value = nlohmann::ordered_json::parse(*stored);
    EXPECT_EQ(value.size(), 45u);
    EXPECT_EQ(value["url"], "https://www.example.com/short");
    EXPECT_EQ(value["base_domain"], "https://www.example.com/");
    EXPECT_EQ(value["encoding"], "utf-8");
    EXPECT_EQ(value["content_hash"], *page.content.content_hash);
    EXPECT_EQ(value["total_word_count"], page.content.total_word_count);
    EXPECT_EQ(value["ttfb_millis"], 12);
    EXPECT_EQ(value["total_load_time_millis"], 345);
    EXPECT_EQ(value["redirected_to"], "https://www.example.com/next");
    EXPECT_EQ(value["warnings"].size(), page.warnings.size());
    EXPECT_EQ(value["warnings"][0].begin().key(), "message");
    EXPECT_EQ(value["link_analysis"].size(), 3u);
    EXPECT_EQ(value["structured_data_analysis"]["json_ld_items"][0]["schema_type"], "Product");
    EXPECT_EQ(value["ngrams_1"]["short"], 2);
    EXPECT_EQ(value["headings"]["h1"][0], "Short page");
    // Nothing pretends the audits that are not built ran; the certificate lookup was stubbed.
    for (const char* key : {"anthropic_analysis", "deepseek_analysis", "openai_analysis", "gemini_analysis",
                            "ssl_expiration_date", "ssl_issuer_name"}) {
        EXPECT_TRUE(value[key].is_null()) << key;
    }
    for (const char* key : {"css_analysis", "javascript_analysis", "accessibility_analysis"}) {
        EXPECT_TRUE(value[key].is_object()) << key;
    }
    EXPECT_TRUE(value["web_vitals_metrics"].contains("First Input Delay"));
    EXPECT_EQ(value["web_vitals_score"], page.web_vitals.score);
}

// The facade's records go to the log file only.
TEST(Page, StoredSortedTextIsTheSortedDumpOfTheRecord) {
    auto page = make_page("https://www.example.com/short");
    ASSERT_TRUE(page.analyze(fixture("findings_from_every_analyzer.html")));
    page.ttfb_millis = 12;
    page.redirected_to = "https://www.example.com/next";
    // A phrase with bytes that are not UTF-8 and one that needs escaping.
    page.ngrams->ngrams_1.emplace("caf\xC3\xA9 \xFF", 3);
    page.ngrams->ngrams_1.emplace("say \"hi\"", 1);

    const auto copied = page.to_output();
    const std::string expected = json::dump_sorted(formatters::json::to_value(copied));
    EXPECT_EQ(formatters::json::to_sorted_text(copied), expected);
    // The record moved out of a finished page is the same record.
    const auto taken = page.take_output();
    EXPECT_EQ(formatters::json::to_sorted_text(taken), expected);
    EXPECT_TRUE(page.resources.internal_links.empty() && page.resources.external_links.empty());

    output::PageOutput without_ngrams = copied;
    without_ngrams.ngrams_1.reset();
    without_ngrams.ngrams_2.reset();
    without_ngrams.ngrams_3.reset();
    EXPECT_EQ(formatters::json::to_sorted_text(without_ngrams),
              json::dump_sorted(formatters::json::to_value(without_ngrams)));
}

// The stored texts are written in one pass with URL credentials masked where strings are written;
// they must be byte for byte what masking the sorted dump of the whole record gives.
void expect_stored_texts_match(const output::PageOutput& record, const std::string& name) {
    EXPECT_EQ(formatters::json::to_sorted_text(record),
              redact::mask_url_passwords(json::dump_sorted(formatters::json::to_value(record))))
        << name;
    nlohmann::json warnings = nlohmann::json::array();
    for (const auto& warning : record.warnings) warnings.push_back(output::to_json_value(warning));
    EXPECT_EQ(formatters::json::warnings_sorted_text(record.warnings), redact::mask_url_passwords(json::dump(warnings)))
        << name;
}

TEST(Page, StoredTextsOfFixturePagesAreTheMaskedSortedDumps) {
    const std::string html_dir = std::string(QM_TEST_DATA_DIR) + "/html";
    std::vector<std::pair<std::string, std::string>> pages{{"findings_from_every_analyzer.html",
                                                            fixture("findings_from_every_analyzer.html")}};
    for (const auto& entry : std::filesystem::directory_iterator(html_dir)) {
        if (entry.path().extension() != ".html") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        pages.emplace_back(entry.path().filename().string(),
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    ASSERT_GT(pages.size(), 10u);
    for (const auto& [name, html] : pages) {
        auto page = make_page("https://www.example.com/" + name);
        ASSERT_TRUE(page.analyze(html)) << name;
        expect_stored_texts_match(page.to_output(), name);
    }
}

TEST(Page, StoredTextsMaskCredentialsWhereverAUrlIsWritten) {
    auto page = make_page("https://ann:secret@www.example.com/a");
    ASSERT_TRUE(page.analyze("<h1>See https://bob:pw@host/x and ftp://x@y/</h1>"
                             "<a href=\"https://eve:pw@www.example.com/b\">in</a>"
                             "<a href=\"http://u:p@other.example/c\">out</a>"
                             "<img src=\"https://i:j@cdn.example/i.png\">"));
    page.redirected_to = "https://r:s@www.example.com/next";
    page.warnings.push_back(WarningOutput{"Broken https://w:x@host/ \"quoted\" \x01", std::nullopt,
                                          "https://l:m@help.example/", Severity::low});
    // A control character inside the user information: escaped, it ends the authority.
    page.metadata.title = std::string("http://a\x01:b@c/ and http://c:d@e\\f@g/");
    page.ngrams->ngrams_1.emplace("https://n:o@p/", 2);
    page.ngrams->ngrams_1.emplace("caf\xC3\xA9 \xFF https://q:r@s", 1);
    const auto record = page.to_output();
    expect_stored_texts_match(record, "credentials");
    const auto text = formatters::json::to_sorted_text(record);
    for (const char* secret : {"secret", ":pw@", "j@", "s@", "x@host", "m@help", "o@p", "r@s"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST(Page, LogsWhichKindOfContentItSaw) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm-page-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log_path = (dir / "page.log").string();
    ASSERT_TRUE(log::set_log_file(log_path));

    auto html_page = make_page("https://ann:secret@www.example.com/a");
    ASSERT_TRUE(html_page.analyze("<p>x</p>"));
    auto xml_page = make_page("https://www.example.com/feed.xml");
    ASSERT_TRUE(xml_page.analyze("<rss/>"));

    (void)log::set_log_file(std::string());
    std::ifstream in(log_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    EXPECT_THAT(text, ::testing::HasSubstr("quillmark_lib::sitelens::page::analyzer: Detected HTML content for URL: "
                                           "https://***@www.example.com/a. Keyword analysis enabled."));
    EXPECT_THAT(text, ::testing::HasSubstr("Detected XML content for URL: https://www.example.com/feed.xml. "
                                           "Keyword analysis will still be performed."));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("secret")));
}

// A page of `images` img elements, each with its own URL, as a page that repeats one element.
std::string page_of_images(std::size_t images) {
    std::string html = "<html lang=\"en\"><head><title>Images</title></head><body>";
    for (std::size_t i = 0; i < images; ++i) html += "<img src=\"/i" + std::to_string(i) + ".png\">";
    return html + "</body></html>";
}

std::size_t with_key(const std::vector<WarningOutput>& findings, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [key](const WarningOutput& w) { return w.key == key; }));
}

// Up to the bound every element's finding is kept; past it the first ones in document order are
// kept, in the warnings, the web-vitals metrics and recommendations and the accessibility record
// alike, and each key cut is counted.
TEST(Page, FindingsWithOneKeyStopAtTheBoundInDocumentOrder) {
    constexpr std::size_t BOUND = output::FindingCap::PER_KEY;
    const std::vector<std::string> per_image_keys{
        "perf.lazy_load_image",           "perf.responsive_image",         "perf.image_dimensions",
        "perf.missing_cache_busting",     "perf.image_not_optimized",      "web_vitals.image_missing_lazy_loading",
        "web_vitals.image_missing_srcset", "web_vitals.image_modern_format", "mobile.resource_no_lazy"};
    for (const std::size_t images : {std::size_t{999}, BOUND, BOUND + 1, std::size_t{2500}}) {
        SCOPED_TRACE(images);
        auto page = make_page("https://www.example.com/a");
        ASSERT_TRUE(page.analyze(page_of_images(images)));
        const std::size_t kept = std::min(images, BOUND);
        const std::size_t cut = images - kept;

        for (const auto& key : per_image_keys) EXPECT_EQ(with_key(page.warnings, key), kept) << key;
        std::map<std::string, std::size_t> per_key;
        for (const auto& warning : page.warnings) ++per_key[warning.key.value_or("")];
        for (const auto& [key, count] : per_key) EXPECT_LE(count, BOUND) << key;
        std::vector<std::string> lazy;
        for (const auto& warning : page.warnings)
            if (warning.key == "perf.lazy_load_image") lazy.push_back(warning.message);
        EXPECT_THAT(lazy.front(), ::testing::HasSubstr("/i0.png"));
        EXPECT_THAT(lazy.back(), ::testing::HasSubstr("/i" + std::to_string(kept - 1) + ".png"));

        const auto layout = std::find_if(page.web_vitals.metrics.begin(), page.web_vitals.metrics.end(),
                                         [](const auto& metric) { return metric.name == "Cumulative Layout Shift"; });
        ASSERT_NE(layout, page.web_vitals.metrics.end());
        EXPECT_EQ(with_key(layout->issues, "web_vitals.image_missing_dimensions"), kept);
        const auto optimise = std::count_if(
            page.web_vitals.recommendations.begin(), page.web_vitals.recommendations.end(),
            [](const std::string& text) { return text.starts_with("Optimize image resource: "); });
        EXPECT_EQ(static_cast<std::size_t>(optimise), kept);
        ASSERT_TRUE(page.accessibility_analysis);
        const auto& violations = page.accessibility_analysis->violations;
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(violations.begin(), violations.end(), [](const auto& v) {
                      return v.key == "acc.missing_alt_text";
                  })),
                  kept);

        const auto cut_keys = page.finding_cap.left_out();
        std::map<std::string, std::size_t> left_out(cut_keys.begin(), cut_keys.end());
        if (cut == 0) {
            EXPECT_TRUE(left_out.empty());
            continue;
        }
        for (const auto& key : per_image_keys) EXPECT_EQ(left_out[key], cut) << key;
        EXPECT_EQ(left_out["web_vitals.image_missing_dimensions"], cut);
        // Every image's accessibility finding has the same text, which the page holds.
        EXPECT_EQ(left_out.count("acc.missing_alt_text"), 0u);
    }
}

// Findings kept in the structured-data record's items stop at the bound too; the items stay.
TEST(Page, StructuredDataItemsCarryFindingsUpToTheBound) {
    std::string html = "<html lang=\"en\"><head><title>Items</title></head><body>";
    for (int i = 0; i < 1500; ++i) html += "<div itemscope itemtype=\"https://schema.org/Product\"></div>";
    auto page = make_page("https://www.example.com/a");
    ASSERT_TRUE(page.analyze(html + "</body></html>"));
    ASSERT_TRUE(page.structured_data_analysis);
    const auto& items = page.structured_data_analysis->microdata_items;
    ASSERT_EQ(items.size(), 1500u);
    std::size_t issues = 0;
    for (const auto& item : items) issues += with_key(item.issues, "structured_data.missing_required_property");
    EXPECT_EQ(issues, output::FindingCap::PER_KEY);
    EXPECT_EQ(items[999].issues.size(), 1u);
    EXPECT_TRUE(items[1000].issues.empty());
    EXPECT_EQ(with_key(page.warnings, "structured_data.missing_required_property"), 1u);
    // Every item's finding has the one text the page holds: nothing is left out.
    EXPECT_FALSE(page.finding_cap.any_left_out()) << page.finding_cap.left_out_text();
}

// Past the bound, a finding whose text the page kept already is not counted as left out: the
// merge would have dropped it anyway. Findings without a key are not bounded.
TEST(Page, MergePastTheBoundCountsOnlyTextsNotKept) {
    std::vector<WarningOutput> warnings;
    std::unordered_set<std::string> seen;
    output::FindingCap cap;
    for (std::size_t i = 0; i < output::FindingCap::PER_KEY; ++i) {
        merge_warning(warnings, seen, {"t" + std::to_string(i), "perf.k", std::nullopt, Severity::low}, &cap);
    }
    ASSERT_EQ(warnings.size(), output::FindingCap::PER_KEY);
    merge_warnings(warnings, seen,
                   {{"t5", "perf.k", std::nullopt, Severity::low},
                    {"new", "perf.k", std::nullopt, Severity::low},
                    {"other key", "perf.j", std::nullopt, Severity::low},
                    {"no key", std::nullopt, std::nullopt, Severity::medium}},
                   &cap);
    ASSERT_EQ(warnings.size(), output::FindingCap::PER_KEY + 2);
    EXPECT_EQ(warnings[warnings.size() - 2].message, "other key");
    EXPECT_EQ(warnings.back().message, "no key");
    EXPECT_EQ(cap.left_out(), (std::vector<std::pair<std::string, std::size_t>>{{"perf.k", 1}}));
    EXPECT_FALSE(seen.contains("new"));
}

// One line per page past the bound, naming each key cut with its count; none at the bound.
TEST(Page, PastTheBoundOneLineNamesEachKeyCut) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm-page-bound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log_path = (dir / "page.log").string();
    ASSERT_TRUE(log::set_log_file(log_path));

    auto at_bound = make_page("https://www.example.com/at");
    ASSERT_TRUE(at_bound.analyze(page_of_images(output::FindingCap::PER_KEY)));
    auto past = make_page("https://ann:secret@www.example.com/past");
    ASSERT_TRUE(past.analyze(page_of_images(output::FindingCap::PER_KEY + 2)));

    (void)log::set_log_file(std::string());
    std::ifstream in(log_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        if (line.find("left out") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_THAT(lines[0], ::testing::HasSubstr(
                              "[WARN] quillmark_lib::sitelens::page::analyzer: Page "
                              "https://***@www.example.com/past has more than 1000 findings with the same key; the "
                              "rest are left out: web_vitals.image_missing_dimensions: 2, "
                              "web_vitals.image_missing_lazy_loading: 2, "));
    for (const std::string key : {"mobile.resource_no_lazy", "perf.lazy_load_image", "perf.image_not_optimized"}) {
        EXPECT_THAT(lines[0], ::testing::HasSubstr(key + ": 2")) << key;
    }
    EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("acc.missing_alt_text")));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("secret")));
}

std::string page_of_names(std::size_t names) {
    std::string html = "<html><body><p>Names</p>";
    for (std::size_t i = 0; i < names; ++i) html += "<x-" + std::to_string(i) + "></x-" + std::to_string(i) + ">";
    return html + "<a href=\"/after\">after</a></body></html>";
}

std::vector<std::string> host_lines;
void collect_host_line(const char* line) { host_lines.emplace_back(line); }

// A page whose markup holds more distinct element names than a document keeps is named in one
// line, in the log file and to the host, however many of its parses (the rendered page and the
// page as served) went past the bound; a page at the bound gives none.
TEST(Page, PastTheElementNameBoundOneLineNamesThePage) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm-page-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log_path = (dir / "page.log").string();
    ASSERT_TRUE(log::set_log_file(log_path));
    host_lines.clear();
    log::set_log_callback(collect_host_line);

    auto at_bound = make_page("https://www.example.com/at");
    ASSERT_TRUE(at_bound.analyze(page_of_names(html::Document::MAX_ELEMENT_NAMES)));
    auto past = make_page("https://ann:secret@www.example.com/past");
    past.raw_html = page_of_names(html::Document::MAX_ELEMENT_NAMES + 1);
    ASSERT_TRUE(past.analyze(page_of_names(html::Document::MAX_ELEMENT_NAMES + 1)));
    ASSERT_TRUE(past.link_analysis);
    EXPECT_EQ(past.link_analysis->size(), 1u);

    log::set_log_callback(nullptr);
    (void)log::set_log_file(std::string());
    std::ifstream in(log_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    const std::string expected =
        "Page https://***@www.example.com/past has more than 10000 distinct element names; further new names are "
        "parsed as excess-name";
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);)
        if (line.find("element names") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_THAT(lines[0], ::testing::EndsWith("[WARN] quillmark_lib::sitelens::page::analyzer: " + expected));
    const auto to_host = std::count_if(host_lines.begin(), host_lines.end(),
                                       [](const std::string& line) { return line.find("element names") != std::string::npos; });
    EXPECT_EQ(to_host, 1);
    EXPECT_THAT(host_lines, ::testing::Contains(expected));
}

// A page of `copies` images of one URL, then `distinct` images of URLs of their own.
std::string page_of_copies_then_images(std::size_t copies, std::size_t distinct) {
    std::string html = "<html lang=\"en\"><head><title>Images</title></head><body>";
    for (std::size_t i = 0; i < copies; ++i) html += "<img src=\"/img/same.png\">";
    for (std::size_t i = 0; i < distinct; ++i) html += "<img src=\"/img/" + std::to_string(i) + ".png\">";
    return html + "</body></html>";
}

// The bound counts distinct texts: copies of one image take one place, so the distinct images
// after them keep theirs (in the warnings and in the records that carry findings), and only
// distinct texts past the bound are counted as left out.
TEST(Page, OnlyDistinctFindingsFillTheBound) {
    constexpr std::size_t BOUND = output::FindingCap::PER_KEY;
    const std::vector<std::string> image_keys{
        "perf.lazy_load_image",           "perf.responsive_image",          "perf.image_dimensions",
        "perf.missing_cache_busting",     "perf.image_not_optimized",       "web_vitals.image_missing_lazy_loading",
        "web_vitals.image_missing_srcset", "web_vitals.image_modern_format", "mobile.resource_no_lazy"};
    struct Case {
        std::size_t copies;
        std::size_t distinct;
        std::size_t texts;      // per image key, in the warnings
        std::size_t records;    // image findings in the web-vitals metric and resource records
        std::size_t left_out;   // per image key
        std::size_t last_kept;  // the last distinct image whose findings the page holds
    };
    for (const auto& c : std::vector<Case>{{700, 500, 501, 1200, 0, 499},
                                           {BOUND, 1, 2, BOUND + 1, 0, 0},
                                           {0, BOUND + 200, BOUND, BOUND, 200, BOUND - 1}}) {
        SCOPED_TRACE(std::to_string(c.copies) + " copies, " + std::to_string(c.distinct) + " distinct");
        auto page = make_page("https://www.example.com/a");
        ASSERT_TRUE(page.analyze(page_of_copies_then_images(c.copies, c.distinct)));

        for (const auto& key : image_keys) EXPECT_EQ(with_key(page.warnings, key), c.texts) << key;
        EXPECT_EQ(with_key(page.warnings, "acc.missing_alt_text"), 1u);
        const auto holds = [&](std::size_t image) {
            const auto url = " /img/" + std::to_string(image) + ".png";
            return std::any_of(page.warnings.begin(), page.warnings.end(), [&](const WarningOutput& w) {
                return w.key == "perf.image_dimensions" && w.message.ends_with(url);
            });
        };
        EXPECT_TRUE(holds(c.last_kept));
        EXPECT_FALSE(holds(c.last_kept + 1));

        const auto layout = std::find_if(page.web_vitals.metrics.begin(), page.web_vitals.metrics.end(),
                                         [](const auto& metric) { return metric.name == "Cumulative Layout Shift"; });
        ASSERT_NE(layout, page.web_vitals.metrics.end());
        EXPECT_EQ(with_key(layout->issues, "web_vitals.image_missing_dimensions"), c.records);
        const auto optimise = std::count_if(
            page.web_vitals.recommendations.begin(), page.web_vitals.recommendations.end(),
            [](const std::string& text) { return text.starts_with("Optimize image resource: "); });
        EXPECT_EQ(static_cast<std::size_t>(optimise), c.records);

        std::map<std::string, std::size_t> left_out;
        for (const auto& [key, count] : page.finding_cap.left_out()) left_out[key] = count;
        if (c.left_out == 0) {
            EXPECT_TRUE(left_out.empty()) << page.finding_cap.left_out_text();
            continue;
        }
        for (const auto& key : image_keys) EXPECT_EQ(left_out[key], c.left_out) << key;
        EXPECT_EQ(left_out["web_vitals.image_missing_dimensions"], c.left_out);
        EXPECT_EQ(left_out.count("acc.missing_alt_text"), 0u);
    }
}

// No line is logged for a page whose findings past the bound all repeat texts it holds.
TEST(Page, NoLineForAPageThatOnlyRepeatsTextsItHolds) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm-page-repeats-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log_path = (dir / "page.log").string();
    ASSERT_TRUE(log::set_log_file(log_path));

    std::string styled = "<html lang=\"en\"><head><title>Styled</title></head><body>";
    for (std::size_t i = 0; i <= output::FindingCap::PER_KEY; ++i) styled += "<p style=\"color: red; font-size: 10px\">x</p>";
    auto paragraphs = make_page("https://www.example.com/styled");
    ASSERT_TRUE(paragraphs.analyze(styled + "</body></html>"));
    auto images = make_page("https://www.example.com/images");
    ASSERT_TRUE(images.analyze(page_of_copies_then_images(output::FindingCap::PER_KEY, 1)));

    (void)log::set_log_file(std::string());
    std::ifstream in(log_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(with_key(paragraphs.warnings, "css.text_color_no_background"), 1u);
    EXPECT_EQ(with_key(paragraphs.warnings, "css.small_font_size"), 1u);
    EXPECT_THAT(text, ::testing::HasSubstr("Detected HTML content for URL: https://www.example.com/images."));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("left out"))) << text;
}

}  // namespace
}  // namespace sitelens::page
