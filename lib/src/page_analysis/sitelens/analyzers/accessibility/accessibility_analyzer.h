// The accessibility analyzer: a few WCAG 2.1 checks (text alternatives of images, accessible names
// of links, buttons and form inputs, the document language, the heading hierarchy). Its messages
// are its own English texts; only the severity comes from the catalogue. The result record is
// stored as the page's "accessibility_analysis".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers::accessibility {

using page::output::WarningOutput;

// Part of the stored format; no check fills it.
struct AccessibilityLocation {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string xpath;
};

struct AccessibilityViolation {
    std::string key;
    std::string guideline;
    std::optional<std::string> link;
    std::string element;
    std::optional<AccessibilityLocation> location;
    std::string message;
};

struct AccessibilityAnalysisResult {
    std::vector<AccessibilityViolation> violations;
    double score = 100.0;

    // The score is 100 - 5 per violation, never below 0.
    static AccessibilityAnalysisResult from_violations(std::vector<AccessibilityViolation> violations);
};

nlohmann::ordered_json to_ordered_json(const AccessibilityAnalysisResult& result);

class AccessibilityAnalyzer : public Analyzer {
public:
    std::vector<AccessibilityViolation> violations;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    void add_violation(std::string key, std::string guideline, std::string message, std::string element);
};

}  // namespace sitelens::analyzers::accessibility
