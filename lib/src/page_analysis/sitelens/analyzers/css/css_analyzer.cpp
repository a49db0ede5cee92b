// CSS checks in their fixed order: links, style elements, style attributes, media, inline-style
// accessibility, render blocking, duplicate selectors.
#include "sitelens/analyzers/css/css_analyzer.h"

#include <unordered_map>
#include <unordered_set>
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
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::analyzers::css {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using i18n::create_simple_warning;
using i18n::create_warning;

// Turns a page's stylesheet links, style elements and style attributes into a list of findings
// plus a record of the same findings and the collected values. analyze starts a fresh record in
// result, runs the text of each style element through analyze_stylesheet_content, and returns the
// list. Findings go both ways, so a group is copied into the output first and then moved into the
// record. Findings that can repeat are checked against findings_cap, while those made once per
// page are not. to_ordered_json writes the finished record as JSON.
const utils::Regex& color_regex() {
    // Compiled on the first call and reused after that. The six-digit alternative stands before
    // the three-digit one, so #aabbcc is taken whole and not as #aab.
    static const auto regex = audit_common::must_compile(
        R"(#[0-9a-fA-F]{6}|#[0-9a-fA-F]{3}|rgb\(\s*\d+\s*,\s*\d+\s*,\s*\d+\s*\)|rgba\(\s*\d+\s*,\s*\d+\s*,\s*\d+\s*,\s*[\d.]+\s*\))");
    return regex;
}
const utils::Regex& vendor_prefix_regex() {
    static const auto regex = audit_common::must_compile("(-webkit-|-moz-|-ms-|-o-)");
    return regex;
}
// The match includes the number, so 10px and 12px are two different results, not one unit.
const utils::Regex& unit_regex() {
    static const auto regex =
        audit_common::must_compile(R"(\b\d+(\.\d+)?(px|em|rem|vh|vw|%|pt|pc|in|cm|mm|ex|ch)\b)");
    return regex;
}

// Counts without overlap, since each search resumes after the previous hit: "aa" in "aaaa" gives
// 2. The needle must not be empty, because the position would then stop advancing and the loop
// would not end.
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// Repeated matches collapse by exact spelling, so #FFF and #fff stay two entries. The set owns
// copies of the matches, so it can outlive the text.
std::set<std::string> distinct_matches(const utils::Regex& regex, std::string_view text) {
    std::set<std::string> out;
    for (const auto& match : regex.find_all(text)) out.emplace(match.text);
    return out;
}

// Starts from an explicit array so that an empty list is written as [] and not as null.
nlohmann::ordered_json findings_json(const std::vector<WarningOutput>& findings) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& finding : findings) out.push_back(page::output::to_ordered_json(finding));
    return out;
}

// Keeps an absent value apart from an empty one: no media attribute gives null, media="" gives "".
// Both branches build a JSON value because the conditional operator needs one common type.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Keys come out in the order they are assigned here, so moving a line changes the written order.
nlohmann::ordered_json to_ordered_json(const CssAnalysisResult& result) {
    nlohmann::ordered_json out;
    auto sheets = nlohmann::ordered_json::array();
    for (const auto& sheet : result.stylesheets) {
        nlohmann::ordered_json entry;
        entry["url"] = or_null(sheet.url);
        entry["media_query"] = or_null(sheet.media_query);
        entry["inline"] = sheet.inline_;
        entry["size"] = or_null(sheet.size);
        entry["issues"] = findings_json(sheet.issues);
        sheets.push_back(std::move(entry));
    }
    out["stylesheets"] = std::move(sheets);
    out["inline_styles_count"] = result.inline_styles_count;
    out["unique_colors"] = result.unique_colors;
    out["used_units"] = result.used_units;
    out["vendor_prefixes"] = result.vendor_prefixes;
    out["media_queries"] = result.media_queries;
    out["important_declarations"] = findings_json(result.important_declarations);
    out["potential_duplicates"] = findings_json(result.potential_duplicates);
    out["accessibility_issues"] = findings_json(result.accessibility_issues);
    out["performance_issues"] = findings_json(result.performance_issues);
    return out;
}

// Appends nothing when create_warning returns no finding, so callers cannot assume that the list
// has grown.
void CSSAnalyzer::add(std::vector<WarningOutput>& to, std::string_view key, const i18n::Params& params) {
    if (auto finding = create_warning(findings_cap, key, params)) to.push_back(std::move(*finding));
}

void CSSAnalyzer::add(std::vector<WarningOutput>& to, std::string_view key) {
    if (auto finding = create_simple_warning(findings_cap, key)) to.push_back(std::move(*finding));
}

void CSSAnalyzer::analyze_stylesheet_content(std::string_view text, std::vector<WarningOutput>& issues) {
    // Lets this method run without a prior analyze call. During analyze the record already exists,
    // and the sets keep growing from one style element to the next.
    if (!result) result.emplace();
    // Checks of one style element each: a finding the page's bound leaves out is not made.
    if (const auto count = count_of(text, "!important"); count > 0) {
        if (auto finding = create_warning(findings_cap, "css.important_usage", {{"count", std::to_string(count)}})) {
            // Copied here first because the next line moves the finding away. Both lists get it or
            // neither does.
            issues.push_back(*finding);
            result->important_declarations.push_back(std::move(*finding));
        }
    }
    const auto prefixes = distinct_matches(vendor_prefix_regex(), text);
    if (!prefixes.empty()) {
        add(issues, "css.vendor_prefixes", {{"prefixes", fmt::format("{}", fmt::join(prefixes, ", "))}});
        // The prefixes are recorded even when the cap left the finding out. The same holds for the
        // colors below.
        result->vendor_prefixes.insert(prefixes.begin(), prefixes.end());
    }
    const auto colors = distinct_matches(color_regex(), text);
    // Compares the distinct colors of this one style element, not the page's running total: with
    // the default limit, 20 pass and 21 are reported.
    if (colors.size() > max_colors) add(issues, "css.color_variations", {{"count", std::to_string(colors.size())}});
    result->unique_colors.insert(colors.begin(), colors.end());

    const auto units = distinct_matches(unit_regex(), text);
    result->used_units.insert(units.begin(), units.end());
    bool px = false;
    bool rem = false;
    // Counts distinct matched values, not uses: 1em written six times adds one.
    std::size_t em = 0;
    for (const auto& unit : units) {
        px = px || contains(unit, "px");
        rem = rem || contains(unit, "rem");
        if (contains(unit, "em")) ++em;
    }
    std::vector<std::string_view> unit_issues;
    if (px && rem) unit_issues.push_back("mixing px and rem units");
    if (em >= 6) unit_issues.push_back("heavy use of em units may cause compounding issues");
    // Both unit problems share one finding, joined by a comma, so a style element gives at most
    // one.
    if (!unit_issues.empty())
        add(issues, "css.unit_consistency", {{"issues", fmt::format("{}", fmt::join(unit_issues, ", "))}});
}

Result<std::vector<WarningOutput>> CSSAnalyzer::analyze(const html::Document& document, const url::Url&) {
    static const auto LINKS = html::Selector::must_parse("link[rel='stylesheet']");
    static const auto PRELOADS = html::Selector::must_parse("link[rel='preload']");
    static const auto STYLES = html::Selector::must_parse("style");
    static const auto STYLED = html::Selector::must_parse("[style]");
    static const auto MEDIA = html::Selector::must_parse("link[rel='stylesheet'][media], style[media]");
    static const auto COLORED = html::Selector::must_parse("[style*='color'], [style*='background']");
    static const auto FONT_SIZED = html::Selector::must_parse("[style*='font-size']");
    // "head > ..." tested on the parent, so the query stays on the element index.
    static const auto HEAD_BLOCKING = html::Selector::must_parse("link[rel='stylesheet']:not([media])");
    static const auto PRINT = html::Selector::must_parse("link[rel='stylesheet'][media='print']");

    // Drops the record of any earlier run, so that its sets do not leak into this page.
    result.emplace();
    std::vector<WarningOutput> output;

    // Preloaded hrefs, compared as strings (no selector is built from an href).
    std::unordered_set<std::string_view> preloaded;
    for (const auto& link : document.select(PRELOADS)) {
        if (const auto href = link.attr("href")) preloaded.insert(*href);
    }
    // Stays empty when base_url is unset or cannot be parsed. The cleaned hrefs are then used as
    // they are, and an href that fails to resolve is also kept in its cleaned form.
    std::optional<url::Url> base;
    if (base_url) {
        if (auto parsed = url::parse(*base_url)) base = std::move(*parsed);
    }

    std::vector<StylesheetInfo> links;
    for (const auto& link : document.select(LINKS)) {
        auto href = mobile::MobileAnalyzer::clean_url(attr_or_empty(link, "href"));
        if (base) {
            if (auto resolved = url::parse(href, &*base)) href = resolved->href();
        }
        StylesheetInfo info;
        if (const auto media = link.attr("media")) info.media_query = std::string(*media);
        // A link with a media attribute is exempt from the preload hint. This must come before
        // href is moved into the record below.
        if (!preloaded.count(href) && !info.media_query) add(info.issues, "css.missing_preload_hint", {{"url", href}});
        info.url = std::move(href);
        links.push_back(std::move(info));
    }
    // Copies the link findings while links still holds them, since the list is moved into the
    // record further down.
    for (const auto& info : links) output.insert(output.end(), info.issues.begin(), info.issues.end());

    // Kept for the whole method because the duplicate-selector pass walks the same elements again.
    const auto styles = document.select(STYLES);
    std::vector<StylesheetInfo> inlines;
    for (const auto& style : styles) {
        const auto text = audit_common::raw_text(style);
        StylesheetInfo info;
        info.inline_ = true;
        info.size = text.size();
        if (const auto media = style.attr("media")) info.media_query = std::string(*media);
        // The size is in bytes and the limit itself is allowed: with the default, 500000 passes
        // and 500001 is reported.
        if (text.size() > max_inline_stylesheet_size)
            add(info.issues, "css.large_inline_stylesheet", {{"size", std::to_string(text.size())}});
        analyze_stylesheet_content(text, info.issues);
        inlines.push_back(std::move(info));
    }
    const auto styled = document.select(STYLED).size();
    // Style attributes have no stylesheet of their own, so the finding is carried by an extra
    // inline entry whose url, media query and size stay null. With the default limit, 10
    // attributes add no entry and 11 add one.
    if (styled > max_style_attributes) {
        StylesheetInfo info;
        info.inline_ = true;
        info.issues.push_back(create_warning("css.excessive_style_attrs",
                                             {{"count", std::to_string(styled)},
                                              {"max", std::to_string(max_style_attributes)}}));
        inlines.push_back(std::move(info));
    }
    for (const auto& info : inlines) output.insert(output.end(), info.issues.begin(), info.issues.end());
    result->stylesheets = std::move(links);
    // Links come before inline entries, in the same order as their findings in the output. Moving
    // empties the inline entries, so their findings must already have been copied.
    result->stylesheets.insert(result->stylesheets.end(), std::make_move_iterator(inlines.begin()),
                               std::make_move_iterator(inlines.end()));
    result->inline_styles_count = styled;

    std::set<std::string> media;
    for (const auto& element : document.select(MEDIA)) media.emplace(attr_or_empty(element, "media"));
    // One media attribute of any value is enough to prevent this finding. The test must run before
    // the set is moved into the record.
    if (media.empty()) output.push_back(create_simple_warning("css.no_responsive_design"));
    result->media_queries = std::move(media);

    if (check_accessibility) {
        std::vector<WarningOutput> issues;
        for (const auto& element : document.select(COLORED)) {
            const auto style = attr_or_empty(element, "style");
            // The selector also picks up elements that set just a background, and this test drops
            // them. "color: red" is reported, while "color: red; background: #fff" is not.
            if (contains(style, "color") && !contains(style, "background")) add(issues, "css.text_color_no_background");
        }
        for (const auto& element : document.select(FONT_SIZED)) {
            const auto style = attr_or_empty(element, "style");
            if (contains(style, "font-size: 10px") || contains(style, "font-size: 9px"))
                add(issues, "css.small_font_size");
        }
        output.insert(output.end(), issues.begin(), issues.end());
        result->accessibility_issues = std::move(issues);
    }
    if (check_performance) {
        std::vector<WarningOutput> issues;
        std::size_t count = 0;
        // Counts stylesheet links directly under head that have no media attribute. Two are
        // accepted, and the third triggers the finding.
        for (const auto& link : document.select(HEAD_BLOCKING)) count += audit_common::parent_is_head(link) ? 1 : 0;
        if (count >= 3)
            issues.push_back(create_warning("css.render_blocking", {{"count", std::to_string(count)}}));
        if (document.select(PRINT).size() >= 2) issues.push_back(create_simple_warning("css.multiple_print_stylesheets"));
        output.insert(output.end(), issues.begin(), issues.end());
        result->performance_issues = std::move(issues);
    }

    // Duplicate selectors across the page's style elements; the label names the style element
    // where the selector first occurred.
    std::vector<WarningOutput> duplicates;
    // The keys are views into the style text, not copies, so that text must stay alive while the
    // map is in use.
    std::unordered_map<std::string_view, std::string> first_seen;
    std::size_t style_number = 0;
    for (const auto& style : styles) {
        ++style_number;
        std::string_view text = audit_common::raw_text(style);
        while (!text.empty()) {
            const auto end = text.find('\n');
            auto line = text.substr(0, end);
            // Advances before the checks below, so their continue statements cannot repeat a line.
            // When no newline is left, text becomes empty and the loop ends after this line.
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            const auto brace = line.find('{');
            if (brace == std::string_view::npos) continue;
            // Takes what stands before the line's first brace: "  .btn { color: red }" gives
            // ".btn". A line that starts with a brace gives an empty selector and is skipped.
            const auto selector = unicode::trim_white_space(line.substr(0, brace));
            if (selector.empty()) continue;
            const auto found = first_seen.find(selector);
            if (found != first_seen.end()) {
                // The stored label is not updated, so later repeats still name the first place. If
                // ".btn" stands once in each of three style elements, there are two findings, both
                // with "style tag 1". A repeat inside the same element counts too.
                add(duplicates, "css.duplicate_selector",
                    {{"selector", std::string(selector)}, {"occurrence", found->second}});
            } else {
                first_seen.emplace(selector, fmt::format("style tag {}", style_number));
            }
        }
    }
    // Copied before the move below, which leaves duplicates without its findings.
    output.insert(output.end(), duplicates.begin(), duplicates.end());
    result->potential_duplicates = std::move(duplicates);
    return output;
}

}  // namespace sitelens::analyzers::css
