#include "sitelens/page/content_extraction.h"

#include <gtest/gtest.h>

namespace sitelens::utils::content_extraction {
namespace {

std::string extract(const char* html, const std::optional<std::vector<std::string>>& include = std::nullopt,
                    const std::optional<std::vector<std::string>>& exclude = std::nullopt) {
    const auto doc = html::Document::parse(html);
    const auto text = extract_text_for_embedding(doc, include, exclude);
    return text ? *text : "ERROR: " + text.error();
}

TEST(ContentExtraction, TextOfTheBodyWithSpacesBetweenNodes) {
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
    EXPECT_EQ(extract(page, std::vector<std::string>{"main", "nav"}, std::vector<std::string>{"script"}),
              "Story buy text menu");
    EXPECT_EQ(extract(page, std::vector<std::string>{}), "");
}

TEST(ContentExtraction, InvalidSelectorNamesItself) {
    const auto text = extract("<body>x</body>", std::vector<std::string>{"main", "p[["});
    EXPECT_EQ(text.rfind("ERROR: Invalid selector 'p[[': ", 0), 0u) << text;
}

}  // namespace
}  // namespace sitelens::utils::content_extraction
