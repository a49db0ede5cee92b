// Everything known about one analysed page, in the form in which it is stored. Built from a Page
// by Page::to_output and written once per page by formatters::json::to_json; nothing reads it
// back into this record (readers treat the stored text as generic JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/findings/link_info.h"
#include "sitelens/page/content.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/semantic/ngram_frequencies.h"

namespace sitelens::page::output {

// The fields come in the order of the stored keys, and every one is always written: an absent
// optional value is written as null. Records whose JSON form belongs to their own analyzer (web
// vitals metrics, CSS, structured data, JavaScript, accessibility and the provider reviews) are
// carried in that JSON form, made by the analyzer's own writer.
struct PageOutput {
    std::string url;
    // The full text of the page's parsed base URL, not only its domain.
    std::string base_domain;
    std::string encoding;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> hostname;
    std::optional<std::string> sitename;
    std::optional<std::string> date;
    std::optional<std::string> og_title;
    std::optional<std::string> og_description;
    std::optional<std::string> og_image;
    std::optional<std::string> twitter_title;
    std::optional<std::string> twitter_description;
    std::optional<std::string> twitter_image;
    std::vector<WarningOutput> warnings;
    std::vector<std::string> internal_links;
    std::vector<std::string> external_links;
    std::size_t total_word_count = 0;
    std::optional<std::string> content_hash;
    std::optional<content::TagTexts> headings;
    std::optional<content::TagTexts> additional_info;
    std::optional<std::uint64_t> ttfb_millis;
    std::optional<std::uint64_t> total_load_time_millis;
    std::vector<std::string> stylesheets;
    std::vector<std::string> scripts;
    std::vector<std::string> images;
    // Metric name -> metric record; an empty object when no metric is known.
    nlohmann::ordered_json web_vitals_metrics = nlohmann::ordered_json::object();
    double web_vitals_score = 0.0;
    std::vector<std::string> web_vitals_recommendations;
    std::optional<nlohmann::ordered_json> css_analysis;
    std::optional<nlohmann::ordered_json> structured_data_analysis;
    std::optional<nlohmann::ordered_json> javascript_analysis;
    std::optional<nlohmann::ordered_json> anthropic_analysis;
    std::optional<nlohmann::ordered_json> deepseek_analysis;
    std::optional<nlohmann::ordered_json> openai_analysis;
    std::optional<nlohmann::ordered_json> gemini_analysis;
    std::optional<nlohmann::ordered_json> accessibility_analysis;
    std::optional<std::vector<analyzers::link::LinkInfo>> link_analysis;
    std::optional<std::string> ssl_expiration_date;
    std::optional<std::string> ssl_issuer_name;
    // All three present or all three absent: they come from one set of phrase counts.
    std::optional<semantic::NgramCounts> ngrams_1;
    std::optional<semantic::NgramCounts> ngrams_2;
    std::optional<semantic::NgramCounts> ngrams_3;
    std::optional<std::string> redirected_to;
};

}  // namespace sitelens::page::output
