// Web-vitals checks: the metric sections in their fixed order (LCP, FID, CLS, FCP, TTI, TBT), the
// resource pass, and the score and recommendations of the stored result.
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/url_path.h"

namespace sitelens::analyzers::web_vitals {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using audit_common::raw_text;
using audit_common::starts_with;
using i18n::create_simple_warning;
using i18n::create_warning;

// Both bounds are inclusive: 200 still rates Good, 600 still rates NeedsImprovement, and anything
// above 600 rates Poor. They matter just when the TBT section found no issues.
constexpr double TBT_GOOD = 200;
constexpr double TBT_POOR = 600;
// Used twice with different sums: the TTI section compares the summed src lengths with it, and
// analyze_resources the summed size of the records. Both tests are strict, so a sum of exactly
// 1600000 raises nothing.
constexpr std::uint64_t TOTAL_PAGE_SIZE = 1600000;
// This limit and the three below are compared with the size from create_resource_metrics, which is
// ten times the length of the cleaned URL. An image therefore passes 200000 once its cleaned URL
// is longer than 20000 bytes.
constexpr std::uint64_t IMAGE_SIZE = 200000;
constexpr std::uint64_t SCRIPT_SIZE = 150000;
constexpr std::uint64_t STYLESHEET_SIZE = 100000;
constexpr std::uint64_t FONT_SIZE = 50000;

// Matched as substrings against two kinds of text: the content of style elements in the FCP
// section, and script or stylesheet URLs in the TBT section. A new word here changes both, for
// example "/css/header.css" counts as a critical resource because of "header".
constexpr std::string_view CRITICAL_PATTERNS[] = {"header",       "hero",       "banner",  "navigation",
                                                   "main-content", "above-fold", "critical"};

bool has_critical_pattern(std::string_view text) {
    for (const auto word : CRITICAL_PATTERNS)
        if (contains(text, word)) return true;
    return false;
}


// Rates by count alone, whatever the issues are: 0 is Good, 1 to 4 is NeedsImprovement, 5 or more
// is Poor. A section that can raise at most four issues can thus not become Poor this way.
MetricRating rating_by_issues(std::size_t issues) {
    if (issues == 0) return MetricRating::Good;
    return issues < 5 ? MetricRating::NeedsImprovement : MetricRating::Poor;
}

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

// Keeps the order in which the issues were raised. An empty list gives an empty string, so the
// recommendation text built from it then ends after its colon.
std::string issue_messages(const std::vector<WarningOutput>& issues) {
    std::vector<std::string> parts;
    parts.reserve(issues.size());
    for (const auto& issue : issues) parts.push_back(issue.message);
    return joined(parts);
}

}  // namespace

const char* rating_name(MetricRating rating) {
    switch (rating) {
        case MetricRating::Good: return "Good";
        case MetricRating::NeedsImprovement: return "NeedsImprovement";
        case MetricRating::Poor: return "Poor";
    }
    // Reached just for a value outside the three enumerators. The switch has no default, so a
    // compiler that checks enum switches can point out a newly added rating that has no name yet.
    return "Good";
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the output.
nlohmann::ordered_json to_ordered_json(const WebVitalsMetric& metric) {
    nlohmann::ordered_json out;
    out["name"] = metric.name;
    out["value"] = metric.value;
    out["rating"] = rating_name(metric.rating);
    // Created as an array up front so that a metric without issues is written as [] and not as
    // null.
    auto issues = nlohmann::ordered_json::array();
    for (const auto& issue : metric.issues) issues.push_back(page::output::to_ordered_json(issue));
    out["issues"] = std::move(issues);
    return out;
}

nlohmann::ordered_json metrics_to_ordered_json(const std::vector<WebVitalsMetric>& metrics) {
    // Created as an object up front so that an empty list gives {} and not null. Members are keyed
    // by metric name, so if two metrics share a name the later one replaces the value of the
    // earlier.
    auto out = nlohmann::ordered_json::object();
    for (const auto& metric : metrics) out[metric.name] = to_ordered_json(metric);
    return out;
}

// Shares the cleaning of the mobile analyzer. A change there alters the URLs shown in findings
// here, the size estimates, and the external and minified tests.
std::string WebVitalsAnalyzer::clean_url(std::string_view url) { return mobile::MobileAnalyzer::clean_url(url); }

bool WebVitalsAnalyzer::has_resource_hint(const html::Element& element) {
    // A src attribute wins over href even when it is empty; with neither, the URL is empty.
    const auto url = element.attr("src") ? *element.attr("src") : attr_or_empty(element, "href");
    const auto parent = element.parent_element();
    // An element without a parent element has no place to search for the preload link, so it
    // counts as having no hint.
    if (!parent) return false;
    return audit_common::has_preload_inside(*parent, url);
}

// Closes one metric section: rates the issues, copies them to the end of `all`, the flat list of
// findings, and stores the metric itself. Sections call it in their fixed order, and that order
// carries through to the findings, the stored metrics and the recommendations.
void WebVitalsAnalyzer::add_metric(std::string name, double value, std::vector<WarningOutput> issues,
                                   std::vector<WarningOutput>& all, std::optional<MetricRating> rating_without_issues) {
    // Braced initialisers are evaluated left to right, so issues.size() is read before the vector
    // is moved into the last member. Changing the member order of WebVitalsMetric, or using
    // parentheses, could rate an already emptied vector as Good.
    WebVitalsMetric metric{std::move(name), value, rating_by_issues(issues.size()), std::move(issues)};
    // The fallback rating applies just to an empty issue list. With 2 issues and a blocking time
    // of 700 the metric stays NeedsImprovement; with no issues the same 700 makes it Poor.
    if (metric.issues.empty() && rating_without_issues) metric.rating = *rating_without_issues;
    // The issues have to be copied before the next line moves the metric away.
    all.insert(all.end(), metric.issues.begin(), metric.issues.end());
    metrics.push_back(std::move(metric));
}

void WebVitalsAnalyzer::analyze_render_blocking_resources(const html::Document& document,
                                                          std::vector<WarningOutput>& issues) const {
    // Function-local statics parse each selector once, on the first call, and reuse it for later
    // pages.
    static const auto BLOCKING = html::Selector::must_parse(
        "link[rel='stylesheet']:not([media='print']), script:not([async]):not([defer])");
    std::vector<std::string> resources;
    for (const auto& element : document.select(BLOCKING)) {
        // A stylesheet link contributes its href and a script its src. Inline scripts and links
        // without href match the selector but have no URL, so they are neither listed nor counted.
        if (const auto href = element.attr("href")) {
            resources.emplace_back(*href);
        } else if (const auto src = element.attr("src")) {
            resources.emplace_back(*src);
        }
    }
    if (resources.empty()) return;
    // One finding covers all the resources, so the number of blocking files does not worsen the
    // FCP rating beyond a single issue.
    issues.push_back(create_warning("web_vitals.found_blocking_resources",
                                    {{"count", std::to_string(resources.size())}, {"resources", joined(resources)}}));
}

std::vector<WarningOutput> WebVitalsAnalyzer::analyze_core_web_vitals(const html::Document& document) {
    // ".hero img" and ".banner img" are images, which "img" already selects; leaving the two
    // descendant alternatives out keeps the query on the element index instead of a tree walk.
    static const auto LCP = html::Selector::must_parse("img, video, h1, h2, [class*='hero'], [class*='banner']");
    static const auto BLOCKING_SCRIPTS = html::Selector::must_parse("script:not([async]):not([defer])");
    static const auto HANDLERS = html::Selector::must_parse("[onclick], [onload], [onscroll]");
    static const auto INLINE_SCRIPTS = html::Selector::must_parse("script:not([src])");
    static const auto IMAGES = html::Selector::must_parse("img");
    static const auto DYNAMIC = html::Selector::must_parse("[data-dynamic], [id*='dynamic']");
    static const auto STYLES = html::Selector::must_parse("style");
    static const auto DEFERRED = html::Selector::must_parse("[data-src], [data-srcset]");
    static const auto PRECONNECT = html::Selector::must_parse("link[rel='preconnect']");
    static const auto SCRIPTS = html::Selector::must_parse("script");
    static const auto REQUESTS = html::Selector::must_parse(
        "img[src], script[src], link[rel='stylesheet'][href], link[rel='preload'][href]");
    static const auto SCRIPTS_WITH_SRC = html::Selector::must_parse("script[src]");
    static const auto CRITICAL_RESOURCES = html::Selector::must_parse("script[src], link[rel='stylesheet'][href]");

    std::vector<WarningOutput> all;

    const html::ElementIndex& index = document.index();
    // Selected once because several sections walk them: inline scripts serve FID, TTI and TBT, and
    // styles serve CLS and FCP.
    const auto inline_scripts = document.select(INLINE_SCRIPTS);
    const auto styles = document.select(STYLES);

    // LCP: the largest width x height wins; ties go to the earlier element. Only an element with a
    // height can win, and those are few: they are tested against the selector rather than the
    // selector's many matches (every element with a class) against having a height.
    std::optional<html::Element> candidate;
    // The product of two 64-bit numbers can need up to 128 bits, so huge width and height
    // attributes cannot wrap around and distort the comparison.
    unsigned __int128 largest = 0;
    for (const auto element : index.with_attribute("height")) {
        const auto height = audit_common::parse_u64(attr_or_empty(element, "height"));
        if (!height || !LCP.matches(element)) continue;
        // A missing or unparsable width counts as 0, which makes the area 0. Since the area must
        // exceed the initial 0, such an element cannot become the candidate.
        const auto width = audit_common::parse_u64(attr_or_empty(element, "width")).value_or(0);
        const auto area = static_cast<unsigned __int128>(width) * *height;
        // Strictly greater keeps the earlier element on a tie. For example, an 800 x 600 image
        // (480000) is not displaced by a later 600 x 800 video.
        if (area > largest) {
            largest = area;
            candidate = element;
        }
    }
    // Without a candidate no LCP metric is stored at all, so it neither lowers the score nor
    // appears in the output. With one, an image can raise three issues and other elements two, so
    // LCP rates no worse than NeedsImprovement.
    if (candidate) {
        std::vector<WarningOutput> issues;
        const auto name = candidate->local_name();
        if (name == "img") {
            if (!candidate->has_attr("loading"))
                issues.push_back(create_simple_warning("web_vitals.lcp_image_missing_loading"));
            if (!candidate->has_attr("srcset"))
                issues.push_back(create_simple_warning("web_vitals.lcp_image_missing_srcset"));
        } else if (name == "video") {
            if (!candidate->has_attr("preload"))
                issues.push_back(create_simple_warning("web_vitals.lcp_video_missing_preload"));
        } else if (!candidate->has_attr("font-display")) {
            issues.push_back(create_simple_warning("web_vitals.lcp_text_missing_font_display"));
        }
        if (!has_resource_hint(*candidate)) issues.push_back(create_simple_warning("web_vitals.lcp_missing_preload"));
        add_metric("Largest Contentful Paint", 0.0, std::move(issues), all);
    }

    // FID.
    {
        std::vector<WarningOutput> issues;
        // Inline scripts match this selector too, as they carry neither async nor defer. However
        // many there are, they make one issue.
        if (const auto count = document.select(BLOCKING_SCRIPTS).size(); count > 0) {
            issues.push_back(create_warning("web_vitals.found_blocking_scripts", {{"count", std::to_string(count)}}));
        }
        // Counts elements, not handlers: an element with both onclick and onload counts once.
        if (const auto count = document.select(HANDLERS).size(); count > 0) {
            issues.push_back(create_warning("web_vitals.found_inline_handlers", {{"count", std::to_string(count)}}));
        }
        for (const auto& script : inline_scripts) {
            const auto text = raw_text(script);
            // A script adds at most one finding here, even when both words occur. The TTI section
            // looks at the same scripts but reports each word separately.
            if (contains(text, "while") || contains(text, "for")) add(issues, "web_vitals.heavy_computation");
        }
        add_metric("First Input Delay", 0.0, std::move(issues), all);
    }

    // CLS.
    if (check_layout_shift) {
        std::vector<WarningOutput> issues;
        for (const auto& image : document.select(IMAGES)) {
            // Both attributes must be present; their values are not looked at.
            if (image.has_attr("width") && image.has_attr("height")) continue;
            add(issues, "web_vitals.image_missing_dimensions", {{"url", clean_url(attr_or_empty(image, "src"))}});
        }
        for (const auto& element : document.select(DYNAMIC)) {
            if (!contains(attr_or_empty(element, "style"), "min-height"))
                add(issues, "web_vitals.dynamic_content_missing_dimensions");
        }
        for (const auto& style : styles) {
            const auto text = raw_text(style);
            // Judged for the style element as a whole, so it adds at most one finding whatever the
            // number of @font-face rules in it.
            if (contains(text, "@font-face") && !contains(text, "font-display:"))
                add(issues, "web_vitals.font_missing_display");
        }
        for (const auto& element : document.select(DEFERRED)) {
            // attr gives an optional, and an empty optional differs from any value, so an element
            // without a loading attribute is reported as well.
            if (element.attr("loading") != std::string_view("lazy")) add(issues, "web_vitals.async_resource_missing_lazy");
        }
        add_metric("Cumulative Layout Shift", 0.0, std::move(issues), all);
    }

    // Ends the run before FCP, TTI and TBT. The metrics then hold at most LCP, FID and CLS, and
    // the script records that TTI adds to resource_metrics are absent too.
    if (!check_loading_metrics) return all;

    // FCP.
    {
        std::vector<WarningOutput> issues;
        analyze_render_blocking_resources(document, issues);
        // One style element with a critical word is enough, so the search stops at the first
        // match. A page without style elements gets the finding.
        bool critical_css = false;
        for (const auto& style : styles) {
            if (has_critical_pattern(raw_text(style))) {
                critical_css = true;
                break;
            }
        }
        if (!critical_css) issues.push_back(create_simple_warning("web_vitals.no_critical_css"));
        bool preconnect = false;
        for (const auto& link : document.select(PRECONNECT)) {
            if (has_resource_hint(link)) {
                preconnect = true;
                break;
            }
        }
        if (!preconnect) issues.push_back(create_simple_warning("web_vitals.missing_preconnect"));
        // The section raises at most three issues (blocking resources, no critical CSS, no
        // preconnect), so FCP cannot be rated Poor.
        add_metric("First Contentful Paint", 0.0, std::move(issues), all);
    }

    // TTI.
    {
        std::vector<WarningOutput> issues;
        std::uint64_t total = 0;
        for (const auto& script : document.select(SCRIPTS)) {
            const auto src = script.attr("src");
            if (!src) continue;
            // The size here is the length of the src text, not multiplied. These records carry no
            // issues, so they bring no recommendation, but analyze_resources includes them in its
            // page total.
            resource_metrics.push_back(ResourceMetrics{"script", {}, src->size()});
            total += src->size();
        }
        if (total > TOTAL_PAGE_SIZE) {
            issues.push_back(create_warning("web_vitals.total_js_size_exceeds", {{"size", std::to_string(total)}}));
        }
        for (const auto& script : inline_scripts) {
            const auto text = raw_text(script);
            for (const std::string_view word : {"while", "for", "setTimeout", "setInterval"}) {
                // Each of the four words found adds its own finding: a script with both "while"
                // and "setTimeout" raises two, so three such scripts already bring TTI to Poor.
                if (contains(text, word)) add(issues, "web_vitals.potential_long_task", {{"type", std::string(word)}});
            }
        }
        // Exactly 50 matches are still accepted; 51 raise the finding.
        if (const auto count = document.select(REQUESTS).size(); count > 50) {
            issues.push_back(create_warning("web_vitals.high_network_requests", {{"count", std::to_string(count)}}));
        }
        add_metric("Time to Interactive", 0.0, std::move(issues), all);
    }

    // TBT: without issues the value decides the rating.
    {
        std::vector<WarningOutput> issues;
        for (const auto& script : inline_scripts) {
            if (contains(raw_text(script), "document.write")) add(issues, "web_vitals.document_write_blocks_parsing");
        }
        if (const auto count = index.elements().size(); count > 1500) {
            issues.push_back(create_warning("web_vitals.large_dom_size", {{"count", std::to_string(count)}}));
        }
        std::vector<std::string> third_party;
        for (const auto& script : document.select(SCRIPTS_WITH_SRC)) {
            const auto src = attr_or_empty(script, "src");
            // Decided by the prefix of src alone; hosts are not compared as in is_external_url.
            if (!starts_with(src, "/") && !starts_with(src, "./")) third_party.emplace_back(src);
        }
        if (!third_party.empty()) {
            issues.push_back(create_warning("web_vitals.found_third_party_scripts",
                                            {{"count", std::to_string(third_party.size())},
                                             {"scripts", joined(third_party)}}));
        }
        std::size_t critical = 0;
        for (const auto& element : document.select(CRITICAL_RESOURCES)) {
            const auto value = element.attr("src") ? *element.attr("src") : attr_or_empty(element, "href");
            if (!has_critical_pattern(value)) continue;
            // The first three critical resources in selection order pass, and each one from the
            // fourth on gets a finding. With five matches, the fourth and fifth are reported.
            if (++critical > 3) add(issues, "web_vitals.critical_resource_late", {{"url", std::string(value)}});
        }
        // total_blocking_time is 0.0 unless a caller sets it before the run, which gives Good
        // here.
        const auto by_value = total_blocking_time <= TBT_GOOD   ? MetricRating::Good
                              : total_blocking_time <= TBT_POOR ? MetricRating::NeedsImprovement
                                                                : MetricRating::Poor;
        add_metric("Total Blocking Time", total_blocking_time, std::move(issues), all, by_value);
    }
    return all;
}

void WebVitalsAnalyzer::add(std::vector<WarningOutput>& issues, std::string_view key, const i18n::Params& params) {
    // An empty result means the cap left the finding out. It is then missing from the issue list
    // as well, so it does not count towards the rating of the metric.
    if (auto finding = create_warning(findings_cap, key, params)) issues.push_back(std::move(*finding));
}

void WebVitalsAnalyzer::add(std::vector<WarningOutput>& issues, std::string_view key) {
    if (auto finding = create_simple_warning(findings_cap, key)) issues.push_back(std::move(*finding));
}

// Estimates the size from the URL, as nothing is fetched: ten per byte of the cleaned URL, so a
// 40-byte URL gives 400. The record starts without issues; the caller adds them and then stores
// it.
ResourceMetrics WebVitalsAnalyzer::create_resource_metrics(const html::Element& element,
                                                           std::string_view resource_type) const {
    const auto raw = element.attr("src") ? *element.attr("src") : attr_or_empty(element, "href");
    return ResourceMetrics{std::string(resource_type), {}, 10 * static_cast<std::uint64_t>(clean_url(raw).size())};
}

// External means an absolute http or https URL whose host differs from that of the page. Relative
// URLs are internal. In doubt the answer is external: when base_url is unset or either URL does
// not parse.
bool WebVitalsAnalyzer::is_external_url(std::string_view url) const {
    if (url.size() < 7) return false;
    if (!starts_with(url, "http://") && !starts_with(url, "https://")) return false;
    if (!base_url) return true;
    const auto base = sitelens::url::parse(*base_url);
    const auto target = sitelens::url::parse(url);
    if (!base || !target) return true;
    // Whole hosts are compared, so static.example.com is external to a page on example.com.
    return base->host_str() != target->host_str();
}

// Builds one record per matching element, in the order scripts, stylesheets, images, fonts, and
// then checks the total over all records. Needs base_url to be set beforehand, because the
// minified checks rely on is_external_url.
std::vector<WarningOutput> WebVitalsAnalyzer::analyze_resources(const html::Document& document) {
    static const auto SCRIPTS = html::Selector::must_parse("script[src]");
    static const auto STYLESHEETS = html::Selector::must_parse("link[rel='stylesheet']");
    static const auto IMAGES = html::Selector::must_parse("img[src]");
    static const auto FONTS = html::Selector::must_parse("link[rel='preload'][as='font']");

    std::vector<WarningOutput> findings;
    const auto url_param = [](const html::Element& element, std::string_view name) {
        return i18n::Params{{"url", clean_url(attr_or_empty(element, name))}};
    };
    const auto finish = [&](ResourceMetrics record) {
        // The issues go into the flat list before the record is moved into resource_metrics; the
        // reverse order would read a moved-from record.
        findings.insert(findings.end(), record.issues.begin(), record.issues.end());
        resource_metrics.push_back(std::move(record));
    };

    for (const auto& script : document.select(SCRIPTS)) {
        auto record = create_resource_metrics(script, "script");
        const auto url = url_param(script, "src");
        if (record.size > SCRIPT_SIZE) add(record.issues, "web_vitals.script_size_exceeds", url);
        if (!script.has_attr("async") && !script.has_attr("defer"))
            add(record.issues, "web_vitals.script_missing_async_defer", url);
        // Refers to the cleaned URL held inside `url`, so it stays valid just as long as that
        // object does.
        const auto& u = url.front().second;
        // Minification is expected of the site's own files and recognised by ".min." in the URL:
        // "/js/app.js" is reported, while "/js/app.min.js" and scripts on other hosts are not.
        if (!is_external_url(u) && !contains(u, ".min.")) add(record.issues, "web_vitals.script_not_minified", url);
        finish(std::move(record));
    }
    for (const auto& link : document.select(STYLESHEETS)) {
        auto record = create_resource_metrics(link, "stylesheet");
        const auto url = url_param(link, "href");
        if (record.size > STYLESHEET_SIZE) add(record.issues, "web_vitals.stylesheet_size_exceeds", url);
        if (!link.has_attr("media")) add(record.issues, "web_vitals.stylesheet_missing_media", url);
        // The selector also matches stylesheet links without href. Their URL would be empty, hence
        // not external and without ".min.", and would be reported as not minified.
        if (link.has_attr("href")) {
            const auto& u = url.front().second;
            if (!is_external_url(u) && !contains(u, ".min."))
                add(record.issues, "web_vitals.stylesheet_not_minified", url);
        }
        finish(std::move(record));
    }
    for (const auto& image : document.select(IMAGES)) {
        auto record = create_resource_metrics(image, "image");
        const auto url = url_param(image, "src");
        if (record.size > IMAGE_SIZE) add(record.issues, "web_vitals.image_size_exceeds", url);
        if (image.attr("loading") != std::string_view("lazy"))
            add(record.issues, "web_vitals.image_missing_lazy_loading", url);
        if (!image.has_attr("srcset")) add(record.issues, "web_vitals.image_missing_srcset", url);
        const auto src = attr_or_empty(image, "src");
        // Tests the src as written, not the cleaned URL. A src under five characters is too short
        // to end in either extension.
        if (src.size() < 5 || (!audit_common::ends_with(src, ".webp") && !audit_common::ends_with(src, ".avif")))
            add(record.issues, "web_vitals.image_modern_format", url);
        finish(std::move(record));
    }
    for (const auto& font : document.select(FONTS)) {
        auto record = create_resource_metrics(font, "font");
        if (record.size > FONT_SIZE) add(record.issues, "web_vitals.font_size_exceeds", url_param(font, "href"));
        if (!font.has_attr("crossorigin")) add(record.issues, "web_vitals.font_missing_crossorigin");
        // A font preload without href gets no format finding, since there is no URL to judge.
        if (const auto href = font.attr("href"); href && !utils::url_path::has_extension(*href, ".woff2"))
            add(record.issues, "web_vitals.font_not_woff2");
        finish(std::move(record));
    }

    std::uint64_t total = 0;
    // Sums the whole member, not just the records added above. If the TTI section ran, a script
    // with a 30-byte src that cleaning leaves unchanged adds 30 there and 300 here, 330 in total.
    for (const auto& record : resource_metrics) total += record.size;
    if (total > TOTAL_PAGE_SIZE) {
        findings.push_back(create_warning("web_vitals.total_page_size_exceeds", {{"size", std::to_string(total)}}));
    }
    return findings;
}

Result<std::vector<WarningOutput>> WebVitalsAnalyzer::analyze(const html::Document& document,
                                                              const sitelens::url::Url& page_url) {
    // The exchange empties known_findings, so they serve a single call and the next one checks the
    // page again. On this path metrics, resource_metrics and base_url stay as they are.
    if (known_findings) return *std::exchange(known_findings, std::nullopt);
    base_url = page_url.href();
    // Has to run before the resource pass, whose page total includes the script records added
    // here. Neither pass clears metrics or resource_metrics, so a second full run on the same
    // analyzer appends to the first one's records.
    auto findings = analyze_core_web_vitals(document);
    if (check_resources) {
        auto resource_findings = analyze_resources(document);
        findings.insert(findings.end(), std::make_move_iterator(resource_findings.begin()),
                        std::make_move_iterator(resource_findings.end()));
    }
    return findings;
}

// Copies the records, leaving the analyzer usable; the rvalue overload below moves them out
// instead.
WebVitalsAnalysisResult WebVitalsAnalysisResult::from_analyzer(const WebVitalsAnalyzer& analyzer) {
    return from_records(analyzer.metrics, analyzer.resource_metrics);
}

WebVitalsAnalysisResult WebVitalsAnalysisResult::from_analyzer(WebVitalsAnalyzer&& analyzer) {
    return from_records(std::move(analyzer.metrics), std::move(analyzer.resource_metrics));
}

WebVitalsAnalysisResult WebVitalsAnalysisResult::from_records(std::vector<WebVitalsMetric> metrics,
                                                              std::vector<ResourceMetrics> resource_metrics) {
    WebVitalsAnalysisResult result;
    result.metrics = std::move(metrics);
    result.resource_metrics = std::move(resource_metrics);
    // Each NeedsImprovement metric costs 10 and each Poor one 20; resource issues cost nothing.
    // One Poor and two NeedsImprovement give 100 - 20 - 20 = 60.
    double score = 100.0;
    for (const auto& metric : result.metrics) {
        if (metric.rating == MetricRating::NeedsImprovement) score -= 10.0;
        if (metric.rating == MetricRating::Poor) score -= 20.0;
    }
    // One full run can lose at most 100, as LCP and FCP cost no more than 10 each and the other
    // four 20 each. The clamp matters when the metrics of several runs have piled up.
    result.score = score < 0.0 ? 0.0 : score;
    for (const auto& metric : result.metrics) {
        if (metric.rating == MetricRating::Good) continue;
        result.recommendations.push_back(
            fmt::format("Improve {} metric: {}", metric.name, issue_messages(metric.issues)));
    }
    // Resource recommendations follow those for the metrics, one for each record that has issues,
    // in the order the records were stored.
    for (const auto& record : result.resource_metrics) {
        if (record.issues.empty()) continue;
        result.recommendations.push_back(
            fmt::format("Optimize {} resource: {}", record.resource_type, issue_messages(record.issues)));
    }
    return result;
}

}  // namespace sitelens::analyzers::web_vitals
