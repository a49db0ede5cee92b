// The semantic page step: the main text of a page, and analyze_with_semantics without the crawl's
// embedding services (which must leave the page exactly as analyze does).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sitelens/page/page.h"

namespace sitelens::page {
namespace {

using crawler::crawler_state::CrawlerConfig;
using crawler::crawler_state::Locked;

Page make_semantic_page(std::string url = "https://www.example.com/a") {
    auto page = Page::create(std::move(url), "https://www.example.com/", true, true, "utf-8",
                             std::make_shared<CrawlerConfig>());
    EXPECT_TRUE(page);
    // No certificate lookup of a public host from a test.
    page->certificate_lookup = [](std::string_view) -> Result<std::optional<analyzers::security::CertificateInfo>> {
        return std::nullopt;
    };
    return std::move(*page);
}

TEST(SemanticStep, MainTextJoinsTitleDescriptionHeadingsAndParagraphs) {
    auto page = make_semantic_page();
    EXPECT_EQ(page.extract_main_content(), "");

    ASSERT_TRUE(page.analyze(R"(<html><head><title> The  Title </title>
        <meta name="description" content="About   this page"></head><body>
        <p>First <b>bold</b>part</p>
        <h2>Second
           heading</h2>
        <ul><li>list items are left out</li></ul>
        <table><tr><td>so are cells</td></tr></table>
        <p></p>
        <h1>Top</h1>
        <p>caf&eacute;&nbsp;au&#x2003;lait</p>
        </body></html>)"));
    // Headings come before paragraphs, each group in document order; text nodes are joined with a
    // space and every run of Unicode white space becomes one space.
    EXPECT_EQ(page.extract_main_content(),
              "The Title About this page Second heading Top First bold part caf\xC3\xA9 au lait");
}

TEST(SemanticStep, WithoutEmbeddingServicesTheResultIsThatOfAnalyze) {
    const std::string html =
        "<html><head><title>Walking boots</title></head><body><h1>Walking boots</h1>"
        "<p>" + std::string(40, ' ') +
        "Sturdy walking boots keep feet dry on muddy trails. Good walking boots last for years of hiking "
        "across hills, moors and forests; they need care, wax and patience to break in before long walks "
        "in wet autumn weather.</p></body></html>";
    Locked<semantic::KeywordAnalyzer> keywords;

    auto plain = make_semantic_page();
    ASSERT_TRUE(plain.analyze(html));
    auto semantic = make_semantic_page();
    ASSERT_TRUE(semantic.analyze_with_semantics(html, nullptr, nullptr, nullptr, keywords, "6553f100-3fa2c1"));
    EXPECT_EQ(*semantic.to_json(), *plain.to_json());
    ASSERT_TRUE(semantic.ngrams);
    EXPECT_EQ(semantic.ngrams->ngrams_2.at("walking boots"), 4u);

    auto broken = make_semantic_page("no url");
    const auto result = broken.analyze_with_semantics(html, nullptr, nullptr, nullptr, keywords, "s");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "relative URL without a base");
}

}  // namespace
}  // namespace sitelens::page
