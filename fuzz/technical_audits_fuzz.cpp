// Fuzzes the technical audit analyzers on one page: the input is the page's HTML; every analyzer
// runs on it as the page pipeline runs them. Nothing may throw, and the scores stay within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"
#include "sitelens/analyzers/css/css_analyzer.h"
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"
#include "sitelens/analyzers/javascript/javascript_analyzer.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/analyzers/performance/performance_analyzer.h"
#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace {

#define check(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

using namespace sitelens::analyzers;

template <class A>
void run(A& analyzer, const sitelens::html::Document& document, const sitelens::url::Url& page_url) {
    const auto findings = analyzer.analyze(document, page_url);
    check(findings.has_value());
    for (const auto& finding : *findings) check(finding.key.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto page_url = *sitelens::url::parse("https://fuzz.test/dir/page");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto document = sitelens::html::Document::parse(text);

        web_vitals::WebVitalsAnalyzer vitals;
        run(vitals, document, page_url);
        const auto vitals_result = web_vitals::WebVitalsAnalysisResult::from_analyzer(vitals);
        check(vitals_result.score >= 0.0 && vitals_result.score <= 100.0);
        check(vitals.metrics.size() <= 6);

        mobile::MobileAnalyzer mobile;
        run(mobile, document, page_url);
        performance::PerformanceAnalyzer performance;
        run(performance, document, page_url);
        css::CSSAnalyzer css;
        run(css, document, page_url);
        check(css.result.has_value());
        (void)css::to_ordered_json(*css.result).dump();
        accessibility::AccessibilityAnalyzer accessibility;
        run(accessibility, document, page_url);
        const auto accessibility_result =
            accessibility::AccessibilityAnalysisResult::from_violations(accessibility.violations);
        check(accessibility_result.score >= 0.0 && accessibility_result.score <= 100.0);
        (void)accessibility::to_ordered_json(accessibility_result).dump();
        internationalization::InternationalizationAnalyzer i18n;
        run(i18n, document, page_url);
        security::SecurityAnalyzer security;
        run(security, document, page_url);
        javascript::JavaScriptAnalyzer javascript;
        run(javascript, document, page_url);
        (void)javascript::to_ordered_json(javascript.get_analysis_result()).dump();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        check(false);
    }
    return 0;
}
