// JavaScript checks in their fixed step order: external scripts, inline scripts, inline event
// handlers, scripts from other domains.
#include "sitelens/analyzers/javascript/javascript_analyzer.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::javascript {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using i18n::create_warning;

// The security analyzer's trusted hosts, then a package CDN, the jQuery CDN, the Bootstrap CDN,
// the AMP CDN and an analytics beacon host.
constexpr std::array<std::string_view, 5> MORE_CDN_DOMAINS{"esm.sh", "code.jquery.com", "stackpath.bootstrapcdn.com",
                                                           "cdn.ampproject.org", "static.cloudflareinsights.com"};

// Matched as prefixes of what follows "on" in an attribute name, so "load" also accepts
// "onloadstart".
constexpr std::array<std::string_view, 8> HANDLER_EVENTS{"click", "load",  "submit",    "change",
                                                         "keyup", "keydown", "mouseover", "mouseout"};

// One function to flag in inline scripts. The pattern is searched as plain text, not as a regex,
// so "(" and "." stand for themselves.
struct Deprecated {
    std::string_view pattern;
    std::string_view suggestion;
};
constexpr std::array<Deprecated, 5> DEPRECATED_APIS{{
    {"document.write", "Use DOM manipulation methods instead"},
    {"escape(", "Use encodeURIComponent() instead"},
    {"unescape(", "Use decodeURIComponent() instead"},
    {"onload=", "Use addEventListener('load') instead"},
    {"onclick=", "Use addEventListener('click') instead"},
}};

const utils::Regex& console_log_regex() {
    static const auto regex = audit_common::must_compile(R"(console\.(log|debug|info|warn|error))");
    return regex;
}
// Allows white space before the parenthesis, so "eval (x)" matches as well as "eval(x)".
const utils::Regex& eval_regex() {
    static const auto regex = audit_common::must_compile(R"(eval\s*\()");
    return regex;
}

// "on(click|load|...)" anywhere in the name, searched as strings.
bool is_handler_name(std::string_view name) {
    // Each "on" in the name gets a try, because the first may belong to another word: in
    // "data-icon-onclick" the "on" of "icon" is followed by "-onclick" and fails, the next by
    // "click" and succeeds.
    for (auto at = name.find("on"); at != std::string_view::npos; at = name.find("on", at + 1)) {
        const auto rest = name.substr(at + 2);
        for (const auto event : HANDLER_EVENTS)
            if (audit_common::starts_with(rest, event)) return true;
    }
    return false;
}

// The domain of an absolute URL: present only for a name host.
struct ParsedDomain {
    // Tells a URL that does not parse (false, no domain) from one that parses but has no name
    // host, such as an IP address (true, no domain). The cross-domain checks in analyze depend on
    // that difference.
    bool parsed = false;
    std::optional<std::string> domain;
};
ParsedDomain domain_of(std::string_view text) {
    const auto parsed = url::parse(text);
    if (!parsed) return {};
    ParsedDomain out{true, std::nullopt};
    if (const auto domain = parsed->domain()) out.domain = std::string(*domain);
    return out;
}

// Keeps an absent attribute apart from an empty one: a bare crossorigin yields an engaged "",
// which counts as set in the checks and is written as "" rather than null.
std::optional<std::string> optional_attr(const html::Element& element, std::string_view name) {
    if (const auto value = element.attr(name)) return std::string(*value);
    return std::nullopt;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    // Both branches are spelled out as JSON values because the conditional operator needs a common
    // type.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

bool is_cdn_domain(std::string_view host) {
    if (security::is_trusted_domain(host)) return true;
    // Whole-host comparison: "code.jquery.com" is in this list, "jquery.com" is not.
    for (const auto domain : MORE_CDN_DOMAINS)
        if (domain == host) return true;
    return false;
}

std::string snippet_of(std::string_view content) {
    // Content of exactly 30 bytes is kept whole. If byte 30 would split a character, the cut falls
    // earlier, so the result is at most 33 bytes with the dots.
    std::string out = content.size() <= 30 ? std::string(content) : std::string(utf8::truncate(content, 30)) + "...";
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out;
}

// Keys are written in the order they are assigned here, so reordering the assignments changes the
// stored output.
nlohmann::ordered_json to_ordered_json(const JavaScriptAnalysisResult& result) {
    auto scripts = nlohmann::ordered_json::array();
    for (const auto& script : result.scripts) {
        nlohmann::ordered_json entry;
        entry["url"] = or_null(script.url);
        entry["is_async"] = script.is_async;
        entry["is_defer"] = script.is_defer;
        entry["integrity_hash"] = or_null(script.integrity_hash);
        entry["crossorigin"] = or_null(script.crossorigin);
        scripts.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["scripts"] = std::move(scripts);
    out["third_party_domains"] = result.third_party_domains;
    return out;
}

std::string JavaScriptAnalyzer::clean_url(std::string_view url) { return mobile::MobileAnalyzer::clean_url(url); }

// Returns copies, so the result stays as it is when the analyzer runs again.
JavaScriptAnalysisResult JavaScriptAnalyzer::get_analysis_result() const {
    return JavaScriptAnalysisResult{scripts, third_party_domains};
}

Result<std::vector<WarningOutput>> JavaScriptAnalyzer::analyze(const html::Document& document,
                                                               const url::Url& page_url) {
    static const auto EXTERNAL = html::Selector::must_parse("script[src]");
    static const auto INLINE = html::Selector::must_parse("script:not([src])");
    static const auto HANDLERS = html::Selector::must_parse("[onclick], [onload], [onsubmit], [onchange]");
    // A base_url set beforehand wins over the page's URL, and once set it stays for later calls.
    if (!base_url) base_url = page_url.href();
    const auto page_domain = domain_of(*base_url);
    std::vector<WarningOutput> findings;
    // A finding the page's bound leaves out is not made.
    const auto add = [&](std::string_view key, const i18n::Params& params) {
        // Only findings are bounded: scripts and third_party_domains still fill up after
        // create_warning starts returning nothing.
        if (auto finding = create_warning(findings_cap, key, params)) findings.push_back(std::move(*finding));
    };

    const auto external = document.select(EXTERNAL);
    for (const auto& element : external) {
        // The src is cleaned before any check, so findings, domain lookups and the stored record
        // all use the same text.
        ScriptInfo info{clean_url(attr_or_empty(element, "src")), element.has_attr("async"), element.has_attr("defer"),
                        optional_attr(element, "integrity"), optional_attr(element, "crossorigin")};
        // Refers into info, so info may be moved into scripts only after the last use of url.
        const auto& url = *info.url;
        const i18n::Params url_param{{"url", url}};
        const auto parent = element.parent_element();
        // Counts only a script that is a direct child of head and has neither async nor defer. It
        // drives two findings, kept apart below so that their order stays fixed.
        const bool sync_in_head = !info.is_async && !info.is_defer && parent && parent->local_name() == "head";
        if (sync_in_head) add("js.blocking_render", url_param);
        if (info.is_async && info.is_defer) add("js.redundant_attributes", url_param);
        // A script without a type attribute gets no finding here, and one with it gets at most
        // one.
        if (const auto type = element.attr("type")) {
            if (*type == "module") {
                if (!info.is_async) add("js.module_without_async", url_param);
            } else if (*type == "text/javascript" || *type == "application/javascript") {
                add("js.unnecessary_type", url_param);
            } else {
                add("js.unknown_script_type", {{"type", std::string(*type)}});
            }
        }
        // For a script directly in head or body the grandparent is the html element, so the search
        // for a preload covers both.
        if (const auto grandparent = parent ? parent->parent_element() : std::nullopt) {
            if (!audit_common::has_preload_inside(*grandparent, url))
                add("js.missing_preload_hint", url_param);
        }
        if (sync_in_head) add("js.sync_script_in_head", url_param);
        // The colon keeps "https:" URLs from matching.
        if (audit_common::starts_with(url, "http:")) add("js.insecure_http", url_param);
        const auto script_domain = domain_of(url);
        if (script_domain.domain && is_cdn_domain(*script_domain.domain) && !info.integrity_hash)
            add("js.missing_integrity", url_param);
        // Domains must match exactly: on a page at example.com, a script from cdn.example.com
        // counts as foreign. A relative src does not parse on its own and is passed over.
        if (script_domain.parsed && page_domain.parsed && script_domain.domain != page_domain.domain &&
            !info.crossorigin)
            add("js.missing_crossorigin", url_param);
        scripts.push_back(std::move(info));
    }

    for (const auto& element : document.select(INLINE)) {
        const auto content = audit_common::raw_text(element);
        const auto snippet = snippet_of(content);
        // Sizes are in bytes and the limit itself is allowed: by default 5000 passes and 5001 is
        // reported.
        if (content.size() > max_inline_script_size) {
            add("js.large_inline_script", {{"size", std::to_string(content.size())}, {"snippet", snippet}});
        }
        if (console_log_regex().is_match(content))
            add("js.console_log", {{"snippet", snippet}});
        if (contains(content, "document.write"))
            add("js.document_write", {{"snippet", snippet}});
        if (eval_regex().is_match(content)) add("js.eval_usage", {{"snippet", snippet}});
        if (check_deprecated_apis) {
            // At most one finding per table entry and script, in table order. With this check on,
            // document.write is reported here in addition to its own finding above.
            for (const auto& api : DEPRECATED_APIS) {
                if (contains(content, api.pattern)) {
                    add("js.deprecated_api",
                        {{"api", std::string(api.pattern)}, {"suggestion", std::string(api.suggestion)}});
                }
            }
        }
        // An inline script leaves an empty record, written with a null url, so these entries
        // follow all external ones of the same call.
        scripts.push_back(ScriptInfo{});
    }

    for (const auto& element : document.select(HANDLERS)) {
        // Each matching attribute makes its own finding, so an element with onclick and onload
        // gives two.
        for (const auto& attribute : element.attributes()) {
            if (!is_handler_name(attribute.name)) continue;
            add("js.inline_event_handler",
                {{"handler", std::string(attribute.name)}, {"element", std::string(element.local_name())}});
        }
    }

    // A second pass over the external scripts, since these findings must come after those on
    // inline scripts and handlers.
    for (const auto& element : external) {
        const auto script_domain = domain_of(clean_url(attr_or_empty(element, "src")));
        if (!script_domain.domain || !page_domain.parsed || page_domain.domain == script_domain.domain) continue;
        const auto& domain = *script_domain.domain;
        // Recorded before the switch is tested, so the result lists the domain even when reporting
        // is off. Two scripts from one domain give one entry but two findings.
        third_party_domains.insert(domain);
        if (!report_third_party_scripts) continue;
        if (element.has_attr("async") || element.has_attr("defer")) {
            // With both attributes present, the timing is given as "async".
            add("js.third_party_script_loaded",
                {{"domain", domain}, {"timing", element.has_attr("async") ? "async" : "defer"}});
        } else {
            add("js.third_party_script_blocking", {{"domain", domain}});
        }
    }
    return findings;
}

}  // namespace sitelens::analyzers::javascript
