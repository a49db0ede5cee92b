// The page AI-readiness checks: app shell, render gap, answerability and entities.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/ai_readiness/ai_readiness_analyzer.h"
#include "sitelens/ai_readiness/answerability.h"
#include "sitelens/ai_readiness/entities.h"
#include "sitelens/ai_readiness/render_gap.h"
#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::ai_readiness {
namespace {

using page::output::WarningOutput;

// The order of the findings is kept, so the tests below also fix the order in which the checks
// report.
std::vector<std::string> keys_of(const std::vector<WarningOutput>& findings) {
    std::vector<std::string> keys;
    for (const auto& finding : findings) keys.push_back(finding.key.value_or("(none)"));
    return keys;
}

// Runs the whole analyzer instead of a single audit, which makes it visible when one check
// suppresses another. Both the parsed URL and the analyzer's result are dereferenced unchecked, so
// a missing value would break the test here.
std::vector<std::string> analyzer_keys(const std::string& html) {
    const auto document = html::Document::parse(html);
    AiReadinessAnalyzer analyzer;
    return keys_of(*analyzer.analyze(document, *url::parse("https://example.com/")));
}

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The blank after each word keeps the words apart, so the count is exact.
std::string words(std::size_t count) { return repeat("word ", count); }

// An app root with little text and no heading is a shell; one h2 inside it is enough to clear the
// page. Without a root, three scripts beside 40 characters make client rendering probable, while
// two do not. Exactly 200 characters no longer count as little text. An astro-island element is
// treated like an app root.
TEST(AppShell, ShellsAndClientRenderingByTheTable) {
    const std::string text120(120, 'x');
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"app root shell", "<div id=\"root\">" + text120 + "</div><a href=\"/\"></a><script></script>",
         {"ai_readiness.app_shell_only"}},
        {"app root with a heading", "<div id=\"root\"><h2>Hi</h2>" + text120 + "</div><script></script>", {}},
        {"three scripts, no root", std::string(40, 'y') + "<script></script><script></script><script></script>",
         {"ai_readiness.probable_client_rendering"}},
        {"two scripts, no root", std::string(40, 'y') + "<script></script><script></script>", {}},
        {"exactly 200 characters", "<div id=\"app\">" + std::string(200, 'z') + "</div><script></script>", {}},
        {"astro island", "<astro-island></astro-island><script></script>", {"ai_readiness.app_shell_only"}},
    };
    for (const auto& c : cases) {
        const auto document = html::Document::parse("<html><body>" + c.body + "</body></html>");
        EXPECT_EQ(keys_of(render_gap::audit_app_shell(document)), c.keys) << c.name;
    }
    // This is the shell of the first row again, now for its message. The 120 is the measured
    // length of the text, to which the empty link and the script add nothing.
    const auto shell =
        html::Document::parse("<body><div id=\"root\">" + text120 + "</div><a href=\"/\"></a><script></script></body>");
    const auto finding = render_gap::audit_app_shell(shell);
    ASSERT_EQ(finding.size(), 1u);
    EXPECT_EQ(finding[0].message,
              "The server sends an empty app shell (120 characters of text). Most AI crawlers do not run JavaScript, "
              "so they see nothing on this page");
}

// The Organization lacks sameAs in both pages, but the shell finding hides that in the first. The
// h2 in the second page makes it no shell, so the entity check runs and reports no_same_as.
TEST(AppShell, AShellSkipsTheEntityAndAnswerChecks) {
    const std::string json_ld = R"(<script type="application/ld+json">{"@type":"Organization"}</script>)";
    EXPECT_EQ(analyzer_keys("<body><div id=\"root\"></div><script></script>" + json_ld + "</body>"),
              std::vector<std::string>{"ai_readiness.app_shell_only"});
    EXPECT_EQ(analyzer_keys("<body><div id=\"root\"><h2>Title</h2></div><script></script>" + json_ld + "</body>"),
              std::vector<std::string>{"ai_readiness.no_same_as"});
}

// The share is what the raw text lacks of the rendered text, in percent. 505 of 1000 leaves 49.5,
// which rounds up to 50, while 506 leaves 49.4 and gives 49. A raw page with more text than the
// rendered one gives 0, not a negative share, and two empty pages give 0 without a division by
// zero.
TEST(RenderGap, SharesRoundHalfAwayFromZeroAndReportFromFifty) {
    EXPECT_EQ(render_gap::share_requiring_javascript(300, 1000), 70);
    EXPECT_EQ(render_gap::share_requiring_javascript(501, 1000), 50);
    EXPECT_EQ(render_gap::share_requiring_javascript(505, 1000), 50);
    EXPECT_EQ(render_gap::share_requiring_javascript(506, 1000), 49);
    EXPECT_EQ(render_gap::share_requiring_javascript(5, 3), 0);
    EXPECT_EQ(render_gap::share_requiring_javascript(0, 0), 0);

    // The raw page has about 300 characters of text against about 1000 after rendering, hence the
    // 70% below. It has two links where the rendered page has one, so nothing is reported for
    // links.
    const auto raw = html::Document::parse("<body><p>" + std::string(300, 'a') + "</p><a href=/x>x</a><a href=/y>y</a></body>");
    const auto rendered = html::Document::parse(
        "<body><h1>T</h1><p>" + std::string(995, 'a') + "</p><a href=/x>x</a>"
        R"(<script type="application/ld+json">{"@type":"Thing"}</script></body>)");
    const auto findings = render_gap::audit_gap(raw, rendered);
    EXPECT_EQ(keys_of(findings), (std::vector<std::string>{"ai_readiness.text_requires_javascript",
                                                           "ai_readiness.headings_require_javascript",
                                                           "ai_readiness.json_ld_requires_javascript"}));
    EXPECT_EQ(findings[0].message, "70% of this page's text appears only after JavaScript runs");
    EXPECT_EQ(findings[1].message, "100% of this page's headings appear only after JavaScript runs");
    // A page compared with itself has no gap, so nothing is reported even though it has text, a
    // heading and JSON-LD.
    EXPECT_TRUE(render_gap::audit_gap(rendered, rendered).empty());
}

TEST(RenderGap, SignalsCountCharactersNotBytes) {
    // Each run of blanks, tabs and line breaks counts as one space, and the ends are trimmed. That
    // leaves 5 + 1 + 5 + 1 + 1 = 13 characters, while a count of UTF-8 bytes would give 15, as é
    // and ö take two each.
    const auto document = html::Document::parse("<body>  héllo \n\t wörld  <h3>x</h3></body>");
    const auto found = render_gap::signals(document);
    EXPECT_EQ(found.text_chars, 13u);  // "héllo wörld x"
    EXPECT_EQ(found.headings, 1u);
}

// The heading and structure checks start at 300 words, so the page of 299 gives nothing. A heading
// is a question by its first word, as "Is it fast" shows, or by a question mark; "How-to" is not
// the word "how". Blank headings do not count, so the row with one real heading is not reported.
// Any of ul, ol, table or dl serves as structure in these rows.
TEST(Answerability, QuestionHeadingsListsAndFaqVisibility) {
    const std::string long_text = "<p>" + words(300) + "</p>";
    // With the two headings' five words the short page has 299 words.
    const std::string short_text = "<p>" + words(294) + "</p>";
    const std::string statements = "<h2>Price of the plan</h2><h2>Features</h2>";
    // The odd case of COST and the missing question mark on the second name make the match depend
    // on normalization of both sides.
    const std::string faq = R"(<script type="application/ld+json">{"@type":"FAQPage","mainEntity":[)"
                            R"({"@type":"Question","name":"What does it COST?"},)"
                            R"({"@type":"Question","name":"Is there a trial"}]}</script>)";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> keys;
    };
    // The FAQ rows need each declared question in the visible text, and one missing is enough for
    // the finding. A name made only of punctuation leaves nothing to look for, and a block that
    // does not parse is skipped without a finding.
    const std::vector<Case> cases = {
        {"short page", short_text + statements, {}},
        {"long page, statements, no list", long_text + statements,
         {"ai_readiness.no_question_headings", "ai_readiness.no_extractable_structure"}},
        {"hyphenated how-to is no question", long_text + "<h2>How-to install</h2><h3>Setup</h3><ul><li>a</li></ul>",
         {"ai_readiness.no_question_headings"}},
        {"Is counts", long_text + "<h2>Is it fast</h2><h3>Setup</h3><ol><li>a</li></ol>", {}},
        {"question mark counts", long_text + "<h2>Pricing?</h2><h3>Setup</h3><table></table>", {}},
        {"one heading only", long_text + "<h2>Pricing</h2><h3>  </h3><dl></dl>", {}},
        // Structured data in the head, as the body's text would hold the script's own text.
        {"faq visible with other case and punctuation",
         faq + "<body><p>what does it cost. Is there a trial!</p>", {}},
        {"one faq question missing", faq + "<body><p>What does it cost</p>", {"ai_readiness.faq_markup_not_visible"}},
        {"punctuation-only question",
         R"(<script type="application/ld+json">{"@type":"Question","name":"?!"}</script><body><p>x</p>)", {}},
        {"broken JSON-LD", R"(<script type="application/ld+json">{"@type":"Question",</script><body><p>x</p>)", {}},
    };
    for (const auto& c : cases) {
        // Rows that hold their own body tag begin with head content, so the wrapper opens only the
        // head and the row's tag starts the body. The other rows are wrapped in a body as a whole.
        const bool has_head = c.body.find("<body>") != std::string::npos;
        const auto document = html::Document::parse(has_head ? "<html><head>" + c.body + "</body></html>"
                                                              : "<html><body>" + c.body + "</body></html>");
        EXPECT_EQ(keys_of(answerability::audit(document)), c.keys) << c.name;
    }
    // The apostrophe vanishes without leaving a blank, so "What's" becomes one word. Lower-casing
    // reaches beyond ASCII, Ü to ü, and digits stay.
    EXPECT_EQ(answerability::normalize("  What's   THE «cost»?\n2 Ünits "), "whats the cost 2 ünits");
}

// An object's own name is added before the search goes into its children: B comes before A,
// although the key "a" sorts before "name". A type given as an array, as in the last object, does
// not count as a question.
TEST(Answerability, FaqQuestionsAreFoundAnywhereDepthFirst) {
    std::vector<std::string> questions;
    answerability::faq_questions(nlohmann::json::parse(R"([{"z":{"@type":"Question","name":"B",
        "a":{"@type":"Question","name":"A"}}},{"@type":["Question"],"name":"not counted"}])"),
                                 questions);
    EXPECT_EQ(questions, (std::vector<std::string>{"B", "A"}));
}

// Properties are gathered from all blocks and at any depth tried here, so an author in a second
// script or four levels down still counts. Blank strings and null count as absent. Whether a
// byline is visible matters once an author is declared: the empty address gives
// author_not_visible, while the row with a blank author gives only article_without_author.
TEST(Entities, FindingsFollowTheDeclaredTypesAndProperties) {
    const auto ld = [](const std::string& json) {
        return R"(<script type="application/ld+json">)" + json + "</script>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"no JSON-LD", "<p>x</p>", {}},
        {"organization without sameAs", ld(R"({"@type":"Organization","name":"X"})"), {"ai_readiness.no_same_as"}},
        {"bare blog posting", ld(R"({"@type":["WebPage","BlogPosting"]})"),
         {"ai_readiness.no_same_as", "ai_readiness.article_without_author", "ai_readiness.article_without_publisher",
          "ai_readiness.article_without_date", "ai_readiness.article_without_modified_date"}},
        {"author in another block, byline visible",
         "<span class=\"byline\">By Ann</span>" + ld(R"({"@type":"Article","sameAs":["https://x"],"publisher":"P",)"
                                                       R"("datePublished":"2024","dateModified":"2025"})") +
             ld(R"({"author":{"name":"Ann"}})"),
         {}},
        {"empty byline", "<address> </address>" + ld(R"({"@type":"Article","sameAs":"https://x","author":"Ann",)"
                                                     R"("publisher":{"name":"P"},"datePublished":"d","dateModified":"d"})"),
         {"ai_readiness.author_not_visible"}},
        {"blank and null authors are absent",
         ld(R"({"@type":"NewsArticle","sameAs":"s","author":" ","publisher":"p","datePublished":"d","dateModified":"d",)"
            R"("x":{"author":null}})"),
         {"ai_readiness.article_without_author"}},
        {"deeply nested author object",
         "<a rel=\"author\">Ann</a>" + ld(R"({"@type":"Report","sameAs":"s","publisher":"p","datePublished":"d",)"
                                          R"("dateModified":"d","a":{"b":{"c":{"author":{"name":"Ann"}}}}})"),
         {}},
    };
    for (const auto& c : cases) {
        const auto document = html::Document::parse("<html><body>" + c.body + "</body></html>");
        EXPECT_EQ(keys_of(entities::audit(document)), c.keys) << c.name;
    }
    // Index 1 is the author finding because no_same_as comes first. The message names BlogPosting
    // although WebPage leads the type array, so the article type is picked out of the list.
    const auto posting = html::Document::parse("<body>" + ld(R"({"@type":["WebPage","BlogPosting"]})") + "</body>");
    const auto findings = entities::audit(posting);
    EXPECT_EQ(findings[1].message,
              "This page declares BlogPosting but names no author, which assistants weigh when deciding whether to cite it");
}

}  // namespace
}  // namespace sitelens::ai_readiness
