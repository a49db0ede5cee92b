// Accessibility analyzer: small pages, the violations each must give and must not give, the score
// and the stored record.
#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::accessibility {
namespace {

struct Run {
    AccessibilityAnalyzer analyzer;
    std::vector<WarningOutput> findings;
};

Run run(const std::string& body, const std::string& html_attributes = R"( lang="en")") {
    Run r;
    const auto document =
        html::Document::parse("<html" + html_attributes + "><head></head><body>" + body + "</body></html>");
    const auto url = url::parse("https://a.test/");
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

std::vector<std::string> keys_of(const Run& r) {
    std::vector<std::string> out;
    for (const auto& v : r.analyzer.violations) out.push_back(v.key);
    return out;
}

TEST(Accessibility, ViolationsByFixture) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string body;
        Keys keys;
    };
    const std::vector<Case> cases{
        {"image without alt", R"(<img src="a.png">)", {"acc.missing_alt_text"}},
        {"image with empty alt", R"(<img src="a.png" alt="">)", {}},
        {"white-space link", "<a href=\"/x\"> \xC2\xA0\n</a>", {"acc.empty_link"}},
        {"link with an empty-alt image", R"(<a href="/x"><img src="a.png" alt=""></a>)", {}},
        {"link with an empty aria-label", R"(<a href="/x" aria-label=""></a>)", {}},
        {"button text in a span", "<button><span>Go</span></button>", {}},
        {"empty button", "<button></button>", {"acc.empty_button"}},
        {"input type=button not examined as button", R"(<input type="button">)", {}},
        {"input labelled by for anywhere", R"(<input id="q"><p><label for="q">Q</label></p>)", {}},
        {"wrapped input without for", R"(<label>Q <input type="text"></label>)", {"acc.missing_form_label"}},
        {"checkbox examined", R"(<input type="checkbox">)", {"acc.missing_form_label"}},
        {"hidden, submit, image not examined",
         R"(<input type="hidden"><input type="submit"><input type="image"><input aria-labelledby="x">)", {}},
        {"id with quotes and brackets", R"(<input id="a'] [b"><label for="a'] [b">L</label><input id="c']">)",
         {"acc.missing_form_label"}},
        {"h1 then h3", "<h1>a</h1><h3>b</h3>", {"acc.heading_hierarchy"}},
        {"starts with h3", "<h3>a</h3><h4>b</h4>", {}},
        {"h2 h4 h3", "<h2>a</h2><h4>b</h4><h3>c</h3>", {"acc.heading_hierarchy"}},
        {"h4 then h2", "<h4>a</h4><h2>b</h2>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(run(c.body)), c.keys);
    }
}

TEST(Accessibility, MessagesElementsAndScore) {
    auto r = run(R"(<img src="a.png" class="x">)");
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0], (WarningOutput{"Image missing alt text", "acc.missing_alt_text", std::nullopt,
                                            page::output::Severity::medium}));
    EXPECT_EQ(r.analyzer.violations[0].element, R"(<img src="a.png" class="x">)");
    EXPECT_EQ(r.analyzer.violations[0].guideline, "WCAG 1.1.1");
    EXPECT_EQ(AccessibilityAnalysisResult::from_violations(r.analyzer.violations).score, 95.0);

    r = run("<h1>a</h1><h3 id=\"t\">b</h3>");
    EXPECT_EQ(r.findings[0].message, "Skipped heading level: h1 to h3");
    EXPECT_EQ(r.analyzer.violations[0].element, R"(<h3 id="t">b</h3>)");

    r = run("", R"( class="no-lang")");
    ASSERT_EQ(r.analyzer.violations.size(), 1u);
    EXPECT_EQ(r.analyzer.violations[0].element, "<html>");
    EXPECT_EQ(r.findings[0].message, "html element missing lang attribute");

    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "<img>";
    r = run(ten);
    EXPECT_EQ(r.findings.size(), 10u);
    EXPECT_EQ(AccessibilityAnalysisResult::from_violations(r.analyzer.violations).score, 50.0);
    r = run(ten + ten + ten);
    EXPECT_EQ(AccessibilityAnalysisResult::from_violations(r.analyzer.violations).score, 0.0);

    r = run("<p>fine</p>");
    const auto json = to_ordered_json(AccessibilityAnalysisResult::from_violations(r.analyzer.violations));
    EXPECT_EQ(json.dump(), R"({"violations":[],"score":100.0})");
    r = run("<img>");
    EXPECT_EQ(to_ordered_json(AccessibilityAnalysisResult::from_violations(r.analyzer.violations)).dump(),
              R"({"violations":[{"key":"acc.missing_alt_text","guideline":"WCAG 1.1.1","link":null,"element":"<img>",)"
              R"("location":null,"message":"Image missing alt text"}],"score":95.0})");
}

}  // namespace
}  // namespace sitelens::analyzers::accessibility
