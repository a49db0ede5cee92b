// JavaScript analyzer: small pages, the exact findings each must give and must not give, the
// snippet and the stored record.
#include "sitelens/analyzers/javascript/javascript_analyzer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::javascript {
namespace {

using Keys = std::vector<std::string>;

// Keeps the analyzer beside its findings, because the stored record is asked from it after the
// analysis.
struct Run {
    JavaScriptAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // Keeps order and repeats. A finding without a key becomes an empty string, so it still
    // lengthens the list and fails the comparison instead of vanishing.
    Keys keys() const {
        Keys out;
        for (const auto& w : findings) out.push_back(w.key.value_or(""));
        return out;
    }
    // The key is optional; a finding without one equals no string and is left out.
    std::vector<std::string> messages(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& w : findings)
            if (w.key == key) out.push_back(w.message);
        return out;
    }
};

// Analyzes one page with a new analyzer, so nothing recorded for an earlier page carries over. The
// page address matters: script hosts are compared with it to tell which are third-party.
Run run(const std::string& head, const std::string& body, const std::string& page = "https://www.j.test/") {
    Run r;
    // The document and the URL end with this function while the analyzer is returned, so the
    // record read later must not refer into them.
    const auto document = html::Document::parse("<html><head>" + head + "</head><body>" + body + "</body></html>");
    const auto url = url::parse(page);
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

// Unlike a test of one key, this compares every key a page yields, in order and with repeats.
// Fixtures therefore add a preload link, async or crossorigin where needed to keep unrelated
// findings out.
TEST(JavaScript, FindingsByFixture) {
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::string page;
        Keys keys;
    };
    const std::string page = "https://www.j.test/";
    const std::vector<Case> cases{
        {"sync head script", R"(<script src="/a.js"></script>)", "", page,
         {"js.blocking_render", "js.missing_preload_hint", "js.sync_script_in_head"}},
        {"sync head script with a preload", R"(<link rel="preload" href="/a.js"><script src="/a.js"></script>)", "", page,
         {"js.blocking_render", "js.sync_script_in_head"}},
        {"same script in the body", "", R"(<script src="/a.js"></script>)", page, {"js.missing_preload_hint"}},
        {"async and defer", "", R"(<p><link rel="preload" href="/a.js"><script async defer type="module" src="/a.js"></script></p>)",
         page, {"js.redundant_attributes"}},
        {"module without async in the body", "", R"(<p><link rel="preload" href="/m.js"><script type="module" src="/m.js"></script></p>)",
         page, {"js.module_without_async"}},
        {"type in capitals", "", R"(<p><link rel="preload" href="/m.js"><script async type="TEXT/JAVASCRIPT" src="/m.js"></script></p>)",
         page, {"js.unknown_script_type"}},
        {"unnecessary type", "", R"(<p><link rel="preload" href="/m.js"><script async type="text/javascript" src="/m.js"></script></p>)",
         page, {"js.unnecessary_type"}},
        {"http CDN script",
         "", R"(<p><link rel="preload" href="http://code.jquery.com/j.js"><script async src="http://code.jquery.com/j.js"></script></p>)",
         page, {"js.insecure_http", "js.missing_integrity", "js.missing_crossorigin", "js.third_party_script_loaded"}},
        {"protocol-relative CDN script", "", R"(<p><link rel="preload" href="//unpkg.com/x.js"><script defer src="//unpkg.com/x.js"></script></p>)",
         page, {}},
        {"sub-domain is another domain",
         "", R"(<p><link rel="preload" href="https://cdn.j.test/x.js"><script src="https://cdn.j.test/x.js" crossorigin></script></p>)",
         page, {"js.third_party_script_blocking"}},
        {"IP page: named hosts are foreign",
         "", R"(<p><link rel="preload" href="https://www.j.test/x.js"><script defer src="https://www.j.test/x.js" crossorigin></script></p>)",
         "http://127.0.0.1/", {"js.third_party_script_loaded"}},
        {"5000 bytes", "", "<script>" + std::string(5000, 'x') + "</script>", page, {}},
        {"5001 bytes", "", "<script>" + std::string(5001, 'x') + "</script>", page, {"js.large_inline_script"}},
        {"console, document.write, eval",
         "", "<script>console.warn(1); document.write(2); eval (3)</script>", page,
         {"js.console_log", "js.document_write", "js.eval_usage", "js.deprecated_api"}},
        {"unescape( holds escape(", "", "<script>unescape(x)</script>", page, {"js.deprecated_api", "js.deprecated_api"}},
        {"handlers, unanchored", "", R"(<div onclick="a" data-onclick-handler="b" onmouseover="c"></div><p onmouseover="d"></p>)",
         page, {"js.inline_event_handler", "js.inline_event_handler", "js.inline_event_handler"}},
        {"nothing", "", "<p>text</p>", page, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison depends on order, so changing the sequence of the analyzer's checks fails
        // here even if the same findings remain.
        EXPECT_EQ(run(c.head, c.body, c.page).keys(), c.keys);
    }
}

TEST(JavaScript, TextsAndRecord) {
    // One call and two attributes give two findings each: "unescape(" matches both API names, and
    // "onclick" is found inside "data-onclick-handler".
    auto r = run("", "<script>unescape(x)</script><div onclick=\"a\" data-onclick-handler=\"b\"></div>");
    EXPECT_EQ(r.messages("js.deprecated_api"),
              (std::vector<std::string>{"Deprecated API escape( found. Use encodeURIComponent() instead",
                                        "Deprecated API unescape( found. Use decodeURIComponent() instead"}));
    EXPECT_EQ(r.messages("js.inline_event_handler"),
              (std::vector<std::string>{
                  "Inline event handler onclick found on div element. Consider using addEventListener",
                  "Inline event handler data-onclick-handler found on div element. Consider using addEventListener"}));

    // Two scripts share a host and a third is inline. Findings are given per script, so a.test is
    // named twice, while the record lists the domain once.
    r = run("", R"(<script async src="https://a.test/1.js"></script><script async src="https://a.test/2.js"></script><script>x</script>)");
    EXPECT_EQ(r.messages("js.third_party_script_loaded"),
              (std::vector<std::string>{"Third-party script from a.test loaded with async",
                                        "Third-party script from a.test loaded with async"}));
    const auto json = to_ordered_json(r.analyzer.get_analysis_result());
    EXPECT_EQ(json["third_party_domains"], nlohmann::ordered_json::array({"a.test"}));
    // Inline scripts are recorded too, so the count is three rather than two.
    EXPECT_EQ(json["scripts"].size(), 3u);
    // Comparing the dumped text fixes the order of the fields as well as their values. Attributes
    // the tag lacks must appear as null, not be left out.
    EXPECT_EQ(json["scripts"][0].dump(),
              R"({"url":"https://a.test/1.js","is_async":true,"is_defer":false,"integrity_hash":null,"crossorigin":null})");
    // The inline script has no address, which the record shows as null.
    EXPECT_EQ(json["scripts"][2]["url"], nullptr);

    r = run("", "<script>" + std::string(5001, 'x') + "</script>");
    EXPECT_EQ(r.messages("js.large_inline_script"), std::vector<std::string>{"Inline script exceeds recommended size: 5001 bytes"});

    // A page without scripts still gives both arrays, empty. Assigning r replaces the analyzer
    // too, so the earlier scripts are gone from the record.
    r = run("", "");
    EXPECT_EQ(to_ordered_json(r.analyzer.get_analysis_result()).dump(), R"({"scripts":[],"third_party_domains":[]})");
}

// The limit is 30 bytes of text, with the dots added on top. In the last check the two-byte
// character fills bytes 30 and 31 of 34, so a cut at 30 would leave half of it and break the
// UTF-8; 29 bytes remain.
TEST(JavaScript, Snippet) {
    // 31 bytes is the shortest text that gets cut.
    EXPECT_EQ(snippet_of(std::string(31, 'a')), std::string(30, 'a') + "...");
    // A line break becomes a space, and a text of ten bytes gets no dots.
    EXPECT_EQ(snippet_of("line1\nline"), "line1 line");
    // 29 ASCII bytes then a two-byte character: the cut moves back before it.
    EXPECT_EQ(snippet_of(std::string(29, 'a') + "\xC3\xA9" + "bbb"), std::string(29, 'a') + "...");
}

}  // namespace
}  // namespace sitelens::analyzers::javascript
