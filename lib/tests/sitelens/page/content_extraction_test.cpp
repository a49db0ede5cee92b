/*
 * Checks which text of a parsed page is taken for an embedding. Include selectors choose the
 * elements to read, exclude selectors drop whole subtrees, and the remaining pieces are joined
 * with single spaces. The word counter takes the same document and selectors and must agree with
 * counting the extracted text, so a change to one function has to be matched in the other. An
 * invalid selector makes either of them return an error that names it.
 */
#include "sitelens/page/content_extraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sitelens/utils/word_count.h"

namespace sitelens::utils::content_extraction {
namespace {

std::string extract(const char* html, const std::optional<std::vector<std::string>>& include = std::nullopt,
                    const std::optional<std::vector<std::string>>& exclude = std::nullopt) {
    const auto doc = html::Document::parse(html);
    const auto text = extract_text_for_embedding(doc, include, exclude);
    // An error becomes ordinary text with a prefix, so a test can compare it like a result, and an
    // unexpected one shows up in the failure output.
    return text ? *text : "ERROR: " + text.error();
}

TEST(ContentExtraction, TextOfTheBodyWithSpacesBetweenNodes) {
    // The markup has no space between the nodes here, so the extraction has to add one, even
    // between inline elements.
    EXPECT_EQ(extract("<body>a<span>b</span></body>"), "a b");
    EXPECT_EQ(extract("<body><b>a</b><i>b</i></body>"), "a b");
    EXPECT_EQ(extract("<body><p>one\ntwo</p>\n\n<p>  three  </p></body>"), "one two three");
    EXPECT_EQ(extract(""), "");
}

TEST(ContentExtraction, ExclusionsSkipWholeSubtrees) {
    const char* page =
        "<body><nav>menu</nav><main>Story <script>var x</script><div class='ads'>buy</div>text</main>"
        "<footer>foot</footer><div id='comments'>c</div></body>";
    EXPECT_EQ(extract(page, std::nullopt, default_exclude_selectors()), "Story text");
    // Text follows the order of the include list, not of the page: nav stands first in the markup
    // but comes last here. The given exclusions replace the default ones, which is why "buy" is
    // back.
    EXPECT_EQ(extract(page, std::vector<std::string>{"main", "nav"}, std::vector<std::string>{"script"}),
              "Story buy text menu");
    // An empty include list selects nothing, unlike a missing one, which reads the whole body.
    EXPECT_EQ(extract(page, std::vector<std::string>{}), "");
}

// Exclusion rules come from the crawl's settings and may hold combinators; on a deeply nested or
// very wide page each is decided once per element (bench/html_bench.cpp measures the time).
TEST(ContentExtraction, ExclusionsWithCombinatorsOnHostileShapes) {
    std::string deep = "<body>";
    // The divs are never closed, so each one nests inside the one before it and the number in its
    // text is its depth, counted from 0.
    for (int i = 0; i < 3000; ++i) deep += "<div>" + std::to_string(i) + " ";
    // The text of the first three divs survives; from the fourth level down everything is cut.
    EXPECT_EQ(extract(deep.c_str(), std::nullopt, std::vector<std::string>{"div div div > div"}), "0 1 2");
    // A rule that matches nothing is still asked about every one of the 3,000 levels.
    const auto all = extract(deep.c_str());
    // The deepest text is present, so the parser kept all the levels and the checks on this page
    // really run at full depth.
    EXPECT_EQ(all.substr(all.size() - 9), "2998 2999");
    EXPECT_EQ(extract(deep.c_str(), std::nullopt, std::vector<std::string>{"span div", "p ~ div"}), all);
    // The include rule picks only the second div. The exclusion first matches at the third,
    // counting the outermost div as an ancestor although it lies outside the included element, so
    // just the text "1" is left.
    EXPECT_EQ(extract(deep.c_str(), std::vector<std::string>{"body > div > div"}, std::vector<std::string>{"div div div"}),
              "1");

    std::string wide = "<body><h1>t</h1>";
    for (int i = 0; i < 5000; ++i) wide += "<p>" + std::to_string(i) + "</p>";
    wide += "<h2>u</h2><p>last</p>";
    // The first rule cuts a paragraph that directly follows another one after the h1. Paragraph 0
    // follows the h1 itself and stays, while 1 to 4999 go. The last paragraph follows the h2, so
    // only the second rule removes it.
    const auto kept = extract(wide.c_str(), std::nullopt, std::vector<std::string>{"h1 ~ p:not(.x) + p", "h2 ~ *"});
    EXPECT_EQ(kept, "t 0 u");
}

// The word count without the text is the count of the text, whatever stands at the edges of nodes.
TEST(ContentExtraction, WordCountWithoutTheTextIsTheCountOfTheText) {
    std::string docs;
    {
        std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/html/python_docs_csv.html", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        docs = bytes.str();
    }
    // Without this check an unreadable file would become an empty page, on which both counts agree
    // trivially.
    ASSERT_FALSE(docs.empty());
    using Selectors = std::optional<std::vector<std::string>>;
    // The short cases aim at places where counting node by node could differ from counting the
    // joined text: node edges inside a word, a no-break space, an invalid byte, an included
    // element inside another included one, and an empty page.
    const struct {
        std::string html;
        Selectors include;
        Selectors exclude;
    } cases[] = {
        {docs, std::nullopt, default_exclude_selectors()},
        {docs, std::vector<std::string>{"dl", "dd", "p"}, std::vector<std::string>{"code"}},
        {"<body>caf<b>\u00e9</b> x<i>y</i>\u00a0z<p>a\nb</p>1<s>a</s>2 \xff<u>q</u></body>", std::nullopt, std::nullopt},
        {"<body><main>one <div>two</div> three</main></body>", std::vector<std::string>{"main", "div"}, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto doc = html::Document::parse(c.html);
        const auto text = extract_text_for_embedding(doc, c.include, c.exclude);
        const auto words = count_words_for_embedding(doc, c.include, c.exclude);
        ASSERT_TRUE(text && words);
        EXPECT_EQ(*words, count_words(*text)) << *text;
    }
    const auto doc = html::Document::parse("<body>x</body>");
    const auto refused = count_words_for_embedding(doc, std::vector<std::string>{"p[["}, std::nullopt);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(refused.error().rfind("Invalid selector 'p[[': ", 0), 0u);
}

TEST(ContentExtraction, InvalidSelectorNamesItself) {
    // A valid selector stands before the bad one, so the message must name the one that failed and
    // not simply the first in the list.
    const auto text = extract("<body>x</body>", std::vector<std::string>{"main", "p[["});
    EXPECT_EQ(text.rfind("ERROR: Invalid selector 'p[[': ", 0), 0u) << text;
}

}  // namespace
}  // namespace sitelens::utils::content_extraction
