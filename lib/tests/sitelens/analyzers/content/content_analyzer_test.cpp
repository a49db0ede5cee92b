// Content analyzer: what text it judges (paragraphs kept, nested content counted once, excluded
// elements dropped), the text-pass thresholds, readability, density and duplicate paragraphs.
#include "sitelens/analyzers/content/content_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::content {
namespace {

using Finding = std::pair<std::string, std::string>;  // key, message
using page::output::Severity;

std::vector<Finding> findings_of(const std::vector<WarningOutput>& warnings) {
    std::vector<Finding> out;
    for (const auto& w : warnings) out.emplace_back(w.key.value_or(""), w.message);
    return out;
}

std::vector<WarningOutput> analyze_html(const std::string& html) {
    const auto document = html::Document::parse(html);
    const auto page_url = url::parse("https://example.com/");
    EXPECT_TRUE(page_url);
    ContentAnalyzer analyzer;
    auto warnings = analyzer.analyze(document, *page_url);
    EXPECT_TRUE(warnings);
    return warnings ? *warnings : std::vector<WarningOutput>{};
}

std::vector<Finding> text_findings(std::string_view text, ContentAnalyzer analyzer = {}) {
    const auto warnings = analyzer.analyze_text_content(text);
    EXPECT_TRUE(warnings);
    return warnings ? findings_of(*warnings) : std::vector<Finding>{};
}

std::string extract(const std::string& html) {
    return ContentAnalyzer::extract_content_text(html::Document::parse(html));
}

// `count` words in sentences of six words, a blank line after every ten sentences, so that no
// sentence is short and no paragraph is long.
std::string words_in_sentences(std::size_t count, const std::string& first = "Alpha",
                               const std::string& word = "word") {
    std::string text;
    std::size_t sentences = 0;
    while (count > 0) {
        const std::size_t n = std::min<std::size_t>(6, count);
        if (!text.empty()) text += sentences % 10 == 0 ? "\n\n" : " ";
        for (std::size_t i = 0; i < n; ++i) text += i == 0 ? first : " " + word;
        text += '.';
        count -= n;
        ++sentences;
    }
    return text;
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class ContentAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::I18n::init("en")); }
};

TEST_F(ContentAnalyzerTest, ExtractionKeepsParagraphsAndCountsNestedContentOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Hello   world</p><p>Second\n\t line</p>", "Hello world\n\nSecond line"},
        {"<main><article><p>Once</p></article></main>", "Once"},
        {"<article>Intro<p>Body</p>Outro</article>", "Intro\n\nBody\n\nOutro"},
        {"<ul><li>One</li><li>Two</li></ul>", "One\n\nTwo"},
        {"<div class='content'>A<span>B</span> C</div>", "AB C"},
        {"<p>Keep <code>drop</code> <script>x()</script>this</p>", "Keep this"},
        // Text inside excluded elements never counts, content elements there included.
        {"<pre><p>never</p></pre><p>shown</p>", "shown"},
        {"<template><p>hidden</p></template><p>shown</p>", "shown"},
        {"<noscript><p>hidden</p></noscript><p>shown</p>", "shown"},
        // Without content elements the body's text is judged.
        {"<div>Only  div <b>text</b></div><style>p{}</style>", "Only div text"},
        {"<div>   </div>", ""},
        {"<p>caf\u00e9\u00a0au\u2003lait</p>", "caf\u00e9 au lait"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(extract(html), text) << html;
}

TEST_F(ContentAnalyzerTest, TextPassThresholds) {
    const std::string too_short = "Content is too short: 299 words (minimum recommended: 300)";
    EXPECT_EQ(text_findings(words_in_sentences(299)), (std::vector<Finding>{{"content.too_short", too_short}}));
    EXPECT_EQ(text_findings(words_in_sentences(300)), (std::vector<Finding>{}));

    ContentAnalyzer no_minimum(0, 0.3, 5, 150);
    const std::pair<std::string, std::vector<Finding>> cases[] = {
        {"This has four words.",
         {{"content.short_sentence", "Found very short sentence: 'This has four words.' (4 words)"}}},
        {"  Two words! ", {{"content.short_sentence", "Found very short sentence: 'Two words!' (2 words)"}}},
        {"These sentences have enough words in them.", {}},
        {"Hello.", {}},                     // one word: not a sentence worth judging
        {"Visit us at www.", {}},           // cut out of a host name
        {"Find the code on github.", {}},   // likewise
        {"Read the docs on gitlab.", {}},   // one of the added site names
        {"No terminator at all here", {}},  // no sentence
        // A sentence running over a paragraph edge is quoted as one line.
        {"Heading\n\nThen text.",
         {{"content.short_sentence", "Found very short sentence: 'Heading Then text.' (3 words)"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text_findings(text, no_minimum), expected) << text;
}

// Spanish, Russian and Chinese text is judged by its words like English: a long page is not too
// short, and sentences and paragraphs have their words counted.
TEST_F(ContentAnalyzerTest, WordsOfEveryScriptCount) {
    const std::string hello = "\u041f\u0440\u0438\u0432\u0435\u0442";  // Привет
    const std::string world = "\u043c\u0438\u0440";
    const std::string spanish_300 = words_in_sentences(300, "Ma\u00f1ana", "canci\u00f3n");
    EXPECT_EQ(text_findings(spanish_300), (std::vector<Finding>{}));
    EXPECT_EQ(text_findings(words_in_sentences(299, hello, world)),
              (std::vector<Finding>{
                  {"content.too_short", "Content is too short: 299 words (minimum recommended: 300)"}}));
    const auto page = findings_of(analyze_html("<p>" + spanish_300 + "</p>"));
    EXPECT_TRUE(
        std::none_of(page.begin(), page.end(), [](const Finding& f) { return f.first == "content.too_short"; }));

    ContentAnalyzer no_minimum(0, 0.3, 5, 150);
    const std::string sentence = hello + " \u043d\u043e\u0432\u044b\u0439 " + world + "!";
    EXPECT_EQ(text_findings(sentence, no_minimum),
              (std::vector<Finding>{
                  {"content.short_sentence", "Found very short sentence: '" + sentence + "' (3 words)"}}));
    // Chinese has no "." to end a sentence, but each character is a word of its paragraph.
    EXPECT_EQ(text_findings(repeat("\u4e2d", 150), no_minimum), (std::vector<Finding>{}));
    EXPECT_EQ(text_findings(repeat("\u4e2d", 151), no_minimum),
              (std::vector<Finding>{{"content.long_paragraph",
                                     "Found very long paragraph with 151 words (max recommended: 150). Snippet: \"" +
                                         repeat("\u4e2d", 16) + "...\""}}));
}

TEST_F(ContentAnalyzerTest, LongParagraphsAreJudgedOneByOne) {
    ContentAnalyzer no_minimum(0, 0.3, 1, 150);
    const std::string words_150 = "a" + repeat(" b", 149);
    const std::string words_151 = words_150 + " c";
    EXPECT_EQ(text_findings(words_150, no_minimum), (std::vector<Finding>{}));
    EXPECT_EQ(text_findings(words_150 + "\n\n" + words_150, no_minimum), (std::vector<Finding>{}));
    // The first 50 bytes end in a space, which trimming drops.
    EXPECT_EQ(text_findings(words_151, no_minimum),
              (std::vector<Finding>{{"content.long_paragraph",
                                     "Found very long paragraph with 151 words (max recommended: 150). Snippet: \"a" +
                                         repeat(" b", 24) + "...\""}}));

    // Byte 50 inside a two-byte character: the snippet ends before it.
    const std::string accented = std::string(49, 'x') + "\u00e9" + repeat(" w", 151);
    const auto found = text_findings(accented, no_minimum);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].second.find("Snippet: \"" + std::string(49, 'x') + "...\""), std::string::npos)
        << found[0].second;

    // A piece of at most 50 bytes is quoted whole.
    ContentAnalyzer tiny(0, 0.3, 1, 2);
    EXPECT_EQ(text_findings(" one two three ", tiny),
              (std::vector<Finding>{
                  {"content.long_paragraph",
                   "Found very long paragraph with 3 words (max recommended: 2). Snippet: \"one two three\""}}));
}

TEST_F(ContentAnalyzerTest, ReadabilityScore) {
    // the/cat/sat: one syllable each (a final "e" is not counted, but every word has one).
    EXPECT_DOUBLE_EQ(ContentAnalyzer::calculate_flesch_kincaid_score("The cat sat."), 206.835 - 1.015 * 3 - 84.6);
    // beautiful 3, rhythm 1 (y is a vowel), make 1.
    EXPECT_DOUBLE_EQ(ContentAnalyzer::calculate_flesch_kincaid_score("Beautiful rhythm make."),
                     206.835 - 1.015 * 3 - 84.6 * (5.0 / 3.0));
    EXPECT_EQ(ContentAnalyzer::calculate_flesch_kincaid_score("no sentence here"), 0.0);
    EXPECT_EQ(ContentAnalyzer::calculate_flesch_kincaid_score("... 123 !"), 0.0);
}

// The page pass counts the words once for its text findings and its score; they are the findings
// and the score of the text on its own, at the edges of ASCII words too.
TEST_F(ContentAnalyzerTest, PagePassAgreesWithTheTextPassAndTheScore) {
    const std::string words = words_in_sentences(320);
    for (const std::string& body :
         {words, "caf\u00e9 na\u00efve x1 a_b don't. Hi! " + words, std::string("<p>ab\xcc\x81 \xff ok. Go on now.</p>")}) {
        const std::string html = "<body><p>" + body + "</p></body>";
        const std::string text = extract(html);
        auto expected = text_findings(text);
        const auto page = findings_of(analyze_html(html));
        ASSERT_GE(page.size(), expected.size());
        EXPECT_EQ(std::vector<Finding>(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        const double score = ContentAnalyzer::calculate_flesch_kincaid_score(text);
        const bool low = score < 60.0;
        const auto readability = std::count_if(page.begin(), page.end(),
                                               [](const Finding& f) { return f.first == "content.low_readability"; });
        EXPECT_EQ(readability, low ? 1 : 0);
    }
}

TEST_F(ContentAnalyzerTest, EmptyPageGetsEveryTextFinding) {
    const auto warnings = analyze_html("<html><body></body></html>");
    EXPECT_EQ(findings_of(warnings),
              (std::vector<Finding>{
                  {"content.too_short", "Content is too short: 0 words (minimum recommended: 300)"},
                  {"content.low_density", "Low content-to-HTML ratio: 0.0% (minimum recommended: 30.0%)"},
                  {"content.low_readability", "Content may be difficult to read. Flesch-Kincaid score: 0.0"},
              }));
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].severity, Severity::low);
    EXPECT_EQ(warnings[1].severity, Severity::low);
}

TEST_F(ContentAnalyzerTest, DensityAtTheMinimumPasses) {
    // The document serialises to 63 bytes of markup around the text: 27 / 90 is exactly 0.3.
    const std::string markup_before = "<html><head></head><body><p>";
    const std::string markup_after = "</p><script></script></body></html>";
    auto keys = [](const std::vector<WarningOutput>& warnings) {
        std::vector<std::string> out;
        for (const auto& w : warnings) out.push_back(*w.key);
        return out;
    };
    const auto at_minimum = analyze_html(markup_before + std::string(27, 'x') + markup_after);
    EXPECT_EQ(keys(at_minimum), (std::vector<std::string>{"content.too_short", "content.low_readability"}));
    const auto below = findings_of(analyze_html(markup_before + std::string(26, 'x') + markup_after));
    ASSERT_EQ(below.size(), 3u);
    EXPECT_EQ(below[1],
              Finding("content.low_density", "Low content-to-HTML ratio: 29.2% (minimum recommended: 30.0%)"));
}

TEST_F(ContentAnalyzerTest, DuplicateParagraphsAreReportedAgainstTheFirst) {
    const std::string long_text =
        "A paragraph long enough to be compared with the others, as it runs well past "
        "one hundred bytes of text.";
    const std::string other =
        "Something else entirely, also long enough to be remembered by the check for "
        "duplicates on this page.";
    const auto found = findings_of(analyze_html("<p>" + long_text + "</p><p>" + other + "</p><p>" + long_text +
                                                "</p><p>short</p><p>short</p><p>" + long_text + "</p>"));
    std::vector<Finding> duplicates;
    for (const auto& f : found)
        if (f.first == "content.duplicate") duplicates.push_back(f);
    EXPECT_EQ(duplicates,
              (std::vector<Finding>{
                  {"content.duplicate", "Duplicate content found: Same paragraph appears at positions 1 and 3"},
                  {"content.duplicate", "Duplicate content found: Same paragraph appears at positions 1 and 6"},
              }));
    EXPECT_EQ(found.back().first, "content.duplicate");
}

TEST_F(ContentAnalyzerTest, NestedContentIsJudgedOnce) {
    // 200 words in a paragraph inside an article inside main: judged once, so the page is short,
    // and the single paragraph is neither long nor a duplicate of itself.
    const std::string paragraph = words_in_sentences(120);
    const auto found = findings_of(analyze_html("<main><article><p>" + paragraph + "</p></article></main>"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], Finding("content.too_short", "Content is too short: 120 words (minimum recommended: 300)"));
    for (const auto& f : found) {
        EXPECT_NE(f.first, "content.duplicate");
        EXPECT_NE(f.first, "content.long_paragraph");
    }
}

TEST_F(ContentAnalyzerTest, DeepAndLargeMarkupEndsNormally) {
    // Parsing deep markup is slow in itself, so the depth stays moderate.
    constexpr std::size_t depth = 30'000;
    const std::string nested_sections = extract(repeat("<section>w ", depth));
    EXPECT_EQ(nested_sections.size(), depth + 2 * (depth - 1));  // "w" paragraphs between blank lines

    EXPECT_EQ(findings_of(analyze_html(repeat("<section>w ", 299))).front(),
              Finding("content.too_short", "Content is too short: 299 words (minimum recommended: 300)"));

    // Megabytes of text without a sentence end: one pass, no sentence.
    const std::string long_run = "<p>" + repeat("word ", 400'000) + "</p>";
    const auto run = findings_of(analyze_html(long_run));
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run[0].first, "content.long_paragraph");
    EXPECT_EQ(run.back(),
              Finding("content.low_readability", "Content may be difficult to read. Flesch-Kincaid score: 0.0"));
}

}  // namespace
}  // namespace sitelens::analyzers::content
