// The web-vitals estimate: six lab metrics judged from the markup alone (nothing is fetched or
// timed), a per-resource pass over scripts, stylesheets, images and font preloads, and the result
// record with its score and recommendations that the page stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/i18n/params.h"

namespace sitelens::html {
class Element;
}

namespace sitelens::analyzers::web_vitals {

using page::output::WarningOutput;

enum class MetricRating { Good, NeedsImprovement, Poor };

const char* rating_name(MetricRating rating);

struct WebVitalsMetric {
    std::string name;
    double value = 0.0;
    MetricRating rating = MetricRating::Good;
    std::vector<WarningOutput> issues;
};

// {"name", "value", "rating", "issues"}.
nlohmann::ordered_json to_ordered_json(const WebVitalsMetric& metric);

struct ResourceMetrics {
    std::string resource_type;
    std::vector<WarningOutput> issues;
    std::uint64_t size = 0;
};

class WebVitalsAnalyzer : public Analyzer {
public:
    std::vector<WebVitalsMetric> metrics;
    std::vector<ResourceMetrics> resource_metrics;
    std::optional<std::string> base_url;
    double total_blocking_time = 0.0;
    bool check_loading_metrics = true;
    bool check_resources = true;
    bool check_layout_shift = true;
    // Findings of an earlier run with the same values on the same document and URL: the next
    // analyze hands them back instead of checking the page again.
    std::optional<std::vector<WarningOutput>> known_findings;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    // The six metric sections; appends to metrics and resource_metrics.
    std::vector<WarningOutput> analyze_core_web_vitals(const html::Document& document);
    // Whether a preload link inside the element's parent names the element's URL.
    static bool has_resource_hint(const html::Element& element);
    static std::string clean_url(std::string_view url);
    ResourceMetrics create_resource_metrics(const html::Element& element, std::string_view resource_type) const;
    bool is_external_url(std::string_view url) const;

private:
    // Appends the finding unless the page's bound leaves it out, so the metrics, the resource
    // records and the recommendations carry no more findings than the page keeps.
    void add(std::vector<WarningOutput>& issues, std::string_view key, const i18n::Params& params);
    void add(std::vector<WarningOutput>& issues, std::string_view key);
    void analyze_render_blocking_resources(const html::Document& document, std::vector<WarningOutput>& issues) const;
    std::vector<WarningOutput> analyze_resources(const html::Document& document);
    void add_metric(std::string name, double value, std::vector<WarningOutput> issues,
                    std::vector<WarningOutput>& all, std::optional<MetricRating> rating_without_issues = {});
};

struct WebVitalsAnalysisResult {
    // In the order the analyzer computed them.
    std::vector<WebVitalsMetric> metrics;
    std::vector<ResourceMetrics> resource_metrics;
    double score = 100.0;
    std::vector<std::string> recommendations;

    static WebVitalsAnalysisResult from_analyzer(const WebVitalsAnalyzer& analyzer);
    // The same for an analyzer that is done: its records move into the result.
    static WebVitalsAnalysisResult from_analyzer(WebVitalsAnalyzer&& analyzer);

private:
    static WebVitalsAnalysisResult from_records(std::vector<WebVitalsMetric> metrics,
                                                std::vector<ResourceMetrics> resource_metrics);
};

// The stored "web_vitals_metrics" object: one member per metric, named by the metric.
nlohmann::ordered_json metrics_to_ordered_json(const std::vector<WebVitalsMetric>& metrics);

}  // namespace sitelens::analyzers::web_vitals
