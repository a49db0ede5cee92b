// Where the technical audit analyzers join the page pipeline, and which categories gate them.
#include "sitelens/page/technical_audits.h"

#include <memory>

#include <fmt/format.h>
#include <utility>

#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"
#include "sitelens/analyzers/css/css_analyzer.h"
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"
#include "sitelens/analyzers/javascript/javascript_analyzer.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/analyzers/performance/performance_analyzer.h"
#include "sitelens/analyzers/security/certificate_lookup.h"
#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/log/facade.h"
#include "sitelens/page/page.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/redact.h"

namespace sitelens::page::technical_audits {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::page::analyzer";

// These numbers are looked up in the audit profile, so they must agree with its category
// numbering. CSS and accessibility have no constant here because their passes run on HTML pages
// whatever the profile enables.
constexpr audit_profiles::AnalyzerCategory PERFORMANCE = 10;
constexpr audit_profiles::AnalyzerCategory JAVASCRIPT = 11;
constexpr audit_profiles::AnalyzerCategory MOBILE = 13;
constexpr audit_profiles::AnalyzerCategory SECURITY = 14;
constexpr audit_profiles::AnalyzerCategory INTERNATIONALIZATION = 16;
constexpr audit_profiles::AnalyzerCategory WEB_VITALS = 17;

// The config is dereferenced unchecked, which relies on Page::create having refused a null one.
bool enabled(const Page& page, audit_profiles::AnalyzerCategory category) {
    return page.config->analyzer_config.is_category_enabled(category);
}

}  // namespace

// The analyzer is emptied in a fixed order: first its findings, then its count of left-out
// findings, and last the whole object is moved into the result record. Reading a member after that
// last move would read a moved-from object.
void estimate_web_vitals(Page& page, const html::Document& document, const url::Url& page_url) {
    analyzers::web_vitals::WebVitalsAnalyzer analyzer;
    auto findings = analyzer.analyze(document, page_url);
    if (findings) {
        page.web_vitals.findings = std::move(*findings);
    } else {
        // Absent means the estimate gave no findings list, which differs from an empty list,
        // meaning it ran and found nothing. Metrics, score and recommendations are still taken
        // from the analyzer below.
        page.web_vitals.findings.reset();
    }
    page.finding_cap.add_left_out(std::move(analyzer.findings_cap));
    auto result = analyzers::web_vitals::WebVitalsAnalysisResult::from_analyzer(std::move(analyzer));
    page.web_vitals.metrics = std::move(result.metrics);
    page.web_vitals.score = result.score;
    page.web_vitals.recommendations = std::move(result.recommendations);
}

// Only appends to the list; where its analyzers stand depends on when the caller calls it.
void box_leading_analyzers(Page& page) {
    if (page.is_xml) return;
    if (enabled(page, INTERNATIONALIZATION)) {
        page.analyzers.push_back(std::make_unique<analyzers::internationalization::InternationalizationAnalyzer>());
    }
}

void box_trailing_analyzers(Page& page) {
    if (page.is_xml) return;
    if (enabled(page, MOBILE)) page.analyzers.push_back(std::make_unique<analyzers::mobile::MobileAnalyzer>());
    if (enabled(page, PERFORMANCE)) {
        page.analyzers.push_back(std::make_unique<analyzers::performance::PerformanceAnalyzer>());
    }
    if (enabled(page, SECURITY)) page.analyzers.push_back(std::make_unique<analyzers::security::SecurityAnalyzer>());
    if (enabled(page, WEB_VITALS)) {
        // The estimate has to run before this for its findings to be reused. The exchange matters:
        // a plain move would leave the page's optional engaged around an emptied list, and a
        // second rebuild would take that as a finished estimate without findings.
        auto analyzer = std::make_unique<analyzers::web_vitals::WebVitalsAnalyzer>();
        // Handed over once; a later rebuild of the list runs the analyzer itself.
        analyzer->known_findings = std::exchange(page.web_vitals.findings, std::nullopt);
        page.analyzers.push_back(std::move(analyzer));
    }
}

// On an error neither findings nor record are taken, and css_analysis keeps its earlier value. The
// set of seen messages is shared with the later passes, so a text merged here is not accepted
// again from them.
void run_before_structured_data(Page& page, const html::Document& document, const url::Url& page_url,
                                std::unordered_set<std::string>& seen) {
    if (page.is_xml) return;
    analyzers::css::CSSAnalyzer css;
    if (auto findings = css.analyze(document, page_url)) {
        page.merge_findings(seen, std::move(*findings), std::move(css.findings_cap));
        page.css_analysis = std::move(css.result);
    }
}

// JavaScript findings are merged before the accessibility ones, so when both report the same text
// the JavaScript finding is the one kept.
void run_after_structured_data(Page& page, const html::Document& document, const url::Url& page_url,
                               std::unordered_set<std::string>& seen) {
    if (page.is_xml) return;
    if (enabled(page, JAVASCRIPT)) {
        analyzers::javascript::JavaScriptAnalyzer javascript;
        if (auto findings = javascript.analyze(document, page_url)) {
            page.merge_findings(seen, std::move(*findings), std::move(javascript.findings_cap));
            page.javascript_analysis = javascript.get_analysis_result();
        }
    }
    analyzers::accessibility::AccessibilityAnalyzer accessibility;
    if (auto findings = accessibility.analyze(document, page_url)) {
        page.merge_findings(seen, std::move(*findings), std::move(accessibility.findings_cap));
        // The record is built from the violations the run left in the analyzer, apart from the
        // findings merged above, and takes them over by move.
        page.accessibility_analysis =
            analyzers::accessibility::AccessibilityAnalysisResult::from_violations(std::move(accessibility.violations));
    }
}

// No category gates this, so it runs for HTML pages even with the security audit off. It has three
// outcomes: an error adds a warning, a success without a certificate changes nothing, and a
// certificate fills both fields.
void lookup_certificate(Page& page) {
    if (page.is_xml) return;
    analyzers::security::CertificateLookupOptions options;
    // The net guard setting reaches only the built-in lookup; a lookup set on the page is given
    // the URL alone.
    options.guarded = page.config->enable_net_guard;
    auto outcome = page.certificate_lookup
                       ? page.certificate_lookup(page.url)
                       : analyzers::security::extract_ssl_certificate_expiration(page.url, options);
    if (!outcome) {
        const auto text = outcome.error().display();
        log::logf(log::Level::Error, LOG_TARGET, "Error extracting SSL info for {}: {}",
                  redact::mask_url_passwords(page.url), text);
        // Not merged: every failed lookup keeps its own warning.
        page.warnings.push_back(page::output::WarningOutput{fmt::format("Failed to check SSL certificate: {}", text),
                                                            std::nullopt, std::nullopt,
                                                            page::output::Severity::medium});
        return;
    }
    if (*outcome) {
        page.ssl_expiration_date = std::move((*outcome)->expiration_date);
        page.ssl_issuer_name = std::move((*outcome)->issuer_name);
    }
}

}  // namespace sitelens::page::technical_audits
