/*
 * Turns a message key into a finding: the catalogue gives the text and help link, and the severity
 * comes from a fixed table of keys or, failing that, from the part of the key before its first
 * dot. The variants without a cap build the finding at once; those with one make the text first,
 * let the cap judge it, and look up link and severity for admitted findings alone. The severity
 * table is built on first use and shared by all threads after that.
 */
#include "sitelens/i18n/warnings.h"

#include <string>
#include <unordered_map>

#include "sitelens/i18n/i18n.h"

namespace sitelens::i18n {
namespace {

using page::output::Severity;
using page::output::WarningOutput;

// The map holds views of string literals, which live as long as the program; a key built at run
// time would dangle here.
const std::unordered_map<std::string_view, Severity>& severity_overrides() {
    static const std::unordered_map<std::string_view, Severity> SEVERITY_OVERRIDES = [] {
        std::unordered_map<std::string_view, Severity> m;
        // emplace keeps the entry already there, so a key listed in two groups would get the
        // severity of the earlier one, and the groups run from high to low.
        for (const char* key : {"http.client_error", "http.server_error", "security.missing_crossorigin"})
            m.emplace(key, Severity::high);
        for (const char* key :
             {"ai_readiness.article_without_date", "ai_readiness.llms_txt_empty", "ai_readiness.llms_txt_no_links",
              "ai_readiness.llms_txt_no_title", "ai_readiness.user_action_bot_blocked",
              "field_vitals.cls_needs_improvement", "field_vitals.inp_needs_improvement",
              "field_vitals.lcp_needs_improvement", "http.redirect_chain", "link.generic_anchor",
              "meta.canonical_has_fragment", "meta.canonical_has_query", "meta.description_too_long",
              "meta.description_too_short", "meta.duplicate_description", "meta.duplicate_title",
              "meta.schema_missing_property", "meta.title_too_long", "web_vitals.found_blocking_resources",
              "web_vitals.found_blocking_scripts", "web_vitals.large_dom_size",
              "web_vitals.script_missing_async_defer"})
            m.emplace(key, Severity::medium);
        for (const char* key :
             {"ai_readiness.article_without_modified_date", "ai_readiness.author_not_visible",
              "ai_readiness.llms_txt_missing", "ai_readiness.llms_txt_no_summary",
              "ai_readiness.llms_txt_unresolvable_links", "ai_readiness.no_question_headings",
              "ai_readiness.no_same_as", "ai_readiness.training_bot_blocked", "content.long_paragraph",
              "content.low_density", "content.low_readability", "content.multiple_h1", "content.short_sentence",
              "content.too_short", "link.inconsistent_anchor", "link.to_redirect", "meta.content_too_short",
              "meta.no_opengraph", "meta.no_twitter_card", "meta.og_missing_property",
              "meta.robots_nofollow_suggestion", "meta.schema_using_microdata", "meta.twitter_missing_field",
              "meta.viewport_missing_scale", "mobile.blocking_resources", "mobile.lazy_loading",
              "mobile.media_query_device_width", "mobile.media_query_missing", "mobile.media_query_non_standard",
              "mobile.no_resource_hints", "mobile.no_service_worker", "mobile.resource_no_lazy",
              "mobile.touch_target_size", "mobile.touch_target_spacing", "perf.critical_css_preload",
              "perf.critical_path", "perf.image_not_optimized", "perf.lazy_load_image",
              "perf.missing_cache_busting", "perf.missing_preconnect", "perf.missing_preload",
              "perf.responsive_image", "perf.stylesheet_media", "security.inline_script_no_nonce",
              "structured_data.missing_recommended_property", "web_vitals.found_third_party_scripts",
              "web_vitals.heavy_computation", "web_vitals.image_missing_lazy_loading",
              "web_vitals.image_missing_srcset", "web_vitals.image_modern_format",
              "web_vitals.lcp_image_missing_loading", "web_vitals.lcp_image_missing_srcset",
              "web_vitals.lcp_missing_preload", "web_vitals.missing_preconnect", "web_vitals.no_critical_css",
              "web_vitals.potential_long_task", "web_vitals.stylesheet_missing_media",
              "web_vitals.stylesheet_not_minified"})
            m.emplace(key, Severity::low);
        return m;
    }();
    return SEVERITY_OVERRIDES;
}

WarningOutput build(std::string_view key, std::string message) {
    WarningOutput w;
    w.message = std::move(message);
    w.key = std::string(key);
    // A key without a help link gives no value, and the finding is then built without one.
    w.link = help_link(key);
    w.severity = severity_for_key(key);
    return w;
}

}  // namespace

std::size_t severity_override_count() { return severity_overrides().size(); }

// An exact match beats the prefix: "security.missing_crossorigin" is high by the table, while a
// "security" key missing there is critical. Likewise "meta.title_too_long" is medium, though
// "meta" keys default to high.
Severity severity_for_key(std::string_view key) {
    const auto& overrides = severity_overrides();
    if (const auto hit = overrides.find(key); hit != overrides.end()) return hit->second;
    // Without a dot, find returns npos and substr takes the whole key, so "security" alone counts
    // as that prefix.
    const std::string_view prefix = key.substr(0, key.find('.'));
    if (prefix == "security") return Severity::critical;
    if (prefix == "meta" || prefix == "link" || prefix == "web_vitals" || prefix == "ai_readiness" ||
        prefix == "field_vitals" || prefix == "structured_data")
        return Severity::high;
    if (prefix == "js" || prefix == "css" || prefix == "i18n") return Severity::low;
    // Other prefixes land here, such as an "http" key that the table lacks.
    return Severity::medium;
}

WarningOutput create_warning(std::string_view key, const Params& params) { return build(key, tf(key, params)); }

WarningOutput create_simple_warning(std::string_view key) { return build(key, t(key)); }

// Past the bound most texts are made only to be left out: they are written into one buffer per
// thread, and copied out only for a finding that is kept.
std::optional<WarningOutput> create_warning(page::output::FindingCap& cap, std::string_view key, const Params& params) {
    thread_local std::string text;
    tf_into(text, key, params);
    // admit sees the finished text with its parameters filled in, so it has to run after tf_into;
    // running it before build spares the link and severity lookups for a finding left out.
    if (!cap.admit(key, text)) return std::nullopt;
    // build takes the message by value, so the text is copied here and the buffer keeps its room
    // for the thread's next finding; moving it would give that room away.
    return build(key, text);
}

std::optional<WarningOutput> create_simple_warning(page::output::FindingCap& cap, std::string_view key) {
    thread_local std::string text;
    t_into(text, key);
    if (!cap.admit(key, text)) return std::nullopt;
    return build(key, text);
}

}  // namespace sitelens::i18n
