// Mobile checks in their fixed step order: viewport, touch targets, responsive images, font sizes,
// media queries with breakpoint coverage, and the resource group.
#include "sitelens/analyzers/mobile/mobile_analyzer.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/utils/regex.h"

namespace sitelens::analyzers::mobile {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using audit_common::parse_u32;
using i18n::create_simple_warning;
using i18n::create_warning;

// Checks how a page is prepared for small screens, raising findings and keeping records of the
// viewport, touch targets, image sets, font sizes and media queries it read. analyze collects what
// analyze_each passes to its sink. Most steps fill a local vector that is handed over in batches,
// while the touch target step calls the sink directly, so the vector has to be emptied before that
// step to keep the findings in step order. The breakpoint table serves twice: to judge a single
// query's min-width and to report widths that no query covers. Records are appended and not
// cleared here, and coverage is computed from all stored queries, so an analyzer object should
// serve one page.
struct Breakpoint {
    std::string_view name;
    std::uint32_t width;
};
// In ascending width, which is also the order of the coverage findings.
constexpr std::array<Breakpoint, 6> MOBILE_BREAKPOINTS{{{"small-phone", 320},
                                                        {"phone", 480},
                                                        {"large-phone", 576},
                                                        {"tablet", 768},
                                                        {"large-tablet", 992},
                                                        {"desktop", 1200}}};
// The largest width descriptor that still counts as a small image: a srcset needs at least one
// candidate of 480w or less.
constexpr std::uint32_t PHONE_WIDTH = 480;

// Compared with a target's local element name. Width and height are tested separately, and falling
// short on either side is enough for a finding: an input of 100 by 30 misses the height of 32.
struct MinimumSize {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
};
constexpr std::array<MinimumSize, 5> MIN_TOUCH_TARGET{{{"button", 44, 44},
                                                       {"link", 44, 44},
                                                       {"input", 44, 32},
                                                       {"select", 44, 32},
                                                       {"textarea", 44, 44}}};

// analyze_viewport tells the alternatives apart by group number: 1 is a numeric width, 2 the
// initial scale, 3 the maximum scale, 4 a disabled zoom. "width=device-width" matches with no
// group set and raises nothing. Adding a group here shifts the numbers used there.
const utils::Regex& viewport_regex() {
    static const auto regex = audit_common::must_compile(
        R"(width=(?:device-width|(\d+))|initial-scale=([0-9.]+)|maximum-scale=([0-9.]+)|user-scalable=(no|0))");
    return regex;
}
// Group 1 is a whole number and group 2 the unit that directly follows it. The four units listed
// here are the ones analyze_font_sizes sorts into its branches.
const utils::Regex& font_size_regex() {
    static const auto regex = audit_common::must_compile(R"(font-size:\s*(\d+)(px|em|rem|%))");
    return regex;
}
// Group 1 names the side and group 2 gives whole pixels; sizes in other units do not match and
// leave the side as it was.
const utils::Regex& dimension_regex() {
    static const auto regex = audit_common::must_compile(R"((width|height):\s*(\d+)px)");
    return regex;
}
// Run on a prelude only, so a min-width property inside the rules of a style sheet is not mistaken
// for a breakpoint.
const utils::Regex& min_width_regex() {
    static const auto regex = audit_common::must_compile(R"(min-width:\s*(\d+)px)");
    return regex;
}

// The matches of "@media[^{]+\{" found as strings: "@media", at least one character other than
// "{", then the first "{". Linear however many unclosed "@media" the text holds.
std::vector<std::string_view> media_preludes(std::string_view css) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const auto at = css.find("@media", from);
        if (at == std::string_view::npos) break;
        const auto brace = css.find('{', at + 6);
        if (brace == std::string_view::npos) break;  // no later match can close either
        // The brace stands directly after the 6 characters of "@media", so there is no prelude to
        // return. The search resumes one character on and finds the next "@media".
        if (brace == at + 6) {
            from = at + 1;
            continue;
        }
        // The brace is included: "@media (min-width: 768px) { a {} }" yields "@media (min-width:
        // 768px) {". The pieces are views into css, which must outlive them.
        out.push_back(css.substr(at, brace + 1 - at));
        from = brace + 1;
    }
    return out;
}

// Used both when the finding is raised and when TouchTarget::issues rebuilds it, which keeps the
// two texts identical.
WarningOutput size_warning(std::uint32_t width, std::uint32_t height, std::uint32_t min_width, std::uint32_t min_height) {
    return create_warning("mobile.touch_target_size", {{"width", std::to_string(width)},
                                                       {"height", std::to_string(height)},
                                                       {"min_width", std::to_string(min_width)},
                                                       {"min_height", std::to_string(min_height)}});
}

}  // namespace

// Drops every backslash and then the double quotes at both ends; quotes inside the text stay. Both
// paths give the same result, and text with nothing but quotes and backslashes becomes empty.
std::string MobileAnalyzer::clean_url(std::string_view url) {
    // Nearly every URL has no backslash: only the quotes at its ends go, in one copy.
    if (url.find('\\') == std::string_view::npos) {
        const auto first = url.find_first_not_of('"');
        if (first == std::string_view::npos) return {};
        return std::string(url.substr(first, url.find_last_not_of('"') + 1 - first));
    }
    // With backslashes present the quotes cannot be trimmed first: in \"a.png\" the first
    // character is a backslash, and the quote becomes the first one only after the removal.
    std::string out;
    out.reserve(url.size());
    for (const char c : url)
        if (c != '\\') out += c;
    const auto first = out.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('"');
    // Trimmed in place: a copy would cost a second allocation per URL.
    out.erase(last + 1);
    // The front goes after the tail, because last is a position in the untrimmed text and would be
    // wrong once characters had been removed before it.
    out.erase(0, first);
    return out;
}

std::vector<SrcsetCandidate> parse_srcset(std::string_view srcset) {
    using audit_common::white_space_at;
    std::vector<SrcsetCandidate> out;
    std::size_t at = 0;
    const auto trim = [](std::string_view text) {
        while (!text.empty()) {
            const auto n = white_space_at(text, 0);
            if (n == 0) break;
            text.remove_prefix(n);
        }
        // Trailing white space: step back over whole characters.
        while (!text.empty()) {
            std::size_t start = text.size() - 1;
            while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
            // White space may take several bytes in UTF-8. The character found by stepping back is
            // removed only if it is white space and reaches exactly to the end of the text.
            if (white_space_at(text, start) != text.size() - start) break;
            text.remove_suffix(text.size() - start);
        }
        return text;
    };
    while (true) {
        // Skips white space and stray commas before a candidate, so ", ,a.png" still starts at
        // "a.png". Text made only of these ends the outer loop with no candidate.
        while (at < srcset.size()) {
            if (srcset[at] == ',') {
                ++at;
            } else if (const auto n = white_space_at(srcset, at); n > 0) {
                at += n;
            } else {
                break;
            }
        }
        if (at >= srcset.size()) break;
        const auto url_start = at;
        while (at < srcset.size() && white_space_at(srcset, at) == 0) ++at;
        // The URL ends at white space and not at a comma, which keeps a URL such as "a,b.png"
        // whole. It has at least one character, since the loop above stopped on something that is
        // neither white space nor a comma.
        auto url = srcset.substr(url_start, at - url_start);
        // A comma at the end of the URL closes the candidate without a descriptor: "a.png, b.png
        // 2x" gives a.png with no width. The position is already past the comma, so the next round
        // starts at b.png.
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',') url.remove_suffix(1);
            out.push_back({url, std::nullopt});
            continue;
        }
        const auto comma = srcset.find(',', at);
        const auto descriptor = trim(srcset.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        // Moves past the comma, or to the end of the text when there is none, which ends the outer
        // loop.
        at = comma == std::string_view::npos ? srcset.size() : comma + 1;
        SrcsetCandidate candidate{url, std::nullopt};
        // Only width descriptors give a number: "480w" loses its last character and parses as 480.
        // A density such as "2x", or digits that do not parse, leaves the width empty, and the
        // candidate is still returned.
        if (!descriptor.empty() && descriptor.back() == 'w') {
            candidate.width = parse_u32(trim(descriptor.substr(0, descriptor.size() - 1)));
        }
        out.push_back(candidate);
    }
    return out;
}

void MobileAnalyzer::analyze_viewport(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto VIEWPORT = html::Selector::must_parse("meta[name='viewport']");
    const auto meta = document.select_first(VIEWPORT);
    if (!meta) {
        findings.push_back(create_simple_warning("mobile.missing_viewport"));
        return;
    }
    const auto content = meta->attr("content");
    // A viewport tag without content raises no finding here, and the viewport record stays unset.
    if (!content) return;
    viewport = std::string(*content);
    for (const auto& match : viewport_regex().captures_all(*content)) {
        if (match[1]) {
            const auto width = parse_u32(match[1]->text);
            // Reports 1 to 319, so 320, the narrowest breakpoint, passes. Zero and numbers that do
            // not parse raise nothing.
            if (width && *width >= 1 && *width <= 319)
                findings.push_back(create_warning("mobile.viewport_width_small", {{"width", std::to_string(*width)}}));
        } else if (match[2]) {
            // The pattern accepts any run of digits and dots, so the text may not be a number. It
            // then counts as 0, which lies below 0.1 and is reported.
            const float scale = audit_common::parse_f32(match[2]->text).value_or(0.0f);
            if (scale < 0.1f || scale > 10.0f)
                findings.push_back(
                    create_warning("mobile.viewport_scale_range", {{"scale", audit_common::print_f32(scale)}}));
        } else if (match[3]) {
            // A limit of 3 or more passes; "maximum-scale=1" is reported. Text that does not parse
            // is reported too, with the scale shown as 0.
            const auto scale = audit_common::parse_f32(match[3]->text);
            if (!scale || *scale < 3.0f)
                findings.push_back(create_warning("mobile.viewport_max_scale",
                                                  {{"scale", audit_common::print_f32(scale.value_or(0.0f))}}));
        } else if (match[4]) {
            findings.push_back(create_simple_warning("mobile.viewport_no_zoom"));
        }
    }
}

void MobileAnalyzer::analyze_touch_targets(const html::Document& document, const FindingSink& sink) {
    static const auto TARGETS =
        html::Selector::must_parse("a, button, input, select, textarea, [role='button'], [role='link']");
    // Linked children per parent (by the parent's place in the index), counted once per parent
    // however many siblings there are.
    const html::ElementIndex& index = document.index();
    // Marks a parent that has not been counted yet. Zero cannot serve, because a parent may truly
    // have no linked children and would then be counted again for each target.
    constexpr std::size_t NOT_COUNTED = static_cast<std::size_t>(-1);
    std::vector<std::size_t> linked_children;
    const auto linked_count = [&](const html::Element& parent) {
        // The table is sized on first use, with one slot per indexed element, so a page whose
        // targets have no parent element never allocates it.
        if (linked_children.empty()) linked_children.assign(index.elements().size(), NOT_COUNTED);
        std::size_t& count = linked_children[index.position(parent)];
        if (count != NOT_COUNTED) return count;
        count = 0;
        // Looks at direct children only, and the target itself is among them when it has an href
        // or onclick.
        for (html::Node child = parent.first_child(); child; child = child.next_sibling()) {
            const auto element = child.as_element();
            if (element && (element->has_attr("href") || element->has_attr("onclick"))) ++count;
        }
        return count;
    };
    // The spacing finding has no arguments: built once, copied to every target it concerns.
    std::optional<WarningOutput> spacing;
    const auto targets = document.select(TARGETS);
    touch_targets.reserve(touch_targets.size() + targets.size());
    for (const auto& element : targets) {
        // Every target gets a record, including those that raise nothing. The reference stays
        // valid during this round because nothing else is added to the list before the next one.
        TouchTarget& target = touch_targets.emplace_back();
        const auto style = attr_or_empty(element, "style");
        if (!style.empty()) {
            for (const auto& match : dimension_regex().captures_all(style)) {
                // A side declared twice keeps its last value, and a number that does not parse
                // becomes 0.
                const auto value = parse_u32(match.text(2)).value_or(0);
                (match.text(1) == "width" ? target.width : target.height) = value;
            }
        }
        // The attributes are read only when the style gave neither side. With "width: 50px" in the
        // style the height stays 0 even if a height attribute exists.
        if (target.width == 0 && target.height == 0) {
            target.width = parse_u32(attr_or_empty(element, "width")).value_or(0);
            target.height = parse_u32(attr_or_empty(element, "height")).value_or(0);
        }
        const auto name = element.local_name();
        for (const auto& minimum : MIN_TOUCH_TARGET) {
            if (minimum.name != name) continue;
            // A side without a declared size is still 0, so a button with no size written is
            // reported as 0 by 0 against 44 by 44.
            if (target.width < minimum.width || target.height < minimum.height) {
                target.short_of = std::pair(minimum.width, minimum.height);
                sink(size_warning(target.width, target.height, minimum.width, minimum.height));
            }
        }
        if (const auto parent = element.parent_element()) {
            // Two linked children under one parent are enough, and then each target among that
            // parent's children is judged by its own style. Either word anywhere in the style
            // attribute, as in "margin-left: 4px", prevents the finding.
            if (linked_count(*parent) >= 2 && !contains(style, "margin") && !contains(style, "padding")) {
                target.crowded = true;
                if (!spacing) spacing = create_simple_warning("mobile.touch_target_spacing");
                // The sink takes over what it receives, so it is given a copy and the shared
                // finding stays intact for the next target.
                sink(WarningOutput(*spacing));
            }
        }
    }
}

// Rebuilds the findings from short_of and crowded, in the order in which analyze_touch_targets
// raised them: size first, then spacing. A new kind of finding has to be added in both places.
std::vector<WarningOutput> TouchTarget::issues() const {
    std::vector<WarningOutput> out;
    if (short_of) out.push_back(size_warning(width, height, short_of->first, short_of->second));
    if (crowded) out.push_back(create_simple_warning("mobile.touch_target_spacing"));
    return out;
}

void MobileAnalyzer::analyze_responsive_images(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto IMAGE_SETS = html::Selector::must_parse("img[srcset], source[srcset]");
    for (const auto& element : document.select(IMAGE_SETS)) {
        ImageSet set;
        set.src = clean_url(attr_or_empty(element, "src"));
        if (const auto sizes = element.attr("sizes")) set.sizes = std::string(*sizes);
        const auto candidates = parse_srcset(attr_or_empty(element, "srcset"));
        // Counts all candidates, while the list below keeps only those with a width. "a.png 1x,
        // b.png 2x" gives a count of 2 and an empty list, and none of the width checks run.
        set.candidate_count = candidates.size();
        for (const auto& candidate : candidates) {
            if (candidate.width) set.candidates.emplace_back(clean_url(candidate.url), *candidate.width);
        }
        if (candidates.empty()) {
            set.issues.push_back(create_simple_warning("mobile.srcset_empty"));
        } else if (!set.candidates.empty()) {
            std::vector<std::uint32_t> widths;
            widths.reserve(set.candidates.size());
            for (const auto& candidate : set.candidates) widths.push_back(candidate.second);
            // One candidate of 480 or less is enough: widths 480 and 960 pass, 600 and 1200 do
            // not.
            if (std::none_of(widths.begin(), widths.end(), [](std::uint32_t w) { return w <= PHONE_WIDTH; }))
                set.issues.push_back(create_warning("mobile.srcset_missing_small", {{"src", set.src}}));
            // Sorting makes each ratio compare a width with the next larger one, whatever order
            // the author wrote them in.
            std::sort(widths.begin(), widths.end());
            for (std::size_t i = 1; i < widths.size(); ++i) {
                const float ratio = static_cast<float>(widths[i]) / static_cast<float>(widths[i - 1]);
                // Steps between 1.2 and 2 pass: 480 to 768 is 1.6, while 320 to 1200 is 3.75 and
                // is reported. The same width twice gives 1, which is reported as well. The loop
                // stops at the first such step, so an image set gets this finding once.
                if (ratio < 1.2f || ratio > 2.0f) {
                    set.issues.push_back(create_warning("mobile.srcset_scaling", {{"src", set.src}}));
                    break;
                }
            }
            if (!set.sizes && widths.size() >= 2)
                set.issues.push_back(create_warning("mobile.srcset_missing_sizes", {{"src", set.src}}));
        }
        // Copied rather than moved, because the record stored on the next line keeps its own
        // issues.
        findings.insert(findings.end(), set.issues.begin(), set.issues.end());
        image_sets.push_back(std::move(set));
    }
}

void MobileAnalyzer::analyze_font_sizes(const html::Document& document, std::vector<WarningOutput>& findings) {
    static const auto STYLED = html::Selector::must_parse("[style*='font-size']");
    for (const auto& element : document.select(STYLED)) {
        // Takes the first matching font-size of the style; an element whose value does not fit the
        // pattern gets no record.
        const auto match = font_size_regex().captures(attr_or_empty(element, "style"));
        if (!match) continue;
        const auto number = parse_u32(match->text(1)).value_or(0);
        // The size is printed from the parsed number, so "012" is stored as "12".
        FontConfiguration font{std::to_string(number), std::string(match->text(2)), {}};
        if (font.unit == "px") {
            if (number < min_font_size)
                font.issues.push_back(create_warning("mobile.font_size_small_px",
                                                     {{"size", font.size}, {"min", std::to_string(min_font_size)}}));
        } else if (font.unit == "em" || font.unit == "rem") {
            if (static_cast<float>(number) < 1.0f)
                font.issues.push_back(create_simple_warning("mobile.font_size_small_em"));
        } else if (number <= 99) {
            // The pattern allows four units and the branches above took three, so the unit here is
            // a percentage; 100 is the smallest one that passes.
            font.issues.push_back(create_simple_warning("mobile.font_size_small_percent"));
        }
        findings.insert(findings.end(), font.issues.begin(), font.issues.end());
        font_configurations.push_back(std::move(font));
    }
}

void MobileAnalyzer::analyze_media_queries(const html::Document& document, std::vector<WarningOutput>& findings) {
    const auto& index = document.index();
    for (const auto& style : index.by_tag("style")) {
        for (const auto prelude : media_preludes(audit_common::raw_text(style))) {
            MediaQuery query{std::string(prelude), {}, std::nullopt};
            // Only the first min-width of a prelude is read; a query without one has no breakpoint
            // and takes no part in the checks on widths.
            if (const auto match = min_width_regex().captures(prelude)) query.breakpoint = parse_u32(match->text(1));
            if (contains(prelude, "min-device-width") || contains(prelude, "max-device-width"))
                query.issues.push_back(create_simple_warning("mobile.media_query_device_width"));
            // The width must equal a table entry exactly: 768 passes and 600 is reported. The same
            // table decides the coverage below, so a non-standard width never covers a
            // neighbouring entry.
            if (query.breakpoint &&
                std::none_of(MOBILE_BREAKPOINTS.begin(), MOBILE_BREAKPOINTS.end(),
                             [&](const Breakpoint& b) { return b.width == *query.breakpoint; })) {
                query.issues.push_back(create_warning("mobile.media_query_non_standard",
                                                      {{"breakpoint", std::to_string(*query.breakpoint)}}));
            }
            findings.insert(findings.end(), query.issues.begin(), query.issues.end());
            media_queries.push_back(std::move(query));
        }
    }
    std::set<std::uint32_t> present;
    for (const auto& query : media_queries)
        if (query.breakpoint) present.insert(*query.breakpoint);
    // Runs once after all style elements, since a breakpoint may be covered by any of them. A page
    // without a min-width query gets all six findings.
    for (const auto& breakpoint : MOBILE_BREAKPOINTS) {
        if (present.count(breakpoint.width)) continue;
        findings.push_back(create_warning("mobile.media_query_missing", {{"name", std::string(breakpoint.name)},
                                                                         {"value", std::to_string(breakpoint.width)}}));
    }
}

void MobileAnalyzer::analyze_resources(const html::Document& document, std::vector<WarningOutput>& findings) const {
    static const auto NOT_LAZY = html::Selector::must_parse("img:not([loading='lazy'])");
    // "head > ..." tested on the parent, so the query stays on the element index.
    static const auto BLOCKING = html::Selector::must_parse(
        "link[rel='stylesheet']:not([media='print']), script:not([async]):not([defer])");
    static const auto HINTS = html::Selector::must_parse("link[rel='preload'], link[rel='prefetch']");
    static const std::array<std::pair<std::string_view, html::Selector>, 4> MEDIA{{
        {"img", html::Selector::must_parse("img[src]")},
        {"video", html::Selector::must_parse("video[src]")},
        {"audio", html::Selector::must_parse("audio[src]")},
        {"iframe", html::Selector::must_parse("iframe[src]")},
    }};

    // One finding with the number of images, whereas the loop over MEDIA below raises one for each
    // element.
    if (const auto count = document.select(NOT_LAZY).size(); count > 0)
        findings.push_back(create_warning("mobile.lazy_loading", {{"count", std::to_string(count)}}));
    std::size_t blocking = 0;
    // The selector finds candidates in the whole document and only direct children of the head are
    // counted. Two pass; the third raises the finding.
    for (const auto& element : document.select(BLOCKING)) blocking += audit_common::parent_is_head(element) ? 1 : 0;
    if (const auto count = blocking; count > 2)
        findings.push_back(create_warning("mobile.blocking_resources", {{"count", std::to_string(count)}}));
    for (const auto& [type, selector] : MEDIA) {
        for (const auto& element : document.select(selector)) {
            const auto src = clean_url(attr_or_empty(element, "src"));
            // A data URL carries its content inline, so there is no request to put off. The test
            // comes after clean_url, since a leading quote would hide the prefix.
            if (src.rfind("data:", 0) == 0) continue;
            // The attribute's presence is enough here, whatever its value. An image with
            // loading="eager" is skipped here but counted in the lazy_loading finding, and one
            // without the attribute appears in both.
            if (!element.has_attr("loading"))
                findings.push_back(create_warning("mobile.resource_no_lazy", {{"type", std::string(type)}, {"src", src}}));
        }
    }
    if (!document.select_first(HINTS)) findings.push_back(create_simple_warning("mobile.no_resource_hints"));
    bool service_worker = false;
    for (const auto& script : document.index().by_tag("script")) {
        // Looks for the word in the text inside script elements; a registration in a script loaded
        // through src is not seen.
        if (contains(audit_common::raw_text(script), "serviceWorker")) {
            service_worker = true;
            break;
        }
    }
    if (!service_worker) findings.push_back(create_simple_warning("mobile.no_service_worker"));
}

// The result of analyze_each can be dropped because it has no failing path and returns success
// every time.
Result<std::vector<WarningOutput>> MobileAnalyzer::analyze(const html::Document& document, const url::Url& page_url) {
    std::vector<WarningOutput> findings;
    (void)analyze_each(document, page_url, [&findings](WarningOutput&& finding) { findings.push_back(std::move(finding)); });
    return findings;
}

Result<void> MobileAnalyzer::analyze_each(const html::Document& document, const url::Url&, const FindingSink& sink) {
    std::vector<WarningOutput> findings;
    // Moves each finding to the sink, then clears the vector so that a later call does not hand
    // over the emptied findings again.
    const auto hand_over = [&] {
        for (auto& finding : findings) sink(std::move(finding));
        findings.clear();
    };
    analyze_viewport(document, findings);
    // Needed before the touch target step, which writes to the sink itself; without it the
    // viewport findings would come after the touch target findings.
    hand_over();
    analyze_touch_targets(document, sink);
    analyze_responsive_images(document, findings);
    analyze_font_sizes(document, findings);
    analyze_media_queries(document, findings);
    if (check_performance) analyze_resources(document, findings);
    // The remaining steps all append to the same vector, so one handover at the end keeps their
    // order.
    hand_over();
    return {};
}

}  // namespace sitelens::analyzers::mobile
