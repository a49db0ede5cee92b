// The structured-data analyzer: Schema.org items of a page in JSON-LD, microdata and RDFa, each
// recorded and checked against the required, recommended and deprecated property tables. The
// page pipeline stores get_analysis_result() as the page output's "structured_data_analysis".
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/analyzers/item_nesting.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::html {
class Element;
}

namespace sitelens::analyzers::structured_data {

using page::output::WarningOutput;

struct StructuredDataItem {
    std::string schema_type;
    std::map<std::string, nlohmann::json> properties;
    std::vector<WarningOutput> issues;
};

struct MicrodataItem {
    std::map<std::string, std::string> properties;
    std::vector<MicrodataItem> nested_items;
    std::vector<WarningOutput> issues;
};

struct RDFaItem {
    std::map<std::string, std::string> properties;
    std::vector<WarningOutput> issues;
};

struct StructuredDataAnalysisResult {
    std::vector<StructuredDataItem> json_ld_items;
    std::vector<MicrodataItem> microdata_items;
    std::vector<RDFaItem> rdfa_items;
};

// JSON forms, keys in the order the page output writes them.
nlohmann::ordered_json to_ordered_json(const StructuredDataItem& item);
nlohmann::ordered_json to_ordered_json(const MicrodataItem& item);
nlohmann::ordered_json to_ordered_json(const RDFaItem& item);
nlohmann::ordered_json to_ordered_json(const StructuredDataAnalysisResult& result);

class StructuredDataAnalyzer : public Analyzer {
public:
    // Which checks run; a new analyzer has all four on.
    bool check_json_ld_properties = true;
    bool check_deprecated = true;
    bool check_microdata = true;
    bool check_rdfa = true;

    // Never fails; the page URL is not used. Findings come in pass order: JSON-LD, microdata,
    // RDFa. Every microdata item (itemscope with itemtype) and RDFa resource (typeof) is listed
    // with its own properties, down to MAX_ITEM_NESTING levels of nested markup.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const url::Url& page_url) override;

    // One parsed JSON-LD value: an array of items or one item.
    void process_json_ld(const nlohmann::json& value, std::vector<WarningOutput>& warnings);
    void analyze_json_ld_item(const nlohmann::json& value, std::vector<WarningOutput>& warnings);

    // The microdata item of an itemscope element: its own properties (those of its descendants
    // whose nearest itemscope ancestor it is) and the items nested directly in it, each with its
    // own. Markup nested more than MAX_ITEM_NESTING levels below the element is not read. Issues
    // stay empty.
    static MicrodataItem extract_microdata_item(const html::Element& element);

    // Copies of the items found so far.
    StructuredDataAnalysisResult get_analysis_result() const;

private:
    // `depth`: the element's nesting depth in the document (see item_nesting.h).
    static MicrodataItem extract_microdata_item(const html::Element& element, int depth);
    static RDFaItem extract_rdfa_item(const html::Element& element, int depth);
    void run_json_ld_pass(const html::Document& document, std::vector<WarningOutput>& warnings);
    void run_microdata_pass(const html::Document& document, std::vector<WarningOutput>& warnings);
    void run_rdfa_pass(const html::Document& document, std::vector<WarningOutput>& warnings);

    std::vector<StructuredDataItem> json_ld_items_;
    std::vector<MicrodataItem> microdata_items_;
    std::vector<RDFaItem> rdfa_items_;
};

}  // namespace sitelens::analyzers::structured_data
