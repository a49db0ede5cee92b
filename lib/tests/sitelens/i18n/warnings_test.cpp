/*
 * Pins how a warning key turns into a severity, a message and a help link. severity_for_key looks
 * at the key alone; the two builders combine its result with the catalogue's text and link, so the
 * message checks need the process-wide catalogue to be in English.
 */
#include "sitelens/i18n/warnings.h"

#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"

namespace sitelens::i18n {
namespace {

using page::output::Severity;

TEST(Warnings, SeverityComesFromOverridesThenPrefix) {
    struct Case {
        const char* key;
        Severity severity;
    };
    // The prefix is everything before the first dot, matched whole and with case: security is
    // critical, but securityx and SECURITY get the medium default. An override for the full key
    // beats the prefix, which makes security.missing_crossorigin high.
    const Case cases[] = {
        {"security.mixed_content", Severity::critical},
        {"security", Severity::critical},
        {"securityx.thing", Severity::medium},
        {"SECURITY.mixed_content", Severity::medium},
        {"security.missing_crossorigin", Severity::high},
        {"security.inline_script_no_nonce", Severity::low},
        {"meta.title_too_long", Severity::medium},
        {"meta.missing_title", Severity::high},
        {"http.client_error", Severity::high},
        {"http.redirect_chain", Severity::medium},
        {"js.eval_usage", Severity::low},
        {"css.important_usage", Severity::low},
        {"i18n.missing_lang", Severity::low},
        {"structured_data.invalid_json_ld", Severity::high},
        {"accessibility.whatever", Severity::medium},
        {"url.trailing_slash", Severity::medium},
        {"", Severity::medium},
    };
    for (const auto& c : cases) EXPECT_EQ(severity_for_key(c.key), c.severity) << c.key;
    EXPECT_EQ(severity_override_count(), 83u);
}

TEST(Warnings, BuildersFillAllFourFieldsFromTheKey) {
    const auto slash = create_simple_warning("url.trailing_slash");
    EXPECT_EQ(slash.message, t("url.trailing_slash"));
    EXPECT_EQ(slash.key, "url.trailing_slash");
    EXPECT_EQ(slash.link, std::string(QM_HELP_BASE_URL) + "/en/technical-seo/url-analyzer/trailing-slash-in-url");
    EXPECT_EQ(slash.severity, Severity::medium);

    const auto client = create_warning("http.client_error", {{"code", "404"}});
    EXPECT_EQ(client.message, "Page returned HTTP 404");
    EXPECT_FALSE(client.link);
    EXPECT_EQ(client.severity, Severity::high);

    // A key the catalogue lacks still gets a usable warning: the key itself as message, no link,
    // and high from the meta prefix.
    const auto unknown = create_simple_warning("meta.not_a_key");
    EXPECT_EQ(unknown.message, "meta.not_a_key");
    EXPECT_FALSE(unknown.link);
    EXPECT_EQ(unknown.severity, Severity::high);
}

}  // namespace
}  // namespace sitelens::i18n
