// The CSS analyzer: stylesheet links, the text of style elements and style attributes, scanned
// with fixed patterns and substring tests (stylesheet text is not parsed as CSS). Its result
// record is stored as the page's "css_analysis".
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/i18n/params.h"

namespace sitelens::analyzers::css {

using page::output::WarningOutput;

struct StylesheetInfo {
    std::optional<std::string> url;
    std::optional<std::string> media_query;
    bool inline_ = false;
    std::optional<std::size_t> size;
    std::vector<WarningOutput> issues;
};

struct CssAnalysisResult {
    std::vector<StylesheetInfo> stylesheets;
    std::size_t inline_styles_count = 0;
    // Sets are written in sorted order.
    std::set<std::string> unique_colors;
    std::set<std::string> used_units;
    std::set<std::string> vendor_prefixes;
    std::set<std::string> media_queries;
    std::vector<WarningOutput> important_declarations;
    std::vector<WarningOutput> potential_duplicates;
    std::vector<WarningOutput> accessibility_issues;
    std::vector<WarningOutput> performance_issues;
};

nlohmann::ordered_json to_ordered_json(const CssAnalysisResult& result);

class CSSAnalyzer : public Analyzer {
public:
    std::optional<std::string> base_url;
    std::optional<CssAnalysisResult> result;
    std::size_t max_inline_stylesheet_size = 500000;
    std::size_t max_style_attributes = 10;
    std::size_t max_colors = 20;
    bool check_accessibility = true;
    bool check_performance = true;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    // The content checks of one style element's text: findings go to `issues`, sets into result.
    void analyze_stylesheet_content(std::string_view text, std::vector<WarningOutput>& issues);

private:
    // Appends the finding unless the page's bound leaves it out, so the record carries no more
    // findings than the page keeps.
    void add(std::vector<WarningOutput>& to, std::string_view key, const i18n::Params& params);
    void add(std::vector<WarningOutput>& to, std::string_view key);
};

}  // namespace sitelens::analyzers::css
