// Security analyzer: small pages and the exact findings each must give and must not give.
#include "sitelens/analyzers/security/security_analyzer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::security {
namespace {

using Keys = std::vector<std::string>;

// Feeds small HTML bodies to the security analyzer and compares what it reports. run() wraps a
// body into a page, parses it and analyses it with a fresh analyzer, then returns findings and
// analyzer together, because the analyzer also records forms and mixed-content URLs. The first
// test goes through a table of pages and compares only the warning keys; the second checks message
// texts, severities and those records.
struct Run {
    SecurityAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // A finding without a key becomes an empty string instead of being skipped, so it still makes
    // a comparison with the expected list fail.
    Keys keys() const {
        Keys out;
        for (const auto& w : findings) out.push_back(w.key.value_or(""));
        return out;
    }
};

// The page URL matters as much as the body, since several findings depend on its scheme. It
// defaults to https and must be a URL that parses, because the result is used directly.
Run run(const std::string& body, const std::string& page = "https://s.test/p") {
    Run r;
    const auto document = html::Document::parse("<html><head></head><body>" + body + "</body></html>");
    const auto url = url::parse(page);
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

TEST(Security, FindingsByFixture) {
    struct Case {
        const char* name;
        std::string body;
        std::string page;
        // The expected keys in the order of the findings, repeats included; an empty list means
        // that the page must give none.
        Keys keys;
    };
    // The two page URLs differ only in their scheme, so a pair of rows with the same body shows
    // what the scheme alone changes. An http script gives two findings on the https page and one
    // on the http page.
    const std::string https = "https://s.test/p";
    const std::string http = "http://s.test/p";
    // Many rows sit just beside a rule's edge. Names and values are compared with their case:
    // "csrf_token" satisfies the form check and "CSRF_TOKEN" does not, "Password" is not a
    // sensitive field, and autocomplete "OFF" does not count as off. A script with an empty src is
    // not inline, and an empty nonce is still a nonce.
    const std::vector<Case> cases{
        {"inline script with empty nonce", R"(<script nonce="">x()</script>)", https, {}},
        {"inline script with a hash prefix", "<script>sha384-abc</script>", https, {}},
        {"two inline scripts", "<script>a()</script><script type=\"application/ld+json\">{}</script>", https,
         {"security.inline_script_no_nonce", "security.inline_script_no_nonce"}},
        {"empty src is no inline script", R"(<script src=""></script>)", https, {}},
        {"POST form without csrf", R"(<form method="POST" action="/s"></form>)", https, {"security.form_missing_csrf"}},
        {"POST form with csrf", R"(<form method="post" action="/s"><div><input name="csrf_token"></div></form>)", https,
         {}},
        {"CSRF_TOKEN does not count", R"(<form method="post" action="/s"><input name="CSRF_TOKEN"></form>)", https,
         {"security.form_missing_csrf"}},
        {"password typed and off", R"(<form action="/s"><input name="password" type="password" autocomplete="off"></form>)",
         https, {}},
        {"password as text", R"(<form action="/s"><input name="password" type="text"></form>)", https,
         {"security.sensitive_field_autocomplete", "security.password_field_type"}},
        {"OFF in capitals", R"(<form action="/s"><input name="cvv" autocomplete="OFF"></form>)", https,
         {"security.sensitive_field_autocomplete"}},
        {"Password is not sensitive", R"(<form action="/s"><input name="Password"></form>)", https, {}},
        {"card_number with pattern", R"(<form action="/s"><input name="card_number" pattern="\d+"></form>)", https,
         {"security.sensitive_field_autocomplete"}},
        {"credit_card without pattern", R"(<form action="/s"><input name="credit_card" autocomplete="off"></form>)",
         https, {"security.credit_card_pattern"}},
        {"no action on an http page", "<form></form>", http, {"security.form_insecure_http"}},
        {"no action on an https page", "<form></form>", https, {}},
        {"absolute http action", R"(<form action="http://s.test/x"></form>)", https, {"security.form_insecure_http"}},
        {"http script on https page", R"(<script src="http://x.test/a.js"></script>)", https,
         {"security.resource_insecure_http", "security.mixed_content"}},
        {"http script on http page", R"(<script src="http://x.test/a.js"></script>)", http,
         {"security.resource_insecure_http"}},
        {"trusted CDN without integrity", R"(<script src="https://cdn.jsdelivr.net/npm/x.js"></script>)", https,
         {"security.cdn_missing_integrity"}},
        {"protocol-relative CDN is not compared", R"(<script src="//cdn.jsdelivr.net/npm/x.js"></script>)", https, {}},
        {"integrity without crossorigin, other host",
         R"(<link rel="stylesheet" integrity="sha384-x" href="https://other.test/a.css">)", https,
         {"security.missing_crossorigin"}},
        {"integrity without crossorigin, relative", R"(<link rel="stylesheet" integrity="sha384-x" href="/a.css">)", https,
         {}},
        {"same host over http counts as cross-origin",
         R"(<link rel="stylesheet" integrity="sha384-x" crossorigin href="http://s.test/b.css"><script integrity="x" src="http://s.test/a.js"></script>)",
         https,
         {"security.resource_insecure_http", "security.missing_crossorigin", "security.resource_insecure_http",
          "security.mixed_content", "security.mixed_content"}},
        {"canonical link over http", R"(<link rel="canonical" href="http://s.test/p">)", https, {"security.mixed_content"}},
        {"nothing at all", "<p>plain</p>", https, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors checks order and number as well: two inline scripts must give
        // the same key twice, and an extra finding fails the row.
        EXPECT_EQ(run(c.body, c.page).keys(), c.keys);
    }
}

TEST(Security, TextsAndRecords) {
    // The parser decodes the entities, so the href value really begins and ends with a quotation
    // mark. The message expected below shows the address without them.
    auto r = run(R"(<link rel="stylesheet" integrity="sha384-x" href="&quot;https://other.test/a.css&quot;">)"
                 R"(<img src="http://s.test/i.png">)");
    // Fatal, because the lines below index both findings.
    ASSERT_EQ(r.findings.size(), 2u);
    EXPECT_EQ(r.findings[0].message,
              "Cross-origin resource has an integrity hash but no crossorigin attribute, so the browser blocks it: "
              "https://other.test/a.css");
    EXPECT_EQ(r.findings[0].severity, page::output::Severity::high);
    // An image over http gives the mixed-content finding alone, unlike a script, which is also
    // reported as an insecure resource.
    EXPECT_EQ(r.findings[1].message, "Mixed content detected: image loaded over HTTP on HTTPS page");
    EXPECT_EQ(r.findings[1].severity, page::output::Severity::critical);
    // The record keeps the image's full URL, which the message leaves out.
    EXPECT_EQ(r.analyzer.mixed_content, std::vector<std::string>{"http://s.test/i.png"});

    // Replaces findings and analyzer together, so nothing from the first page remains. Neither
    // form has an action, which on an https page is no finding.
    r = run(R"(<form id="f" method="post"><input name="password"><input name="token" autocomplete="off"></form><form></form>)");
    ASSERT_EQ(r.analyzer.forms.size(), 2u);
    EXPECT_EQ(r.analyzer.forms[0].id, "f");
    // A field is recorded as sensitive whatever its autocomplete says: "token" is listed although
    // it is switched off.
    EXPECT_EQ(r.analyzer.forms[0].sensitive_fields, (std::vector<std::string>{"password", "token"}));
    // A form without an id is recorded as "unknown", and one without a method as "get".
    EXPECT_EQ(r.analyzer.forms[1].id, "unknown");
    EXPECT_EQ(r.analyzer.forms[1].method, "get");
    // The field called "token" does not pass for a CSRF token, so the POST form is still reported,
    // and that finding comes first.
    EXPECT_EQ(r.findings[0].message, "Form is missing a CSRF token. This can lead to Cross-Site Request Forgery attacks.");
}

}  // namespace
}  // namespace sitelens::analyzers::security
