// The metadata analyzer: head-of-page signals that search engines and social sites read (meta
// tags, robots directives, viewport, description, title, h1 count, canonical link, OpenGraph,
// Twitter Card and Schema.org data). Findings come from the message catalogue; the records it
// keeps are read back by the page pipeline through the accessors.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers::metadata {

using page::output::WarningOutput;

struct MetaTag {
    // The name attribute, else the property attribute, else empty; trimmed and lower-cased.
    std::string name;
    // The content attribute as written; empty when absent.
    std::string content;
    std::vector<WarningOutput> issues;
};

struct OpenGraphData {
    std::string og_type;
    std::vector<WarningOutput> issues;
    // Property name without "og:" -> content.
    std::map<std::string, std::string> properties;
};

struct TwitterCardData {
    std::string card_type;
    std::vector<WarningOutput> issues;
    // Field name without "twitter:" -> content.
    std::map<std::string, std::string> properties;
};

struct SchemaOrgData {
    std::string schema_type;
    std::vector<WarningOutput> issues;
    std::map<std::string, nlohmann::json> properties;
};

class MetadataAnalyzer : public Analyzer {
public:
    // Which checks run; the page pipeline leaves all four on.
    bool check_schema = true;
    bool check_open_graph = true;
    bool check_twitter = true;
    // Check required OpenGraph, Twitter Card and Schema.org properties.
    bool check_required = true;

    // Never fails. Appends to the lists below, which step 2 (essential tags) and the microdata
    // fallback also read, so use a fresh analyzer per page.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const url::Url& page_url) override;

    // Records the Schema.org items of one parsed JSON-LD value and appends their findings to
    // `warnings`.
    void analyze_schema_json(const nlohmann::json& value, std::vector<WarningOutput>& warnings);

    // The findings of a robots meta tag's content.
    static std::vector<WarningOutput> validate_robots(const std::string& content);

    const std::vector<MetaTag>& meta_tags() const { return meta_tags_; }
    const std::vector<OpenGraphData>& open_graph() const { return open_graph_; }
    const std::vector<TwitterCardData>& twitter_cards() const { return twitter_cards_; }
    // JSON-LD items, or microdata items when the page had no JSON-LD item. A microdata item's
    // properties are its own: those of an item nested in it stay with the nested item. Microdata
    // nested more than MAX_ITEM_NESTING levels deep (item_nesting.h) is not read.
    const std::vector<SchemaOrgData>& schema_data() const { return schema_data_; }

private:
    void check_meta_tags(const html::Document& document, std::vector<WarningOutput>& warnings);
    void check_essential_tags(std::vector<WarningOutput>& warnings) const;
    void check_open_graph_tags(const html::Document& document, std::vector<WarningOutput>& warnings);
    void check_twitter_tags(const html::Document& document, std::vector<WarningOutput>& warnings);
    void check_json_ld(const html::Document& document, std::vector<WarningOutput>& warnings);
    void check_microdata(const html::Document& document, std::vector<WarningOutput>& warnings);

    std::vector<MetaTag> meta_tags_;
    std::vector<OpenGraphData> open_graph_;
    std::vector<TwitterCardData> twitter_cards_;
    std::vector<SchemaOrgData> schema_data_;
};

}  // namespace sitelens::analyzers::metadata
