// Performance checks in their fixed step order: the resource pass, the critical path, resource
// hints, caching and formats.
#include "sitelens/analyzers/performance/performance_analyzer.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/url_path.h"

namespace sitelens::analyzers::performance {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using i18n::create_warning;
using mobile::MobileAnalyzer;

// Looked for anywhere in the cleaned URL, so "/js/jquery.min.js" and "/jquery-plugins/menu.js"
// both make a record critical. A critical record is held to the extra preload and size rules
// further down.
constexpr std::array<std::string_view, 5> CRITICAL_PATTERNS{"fontawesome", "bootstrap", "jquery", "polyfill",
                                                            "modernizr"};

// The caller reports only sizes strictly above the limit: a script of 250000 passes, one of 250001
// does not. The four types that analyze_resources assigns all have an entry; any other type gets
// 0, so every known size above zero would exceed it.
std::uint64_t size_threshold(std::string_view type) {
    if (type == "js") return 250000;
    if (type == "css" || type == "font") return 100000;
    if (type == "img") return 500000;
    return 0;
}

i18n::Params url_param(const std::string& url) { return {{"url", url}}; }

const utils::Regex& cache_busting_regex() {
    // Compiled on the first call and reused for each asset. "app.js?v=3" matches because "?v="
    // directly follows a listed extension; "app.js?x=1&v=3" does not.
    static const auto regex = audit_common::must_compile(
        R"(\.(js|css|png|jpg|gif)\?v=|\.(js|css|png|jpg|gif)\.[a-f0-9]{8,}\.)");
    return regex;
}

// The host of an absolute URL, when it has one.
std::optional<std::string> host_of(std::string_view text) {
    const auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    const auto host = parsed->host_str();
    if (!host) return std::nullopt;
    // Copied into its own string because parsed ends with this function.
    return std::string(*host);
}

}  // namespace

// create_warning may hand back nothing for the given cap, and then the list stays as it was. Steps
// that report through here therefore need no check of their own.
void PerformanceAnalyzer::add(std::vector<WarningOutput>& to, std::string_view key, const i18n::Params& params) {
    if (auto finding = create_warning(findings_cap, key, params)) to.push_back(std::move(*finding));
}

// Builds the record that the later steps work from. One function serves scripts, images and links
// because it takes src when present, even an empty one, and href otherwise.
ResourceInfo PerformanceAnalyzer::create_resource_info(const html::Element& element, std::string_view resource_type) {
    ResourceInfo info;
    const auto raw = element.attr("src") ? *element.attr("src") : attr_or_empty(element, "href");
    // Cleaned before it is stored, since the preload lookup, the host check and the extension
    // tests all compare this form of the URL.
    info.url = MobileAnalyzer::clean_url(raw);
    info.resource_type = std::string(resource_type);
    // A missing loading attribute counts as "eager", which is what makes a plain image a candidate
    // for the lazy-load finding.
    info.loading = std::string(element.attr("loading").value_or("eager"));
    info.is_async = element.has_attr("async");
    info.is_defer = element.has_attr("defer");
    info.is_critical = std::any_of(CRITICAL_PATTERNS.begin(), CRITICAL_PATTERNS.end(),
                                   [&](std::string_view word) { return contains(info.url, word); });
    return info;
}

// Looks only inside the element's own parent, so a preload in the head does not count for a script
// in the body. An element without a parent counts as having no hint. analyze_resource_hints, by
// contrast, gathers hints from the whole document.
bool PerformanceAnalyzer::has_preload_hint(const html::Element& element, std::string_view url) {
    const auto parent = element.parent_element();
    return parent && audit_common::has_preload_inside(*parent, url);
}

// Fills resources, which every later step reads, in the order scripts, stylesheets, images, fonts;
// findings drawn from the records later follow that same order.
void PerformanceAnalyzer::analyze_resources(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto SCRIPTS = html::Selector::must_parse("script[src]");
    static const auto STYLESHEETS = html::Selector::must_parse("link[rel='stylesheet']");
    static const auto IMAGES = html::Selector::must_parse("img[src]");
    static const auto FONTS = html::Selector::must_parse("link[rel='preload'][as='font']");
    const auto& index = document.index();

    const auto finish = [&](ResourceInfo info) {
        // The issues are copied into the page's findings before the record is moved away; the
        // other order would read a moved-from record. The record keeps its own copy.
        findings.insert(findings.end(), info.issues.begin(), info.issues.end());
        resources.push_back(std::move(info));
    };
    for (const auto& script : document.select(SCRIPTS)) {
        auto info = create_resource_info(script, "js");
        const auto parent = script.parent_element();
        // Only a direct child of the head counts. A script there with neither async nor defer gets
        // both findings; either attribute alone prevents both.
        if (!info.is_async && !info.is_defer && parent && parent->local_name() == "head") {
            add(info.issues, "perf.script_preload_hint", url_param(info.url));
            add(info.issues, "perf.script_blocking", url_param(info.url));
        }
        // A missing type attribute compares unequal to "module", so classic scripts pass by.
        if (script.attr("type") == std::string_view("module") && !info.is_async)
            add(info.issues, "perf.module_async", url_param(info.url));
        if (info.is_critical && !has_preload_hint(script, info.url))
            add(info.issues, "perf.critical_script_preload", url_param(info.url));
        finish(std::move(info));
    }
    for (const auto& link : document.select(STYLESHEETS)) {
        auto info = create_resource_info(link, "css");
        if (!link.has_attr("media")) add(info.issues, "perf.stylesheet_media", url_param(info.url));
        if (info.is_critical && !has_preload_hint(link, info.url))
            add(info.issues, "perf.critical_css_preload", url_param(info.url));
        // Cannot occur together with the missing-media finding above, since this one needs the
        // attribute to be there.
        if (link.attr("media") == std::string_view("print"))
            add(info.issues, "perf.print_stylesheet", url_param(info.url));
        finish(std::move(info));
    }
    for (const auto& image : document.select(IMAGES)) {
        auto info = create_resource_info(image, "img");
        if (info.loading == "eager") {
            const auto parent = image.parent_element();
            const auto classes = parent ? parent->attr("class") : std::nullopt;
            // Images likely to be seen first are spared: a direct parent with class "page-header"
            // or "hero-banner" suppresses the finding. Only that one parent is consulted, and a
            // parent without a class does not spare the image.
            if (!classes || (!contains(*classes, "hero") && !contains(*classes, "header")))
                add(info.issues, "perf.lazy_load_image", url_param(info.url));
        }
        if (!image.has_attr("srcset") && !image.has_attr("sizes"))
            add(info.issues, "perf.responsive_image", url_param(info.url));
        // Both attributes are needed, whereas for the responsive check above either srcset or
        // sizes is enough.
        if (!image.has_attr("width") || !image.has_attr("height"))
            add(info.issues, "perf.image_dimensions", url_param(info.url));
        finish(std::move(info));
    }
    // Font records come only from preload links, so a font named solely in a stylesheet has no
    // record in any later step.
    for (const auto& font : document.select(FONTS)) {
        auto info = create_resource_info(font, "font");
        if (!font.has_attr("crossorigin"))
            add(info.issues, "perf.font_crossorigin", url_param(info.url));
        if (!utils::url_path::has_extension(info.url, ".woff2"))
            add(info.issues, "perf.font_format", url_param(info.url));
        if (const auto parent = font.parent_element()) {
            const auto styles = index.inside(index.by_tag("style"), *parent);
            // Only the first style element under the link's parent is read, and when there is none
            // no finding is raised. The empty test must come first because front() needs an
            // element.
            if (!styles.empty() && !contains(audit_common::raw_text(styles.front()), "font-display"))
                add(info.issues, "perf.font_display", url_param(info.url));
        }
        finish(std::move(info));
    }
}

void PerformanceAnalyzer::analyze_critical_path(const html::Document& document, std::vector<WarningOutput>& findings) {
    // "head > ..." tested on the parent, so the query stays on the element index.
    static const auto BLOCKING = html::Selector::must_parse("link[rel='stylesheet'], script:not([async]):not([defer])");
    CriticalPath path;
    for (const auto& element : document.select(BLOCKING)) {
        if (!audit_common::parent_is_head(element)) continue;
        // Stylesheets are read by href and scripts by src. An inline script has neither and is
        // skipped, so it does not add to the count.
        const auto raw = element.attr("href") ? element.attr("href") : element.attr("src");
        if (!raw) continue;
        auto cleaned = MobileAnalyzer::clean_url(*raw);
        render_blocking.push_back(cleaned);
        path.blocking_resources.push_back(std::move(cleaned));
    }
    // Three blocking resources are accepted; the fourth raises a single finding that carries the
    // total.
    if (path.blocking_resources.size() > 3) {
        findings.push_back(
            create_warning("perf.critical_path", {{"count", std::to_string(path.blocking_resources.size())}}));
    }
    // The size rule: no size is known from the markup, so it only fires for records given one.
    for (const auto& info : resources) {
        // A missing size counts as 0, which is never above a limit, so such records are passed
        // over.
        if (!info.is_critical || info.size.value_or(0) <= size_threshold(info.resource_type)) continue;
        path.oversized_resources.push_back(info.url);
        add(findings, "perf.critical_resource_size", url_param(info.url));
    }
    // Stored even when both lists are empty, so each run of this step adds exactly one entry.
    critical_paths.push_back(std::move(path));
}

void PerformanceAnalyzer::analyze_resource_hints(const html::Document& document,
                                                 std::vector<WarningOutput>& findings) {
    static const auto HINTS = html::Selector::must_parse("link[rel='preload'], link[rel='prefetch']");
    static const auto DNS_PREFETCH = html::Selector::must_parse("link[rel='dns-prefetch']");
    std::unordered_set<std::string> preloaded;
    for (const auto& link : document.select(HINTS)) {
        // Cleaned the same way as the record URLs, because the lookup below is plain string
        // equality. A relative hint does not match an absolute record URL for the same file.
        if (const auto href = link.attr("href")) preloaded.insert(MobileAnalyzer::clean_url(*href));
    }
    for (const auto& info : resources) {
        if (info.is_critical && !preloaded.count(info.url))
            add(findings, "perf.missing_preload", url_param(info.url));
    }
    std::unordered_set<std::string> prefetched;
    for (const auto& link : document.select(DNS_PREFETCH)) {
        if (const auto href = link.attr("href")) {
            if (auto host = host_of(*href)) prefetched.insert(std::move(*host));
        }
    }
    // Hosts in the order first met, each once.
    std::unordered_set<std::string> reported;
    for (const auto& info : resources) {
        auto host = host_of(info.url);
        // The insert comes last, so only hosts without a dns-prefetch are remembered. Three
        // records on one such host give one finding: the first insert succeeds, the next two
        // report a duplicate. Relative URLs have no host and drop out first.
        if (!host || prefetched.count(*host) || !reported.insert(*host).second) continue;
        add(findings, "perf.missing_preconnect", {{"domain", *host}});
    }
}

void PerformanceAnalyzer::analyze_caching(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto ASSETS = html::Selector::must_parse("link[href*='.css'], script[src*='.js'], img[src]");
    // The cache-lifetime rule: only records with a known cache header, which the markup never gives.
    for (const auto& info : resources) {
        if (!info.cache_control) continue;
        bool long_enough = false;
        std::string_view rest = *info.cache_control;
        // Walks the comma-separated directives until the first max-age, which alone decides.
        // "public, max-age=604800" passes, being exactly seven days in seconds; "max-age=3600" and
        // a plain "public" are reported.
        while (true) {
            const auto comma = rest.find(',');
            auto part = rest.substr(0, comma);
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
            if (audit_common::starts_with(part, "max-age=")) {
                while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
                // Skips the eight characters of "max-age=". A value that does not parse leaves
                // long_enough false.
                const auto seconds = audit_common::parse_u32(part.substr(8));
                long_enough = seconds && *seconds >= 604800;
                break;
            }
            // Must come before the step past the comma: npos + 1 wraps to 0, so the last directive
            // would be read again forever.
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (!long_enough) add(findings, "perf.insufficient_cache", url_param(info.url));
    }
    // Works on the document rather than the records, and reports per element, so an asset used
    // twice is reported twice.
    for (const auto& element : document.select(ASSETS)) {
        const auto raw = element.attr("href") ? *element.attr("href") : attr_or_empty(element, "src");
        const auto url = MobileAnalyzer::clean_url(raw);
        if (!cache_busting_regex().is_match(url))
            add(findings, "perf.missing_cache_busting", url_param(url));
    }
}

void PerformanceAnalyzer::analyze_formats(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto IMAGES = html::Selector::must_parse("img[src]");
    for (const auto& info : resources) {
        if (info.resource_type == "font" && !utils::url_path::has_extension(info.url, ".woff2")) {
            // A script or stylesheet needs a known size above 1024 to be reported, and one of the
            // three name marks, such as ".min." in "app.min.js", spares it.
            add(findings, "perf.font_not_woff2", url_param(info.url));
        } else if ((info.resource_type == "js" || info.resource_type == "css") && info.size.value_or(0) > 1024 &&
                   !contains(info.url, ".min.") && !contains(info.url, ".gz.") && !contains(info.url, ".br.")) {
            add(findings, "perf.missing_compression", url_param(info.url));
        }
    }
    for (const auto& image : document.select(IMAGES)) {
        const auto url = MobileAnalyzer::clean_url(attr_or_empty(image, "src"));
        // Inline data images have no file name to judge, so they are left out along with the two
        // accepted formats.
        if (audit_common::starts_with(url, "data:") || audit_common::ends_with(url, ".webp") ||
            audit_common::ends_with(url, ".avif"))
            continue;
        add(findings, "perf.image_not_optimized", url_param(url));
    }
}

// The resource pass runs unconditionally and first because the optional steps read the records it
// leaves; run before it, their loops over resources would miss this document's elements. The step
// order is also the order of the returned findings.
Result<std::vector<WarningOutput>> PerformanceAnalyzer::analyze(const html::Document& document, const url::Url&) {
    std::vector<WarningOutput> findings;
    analyze_resources(document, findings);
    if (check_critical_path) analyze_critical_path(document, findings);
    if (check_resource_hints) analyze_resource_hints(document, findings);
    if (check_caching) analyze_caching(document, findings);
    if (check_compression) analyze_formats(document, findings);
    return findings;
}

}  // namespace sitelens::analyzers::performance
