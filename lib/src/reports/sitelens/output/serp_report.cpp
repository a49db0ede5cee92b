// JSON and CSV forms of search-snippet rows.
#include "sitelens/output/serp_report.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/json_numbers.h"

namespace sitelens::output {
namespace {

using nlohmann::ordered_json;
using serp_analyzer::SerpAnalysisResult;

// Turns search-snippet rows into a JSON array or CSV records and hands the text to a ReportWriter.
// The JSON document is built whole in memory and written in one call, while CSV goes out record by
// record. These names form the CSV header and match row_fields by position alone, and row_json
// spells the same keys out again, so a new field must go into all three at the same place. Neither
// writer function finishes the ReportWriter, so text may still sit in its buffer when they return.
constexpr const char* FIELD_NAMES[] = {
    "url",         "title",          "title_length",  "title_pixel_width",   "title_truncated",
    "meta_description", "description_length", "description_pixel_width", "description_truncated",
    "og_title",    "og_description", "twitter_title", "twitter_description", "issues",
    "timestamp",
};

// Keeps a missing text (null) apart from an empty one (""). The CSV form cannot: there both become
// an empty field.
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json row_json(const SerpAnalysisResult& row) {
    ordered_json issues = ordered_json::array();
    for (const auto issue : row.issues) issues.push_back(std::string(serp_analyzer::serp_issue_name(issue)));
    // ordered_json keeps keys in the order they are inserted, so the order of the assignments
    // below is the order in the report.
    ordered_json object = ordered_json::object();
    object["url"] = row.url;
    object["title"] = optional_text(row.title);
    object["title_length"] = row.title_length;
    object["title_pixel_width"] = f32_value(row.title_pixel_width);
    object["title_truncated"] = row.title_truncated;
    object["meta_description"] = optional_text(row.meta_description);
    object["description_length"] = row.description_length;
    object["description_pixel_width"] = f32_value(row.description_pixel_width);
    object["description_truncated"] = row.description_truncated;
    object["og_title"] = optional_text(row.og_title);
    object["og_description"] = optional_text(row.og_description);
    object["twitter_title"] = optional_text(row.twitter_title);
    object["twitter_description"] = optional_text(row.twitter_description);
    object["issues"] = std::move(issues);
    object["timestamp"] = row.timestamp;
    return object;
}

// Doubles each inner quote and wraps the field, so say "hi", ok becomes "say ""hi"", ok". A field
// without special characters is appended as it is.
void append_csv_field(std::string& record, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        record += field;
        return;
    }
    record += '"';
    for (const char c : field) {
        if (c == '"') record += '"';
        record += c;
    }
    record += '"';
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The comma depends on the position, not on the text so far, so empty fields keep their
        // column: "a", "", "b" gives a,,b even if the first field is empty too.
        if (i > 0) record += ',';
        append_csv_field(record, fields[i]);
    }
    // A record ends in a single LF, with no CR before it.
    record += '\n';
    return record;
}

std::string f32_text(float value) {
    const std::string text = sitelens::json::format_f32(value);
    // JSON's word for "no number" would be odd text in a numeric CSV column, so the cell is left
    // empty instead.
    return text == "null" ? std::string() : text;
}

std::vector<std::string> row_fields(const SerpAnalysisResult& row) {
    std::string issues;
    for (const auto issue : row.issues) {
        // Joining with ";" rather than a comma means the separator itself never forces quotes
        // around the cell. A row without issues gives an empty cell.
        if (!issues.empty()) issues += ';';
        issues += serp_analyzer::serp_issue_name(issue);
    }
    const auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // The order must follow FIELD_NAMES exactly: nothing checks it, and a swapped pair would put
    // values under the wrong header.
    return {row.url,
            text(row.title),
            std::to_string(row.title_length),
            f32_text(row.title_pixel_width),
            flag(row.title_truncated),
            text(row.meta_description),
            std::to_string(row.description_length),
            f32_text(row.description_pixel_width),
            flag(row.description_truncated),
            text(row.og_title),
            text(row.og_description),
            text(row.twitter_title),
            text(row.twitter_description),
            issues,
            row.timestamp};
}

}  // namespace

Result<void> write_serp_json(const std::vector<SerpAnalysisResult>& rows, ReportWriter& writer) {
    ordered_json array = ordered_json::array();
    // Without rows the array stays empty but is still written, so the report remains a valid JSON
    // document.
    for (const auto& row : rows) array.push_back(row_json(row));
    return writer.write(sitelens::json::dump(array, sitelens::json::Style::Pretty));
}

Result<void> write_serp_csv(const std::vector<SerpAnalysisResult>& rows, ReportWriter& writer) {
    // The two iterators select the vector's range constructor, which makes one string of each
    // name. The header is written even when there are no rows.
    if (auto header = writer.write(csv_record({std::begin(FIELD_NAMES), std::end(FIELD_NAMES)})); !header)
        return header;
    for (const auto& row : rows)
        if (auto written = writer.write(csv_record(row_fields(row))); !written) return written;
    return {};
}

}  // namespace sitelens::output
