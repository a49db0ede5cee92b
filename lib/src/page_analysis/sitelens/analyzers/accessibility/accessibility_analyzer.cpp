// Accessibility checks in their fixed order: images, links, buttons, form inputs, document
// language, heading hierarchy.
#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/page/element_copy.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::analyzers::accessibility {
namespace {

// A violation carries the element's markup, cut where nested markup would make it long.
using page::element_copy::markup;

// Text after trimming, an aria-label, or an image with alt text inside.
bool has_accessible_name(const html::ElementIndex& index, const html::Element& element) {
    if (!unicode::trim_white_space(index.text_of(element)).empty()) return true;
    // Presence is what counts for aria-label here and for alt below; their values are not read.
    if (element.has_attr("aria-label")) return true;
    for (const auto& image : index.inside(index.by_tag("img"), element)) {
        if (image.has_attr("alt")) return true;
    }
    return false;
}

}  // namespace

AccessibilityAnalysisResult AccessibilityAnalysisResult::from_violations(std::vector<AccessibilityViolation> violations) {
    // Taken before the vector is moved away on the next line. Three violations cost 15 and score
    // 85; twenty or more score 0.
    const double penalty = 5.0 * static_cast<double>(violations.size());
    return AccessibilityAnalysisResult{std::move(violations), penalty >= 100.0 ? 0.0 : 100.0 - penalty};
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the keys in the output.
nlohmann::ordered_json to_ordered_json(const AccessibilityAnalysisResult& result) {
    auto violations = nlohmann::ordered_json::array();
    for (const auto& v : result.violations) {
        nlohmann::ordered_json entry;
        entry["key"] = v.key;
        entry["guideline"] = v.guideline;
        // An absent link, like an absent location below, is written as null, so the key is present
        // in every entry.
        entry["link"] = v.link ? nlohmann::ordered_json(*v.link) : nlohmann::ordered_json(nullptr);
        entry["element"] = v.element;
        if (v.location) {
            nlohmann::ordered_json location;
            location["line"] = v.location->line;
            location["column"] = v.location->column;
            location["xpath"] = v.location->xpath;
            entry["location"] = std::move(location);
        } else {
            entry["location"] = nullptr;
        }
        entry["message"] = v.message;
        violations.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["violations"] = std::move(violations);
    out["score"] = result.score;
    return out;
}

void AccessibilityAnalyzer::add_violation(std::string key, std::string guideline, std::string message,
                                          std::string element) {
    // Asked before anything is moved, since it needs the key and the message intact. A refused
    // violation leaves no record and therefore no finding, as analyze builds its findings from
    // `violations`.
    if (!findings_cap.admit(key, message)) return;
    violations.push_back(AccessibilityViolation{std::move(key), std::move(guideline), std::nullopt, std::move(element),
                                                std::nullopt, std::move(message)});
}

// Runs in two stages: the checks append to the member `violations`, then the findings are built
// from all it holds. It is not cleared at the start, so use a new analyzer for each page.
Result<std::vector<WarningOutput>> AccessibilityAnalyzer::analyze(const html::Document& document, const url::Url&) {
    // Parsed once and kept for later pages. Only input elements match; select and textarea do not.
    static const auto INPUTS = html::Selector::must_parse(
        "input:not([type='hidden']):not([type='submit']):not([type='button']):not([type='image'])");
    static const auto HEADINGS = html::Selector::must_parse("h1, h2, h3, h4, h5, h6");
    const auto& index = document.index();

    for (const auto& image : index.by_tag("img")) {
        // An empty alt passes, as that is how HTML marks a decorative image.
        if (!image.has_attr("alt"))
            add_violation("acc.missing_alt_text", "WCAG 1.1.1", "Image missing alt text", markup(image));
    }
    // Every a element is checked, with or without an href.
    for (const auto& link : index.by_tag("a")) {
        if (!has_accessible_name(index, link))
            add_violation("acc.empty_link", "WCAG 2.4.4", "Link contains no text or alternative text", markup(link));
    }
    for (const auto& button : index.by_tag("button")) {
        if (!has_accessible_name(index, button))
            add_violation("acc.empty_button", "WCAG 4.1.2", "Button contains no text or alternative text",
                          markup(button));
    }
    // The for values of every label, compared as strings: no selector is built from an id.
    std::unordered_set<std::string_view> label_targets;
    // Collected before the inputs are looked at, because a label may come after its input in the
    // page. The set holds views, not copies, so it must not outlive the document.
    for (const auto& label : index.by_tag("label")) {
        if (const auto target = label.attr("for")) label_targets.insert(*target);
    }
    for (const auto& input : document.select(INPUTS)) {
        if (input.has_attr("aria-label") || input.has_attr("aria-labelledby")) continue;
        // An input without an id cannot be the target of a label, so it falls through to the
        // violation.
        if (const auto id = input.attr("id"); id && label_targets.count(*id)) continue;
        add_violation("acc.missing_form_label", "WCAG 3.3.2", "Form input missing label", markup(input));
    }
    // Without a root element there is nothing to carry a lang, so the two findings exclude each
    // other.
    if (const auto roots = index.by_tag("html"); roots.empty()) {
        add_violation("acc.missing_html", "WCAG", "Missing html element", "");
    } else if (!roots.front().has_attr("lang")) {
        // A fixed text is given here, since the element's own markup would be that of the whole
        // page.
        add_violation("acc.missing_lang", "WCAG 3.1.1", "html element missing lang attribute", "<html>");
    }
    // 0 means no heading seen yet, so the first heading may have any level.
    int previous = 0;
    for (const auto& heading : document.select(HEADINGS)) {
        // The selector lets through only h1 to h6, so the second character is a digit: "h3" gives
        // 3.
        const int level = heading.local_name()[1] - '0';
        // Only steps down the hierarchy can skip: h2 to h4 is reported, h4 back to h2 is not.
        if (previous != 0 && level > previous + 1) {
            add_violation("acc.heading_hierarchy", "WCAG 1.3.1",
                          fmt::format("Skipped heading level: h{} to h{}", previous, level), markup(heading));
        }
        // Updated after a skip too, so h1, h3, h4 is reported once, for h1 to h3, and not again at
        // h4.
        previous = level;
    }

    std::vector<WarningOutput> findings;
    findings.reserve(violations.size());
    for (const auto& v : violations) {
        // Copies instead of moving, so `violations` stays complete for the stored result record.
        findings.push_back(WarningOutput{v.message, v.key, v.link, i18n::severity_for_key(v.key)});
    }
    return findings;
}

}  // namespace sitelens::analyzers::accessibility
