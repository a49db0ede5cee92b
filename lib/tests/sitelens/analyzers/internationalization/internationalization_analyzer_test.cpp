// Internationalisation analyzer: small pages and the exact findings each must give and must not
// give.
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::internationalization {
namespace {

using Messages = std::vector<std::string>;

// Returns the texts of the findings that carry the given key, in the order the analyzer gave them.
// Findings under other keys are dropped, so a fixture may break several rules and still test one.
// An empty result means only that this key was not reported.
Messages messages(const std::string& html, const std::string& key) {
    InternationalizationAnalyzer analyzer;
    const auto document = html::Document::parse(html);
    // The page has an absolute address, yet the fixtures with href "/fr/" still expect a finding:
    // a relative hreflang link is judged as written, not after being resolved against this URL.
    const auto url = url::parse("https://i.test/");
    const auto findings = analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    Messages out;
    for (const auto& w : *findings)
        if (w.key == key) out.push_back(w.message);
    return out;
}

// A page that passes every check, with a head and body to vary.
std::string page(const std::string& head, const std::string& body = "", const std::string& lang = "en") {
    // The charset tag stands before the caller's head, so the missing and non-standard charset
    // findings stay away. Arguments are pasted in unescaped, which lets a case pass whole tags. A
    // lang attribute is written even for an empty value, so cases that need none, or another
    // charset, spell out their HTML in full.
    return "<html lang=\"" + lang + "\"><head><meta charset=\"UTF-8\">" + head + "</head><body>" + body +
           "</body></html>";
}

TEST(Internationalization, LanguageCodes) {
    // Besides a bare two-letter code, a region in capitals, a four-letter script, a numeric region
    // and a longer private-use tail must pass.
    for (const char* valid : {"en", "en-US", "zh-Hans", "es-419", "en-US-x-private"}) {
        EXPECT_TRUE(InternationalizationAnalyzer::is_valid_lang_code(valid)) << valid;
    }
    // Case matters in both parts: "EN" and "en-us" fail where "en" and "en-US" pass. Three
    // letters, a digit in the language, an underscore as separator and the empty string fail too.
    for (const char* invalid : {"EN", "en-us", "eng", "e1", "fr_FR", ""}) {
        EXPECT_FALSE(InternationalizationAnalyzer::is_valid_lang_code(invalid)) << invalid;
    }
    // The same rule seen through a whole page: the rejected code is quoted in the finding as it
    // was written.
    EXPECT_EQ(messages(page("", "", "fr_FR"), "i18n.invalid_lang_code"), Messages{"Invalid language code format: fr_FR"});
}

// Compares complete lists for one key per case, so an extra, missing or reordered finding fails.
// The cases expecting nothing pin down where a rule must stay silent.
TEST(Internationalization, FindingsByFixture) {
    struct Case {
        const char* name;
        std::string html;
        // The one key looked at; whatever else the page sets off is ignored.
        std::string key;
        Messages expected;
    };
    // Two different languages without x-default, which is enough to ask for one. A third link
    // added by a case silences the finding, and a page with a single hreflang value is not asked
    // at all.
    const std::string alternates = R"(<link rel="alternate" hreflang="en" href="https://i.test/en">)"
                                   R"(<link rel="alternate" hreflang="fr" href="https://i.test/fr">)";
    // Several rows fix behaviour that is easy to change by accident. The second "de" link has the
    // relative href "/x", but a duplicate is reported only as a duplicate. The charset is
    // lowercased in the message and keeps its semicolon: "UTF-8;" becomes "utf-8;". "[[" is listed
    // before "__" although "__" comes first in the text, and "__" is reported once for two uses.
    // "he-IL" counts as right-to-left, while "AR" and "arb" do not. A date alone needs no time
    // zone; an empty datetime is reported, a missing one is not.
    const std::vector<Case> cases{
        {"no lang", R"(<html><head><meta charset="utf-8"></head></html>)", "i18n.missing_lang",
         {"Missing language declaration (html lang attribute)"}},
        {"no lang with content-language",
         R"(<html><head><meta charset="utf-8"><meta http-equiv="content-language" content="en"></head></html>)",
         "i18n.mismatch_lang", {"Mismatch between html lang attribute and meta content-language"}},
        {"en vs en-US", page(R"(<meta http-equiv="content-language" content="en-US">)"), "i18n.mismatch_lang",
         {"Mismatch between html lang attribute and meta content-language"}},
        {"identical", page(R"(<meta http-equiv="content-language" content="en">)"), "i18n.mismatch_lang", {}},
        {"en and fr without x-default", page(alternates), "i18n.missing_x_default", {"Missing x-default hreflang"}},
        {"with x-default", page(alternates + R"(<link rel="alternate" hreflang="x-default" href="https://i.test/">)"),
         "i18n.missing_x_default", {}},
        {"a single value", page(R"(<link rel="alternate" hreflang="en" href="https://i.test/en">)"),
         "i18n.missing_x_default", {}},
        {"duplicate de", page(R"(<link rel="alternate" hreflang="de" href="https://i.test/de"><link rel="alternate" hreflang="de" href="/x">)"),
         "i18n.duplicate_hreflang", {"Duplicate hreflang found: de"}},
        {"duplicate's href not examined",
         page(R"(<link rel="alternate" hreflang="de" href="https://i.test/de"><link rel="alternate" hreflang="de" href="/x">)"),
         "i18n.invalid_url_hreflang", {}},
        {"relative href", page(R"(<link rel="alternate" hreflang="fr" href="/fr/">)"), "i18n.invalid_url_hreflang",
         {"Invalid URL in hreflang alternate: /fr/"}},
        {"quoted absolute href", page(R"(<link rel="alternate" hreflang="fr" href="&quot;https://i.test/fr&quot;">)"),
         "i18n.invalid_url_hreflang", {}},
        {"charset UTF-8", page(""), "i18n.non_standard_charset", {}},
        {"charset utf8", R"(<html lang="en"><head><meta charset="utf8"></head></html>)", "i18n.non_standard_charset",
         {"Non-standard character encoding: utf8"}},
        {"content charset with semicolon",
         R"(<html lang="en"><head><meta http-equiv="Content-Type" content="text/html; charset=UTF-8;"></head></html>)",
         "i18n.non_standard_charset", {"Non-standard character encoding: utf-8;"}},
        {"content-type without charset",
         R"(<html lang="en"><head><meta http-equiv="Content-Type" content="text/html"></head></html>)",
         "i18n.non_standard_charset", {}},
        {"no charset", R"(<html lang="en"><head></head></html>)", "i18n.missing_charset",
         {"Missing character encoding declaration"}},
        {"he-IL without rtl", page("", "", "he-IL"), "i18n.rtl_no_support", {"RTL languages detected but no RTL support found"}},
        {"ar with rtl", page("", R"(<p dir="rtl">x</p>)", "ar"), "i18n.rtl_no_support", {}},
        {"hreflang fa", page(R"(<link rel="alternate" hreflang="fa" href="https://i.test/fa">)"), "i18n.rtl_no_support",
         {"RTL languages detected but no RTL support found"}},
        {"AR and arb are not rtl", page(R"(<link rel="alternate" hreflang="arb" href="https://i.test/a">)", "", "AR"),
         "i18n.rtl_no_support", {}},
        {"two dates", page("", "<p>2024-01-05 and 2024-02-06</p>"), "i18n.multiple_date_formats",
         {"Multiple date formats detected: 2024-01-05, 2024-02-06"}},
        {"same date twice", page("", "<p>2024-01-05 and 2024-01-05</p>"), "i18n.multiple_date_formats", {}},
        {"version number counts", page("", "<p>v1.2.3 on 2024-01-05</p>"), "i18n.multiple_date_formats",
         {"Multiple date formats detected: 1.2.3, 2024-01-05"}},
        {"template literal in a script", page("", "<script>`${name}`</script>"), "i18n.untranslated_marker",
         {"Found potential untranslated content marker: ${"}},
        {"snake__case and [[", page("", "<p>snake__case [[x]] snake__again</p>"), "i18n.untranslated_marker",
         {"Found potential untranslated content marker: [[", "Found potential untranslated content marker: __"}},
        {"time zones", page("", R"(<time datetime="2024-05-01"></time><time datetime="10:00Z"></time><time datetime="10:00+02:00"></time><time datetime="10:00"></time><time datetime=""></time><time>x</time>)"),
         "i18n.missing_timezone",
         {"Time element missing timezone information: 10:00", "Time element missing timezone information: "}},
    };
    // The case name is attached to a failure, and EXPECT_EQ lets the remaining cases run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messages(c.html, c.key), c.expected);
    }
}

}  // namespace
}  // namespace sitelens::analyzers::internationalization
