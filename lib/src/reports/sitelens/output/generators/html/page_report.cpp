// The page report: its context follows the stored data's presence rules (a variable the data
// does not hold stays undefined), with two additions the built-in templates rely on:
// "http_urls" (the context's URLs that may become links) and "warning_groups" (the findings
// grouped by severity, most severe first).
#include "sitelens/output/generators/html/page_report.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/field_vitals/demote.h"
#include "sitelens/field_vitals/field_vitals.h"
#include "sitelens/output/generators/html/keyword_scores.h"
#include "sitelens/output/report_writer.h"
#include "sitelens/url/url.h"

namespace sitelens::output::generators::html {
namespace {

using templating::List;
using templating::Map;
using templating::Value;

constexpr std::array<std::string_view, 10> TEXT_KEYS = {
    "description", "author", "hostname", "sitename", "og_title",
    "og_description", "og_image", "twitter_title", "twitter_description", "twitter_image"};
constexpr std::array<std::string_view, 6> SOCIAL_KEYS = {"og_title",      "og_description", "og_image",
                                                         "twitter_title", "twitter_description", "twitter_image"};
constexpr std::array<std::string_view, 5> LINK_LISTS = {"internal_links", "external_links", "images", "scripts",
                                                        "stylesheets"};
constexpr std::array<std::string_view, 4> REVIEWS = {"anthropic", "deepseek", "openai", "gemini"};
// The order here is the order of the groups on the page. The first text must equal the stored
// severity exactly, the second is the label shown.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SEVERITIES = {
    {{"critical", "Critical"}, {"high", "High"}, {"medium", "Medium"}, {"low", "Low"}}};

// Parsing with exceptions turned off yields a discarded value for broken text, which becomes
// nullopt. The text "null" is valid JSON and gives a null value instead.
std::optional<nlohmann::json> parse(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Accepts a null record, so callers need no check for a page without one. A key that holds JSON
// null still gives a pointer, which lets page_context tell a missing field (undefined) from a null
// one (none). The pointer reaches into the record.
const nlohmann::json* member(const nlohmann::json* record, std::string_view key) {
    if (record == nullptr || !record->is_object()) return nullptr;
    const auto it = record->find(key);
    return it == record->end() ? nullptr : &*it;
}

bool non_empty_text(const nlohmann::json* value) {
    return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Field data as the page report shows it. Text that is not a field-data record gives nothing.
std::optional<nlohmann::ordered_json> field_vitals_view(const std::string& text) {
    const auto record = field_vitals::from_json_text(text);
    if (!record) return std::nullopt;
    return field_vitals::report_view(*record);
}

// A missing or non-array value gives an empty list, and items that are not strings are skipped.
List string_list(const nlohmann::json* value) {
    List list;
    if (value == nullptr || !value->is_array()) return list;
    for (const auto& item : *value)
        if (item.is_string()) list.emplace_back(item.get<std::string>());
    return list;
}

// Scans the findings once per severity, so each group keeps the order in which they were stored.
// Findings with the severities "low", "critical" and "info" give the groups critical, low and
// other.
Value warning_groups(const List& warnings) {
    List groups;
    // A finding that is no map, or has no severity text, yields an empty string, matches no known
    // severity and lands in the "other" group.
    auto severity_of = [](const Value& w) -> std::string {
        const Value* s = w.is_map() ? w.as_map().find("severity") : nullptr;
        return s && s->is_text() ? s->as_text() : std::string();
    };
    auto add_group = [&](std::string_view severity, std::string_view label, List members) {
        // Empty groups are left out, so a template never meets a heading without findings.
        if (members.empty()) return;
        Map group;
        group.set("severity", Value(severity));
        group.set("label", Value(label));
        group.set("warnings", Value(std::move(members)));
        groups.emplace_back(std::move(group));
    };
    for (const auto& [severity, label] : SEVERITIES) {
        List members;
        for (const auto& w : warnings)
            if (severity_of(w) == severity) members.push_back(w);
        add_group(severity, label, std::move(members));
    }
    List other;
    for (const auto& w : warnings) {
        const auto s = severity_of(w);
        // The exact complement of the loop above: each finding ends up in one group and none is
        // lost.
        if (std::none_of(SEVERITIES.begin(), SEVERITIES.end(), [&](const auto& p) { return p.first == s; }))
            other.push_back(w);
    }
    add_group("other", "Other", std::move(other));
    return Value(std::move(groups));
}

// Every URL the templates may link to, mapped to true when it is http(s).
class HttpUrls {
public:
    // Empty text and URLs of other schemes get no entry, so a template can treat a URL without one
    // as plain text.
    void add(const Value& v) {
        if (v.is_text() && !v.as_text().empty() && is_http_url(v.as_text())) urls_.set(v.as_text(), Value(true));
    }
    void add_all(const Value& list) {
        if (!list.is_list()) return;
        for (const auto& item : list.as_list()) add(item);
    }
    // For lists of maps, such as findings, whose URL sits under "link". Items of another shape are
    // skipped.
    void add_member_links(const Value& list) {
        if (!list.is_list()) return;
        for (const auto& item : list.as_list())
            if (item.is_map())
                if (const Value* link = item.as_map().find("link")) add(*link);
    }
    // Moves the map out, so it has to be the last call on the object.
    Value take() { return Value(std::move(urls_)); }

private:
    Map urls_;
};

}  // namespace

// Broken JSON is skipped, not reported, and the stored order is kept. That order matters:
// page_context reads the first record alone, while the site keyword tables read them all.
std::vector<nlohmann::json> parse_page_records(const std::vector<storage::AnalyzerOutput>& outputs) {
    std::vector<nlohmann::json> records;
    for (const auto& output : outputs) {
        if (output.analyzer_name != "complete_analysis") continue;
        if (auto record = parse(output.output_data)) records.push_back(std::move(*record));
    }
    return records;
}

// Adds up the lengths of the stored arrays: two outputs with 3 and 2 findings give 5. Text that
// does not parse adds nothing.
std::uint64_t count_warnings(const std::vector<storage::AnalyzerOutput>& outputs) {
    std::uint64_t count = 0;
    for (const auto& output : outputs) {
        if (output.analyzer_name != "warnings") continue;
        const auto parsed = parse(output.output_data);
        if (parsed && parsed->is_array()) count += parsed->size();
    }
    return count;
}

// Text that does not parse as a URL counts as no link, the same as one with another scheme.
bool is_http_url(const std::string& text) {
    const auto parsed = url::parse(text);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

Value page_context(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs,
                   const std::vector<nlohmann::json>& records) {
    // Stays null for a page without a parsed record. member() then finds nothing, so the steps
    // below fall back to their defaults or leave the variable undefined.
    const nlohmann::json* record = records.empty() ? nullptr : &records.front();
    Map context;
    HttpUrls http_urls;
    context.set("url", Value(page.url));
    http_urls.add(Value(page.url));
    context.set("date", Value(page.crawl_timestamp));
    const auto* title = member(record, "title");
    // A null or missing title reads "No Title", here and in the page's heading.
    context.set("title", Value(title && title->is_string() ? title->get<std::string>() : std::string("No Title")));
    // A missing key stays undefined, while one that holds null or another type is set to none, so
    // a template can tell the two apart.
    for (const auto key : TEXT_KEYS) {
        const auto* value = member(record, key);
        if (value == nullptr) continue;
        context.set(std::string(key), value->is_string() ? Value(value->get<std::string>()) : Value::none());
    }
    if (record != nullptr) {
        // Only a card with something to show makes the section appear.
        const bool social = std::any_of(SOCIAL_KEYS.begin(), SOCIAL_KEYS.end(),
                                        [&](std::string_view key) { return non_empty_text(member(record, key)); });
        // Defined, true or false, whenever there is a record, and undefined without one.
        context.set("has_social_media", Value(social));
        // Reads the images back from the context, so it must come after the text keys have been
        // set.
        for (const std::string_view key : {"og_image", "twitter_image"})
            if (const Value* image = context.find(key)) http_urls.add(*image);
    }
    // Unlike the text fields the word count is always defined: a missing value, -5, 12.5 or "300"
    // all give 0. The unsigned test comes first so that large counts are not read through a signed
    // type.
    const auto* words = member(record, "total_word_count");
    const bool word_count_usable =
        words && (words->is_number_unsigned() || (words->is_number_integer() && words->get<std::int64_t>() >= 0));
    context.set("total_word_count", word_count_usable ? Value(words->get<std::uint64_t>()) : Value(0));
    // These lists are always set, possibly empty. The URLs are collected before the list is moved
    // into the context.
    for (const auto key : LINK_LISTS) {
        Value list(string_list(member(record, key)));
        http_urls.add_all(list);
        context.set(std::string(key), std::move(list));
    }
    if (const auto* score = member(record, "web_vitals_score"))
        context.set("web_vitals_score", score->is_number() ? Value(score->get<double>()) : Value::none());
    for (const std::string_view key : {"web_vitals_metrics", "web_vitals_recommendations"})
        if (const auto* value = member(record, key)) context.set(std::string(key), Value::from_json(*value));
    if (const auto* ssl = member(record, "ssl_expiration_date"))
        context.set("ssl_expiration_date", ssl->is_string() ? Value(ssl->get<std::string>()) : Value::none());
    // Null counts as absent here, so neither the analysis nor its flag is set for it.
    if (const auto* accessibility = member(record, "accessibility_analysis"); accessibility && !accessibility->is_null()) {
        Value analysis = Value::from_json(*accessibility);
        // The violations must be searched before the next step moves the analysis away.
        if (analysis.is_map())
            if (const Value* violations = analysis.as_map().find("violations")) http_urls.add_member_links(*violations);
        context.set("accessibility_analysis", std::move(analysis));
        context.set("has_accessibility_analysis", Value(true));
    }
    if (record != nullptr) {
        // A stored ranking wins, whatever it holds; the counts are ranked only when the key is
        // missing. An empty result leaves the variable undefined.
        if (const auto* stored = member(record, "keyword_analysis")) {
            context.set("keyword_analysis", Value::from_json(*stored));
        } else if (auto ranking = calculate_page_keyword_analysis(*record); !ranking.empty()) {
            context.set("keyword_analysis", keyword_rows(std::move(ranking)));
        }
    }

    List warnings;
    std::optional<nlohmann::ordered_json> field_vitals;
    std::array<std::optional<Value>, REVIEWS.size()> reviews;
    for (const auto& output : outputs) {
        if (output.analyzer_name == "warnings") {
            const auto parsed = parse(output.output_data);
            if (!parsed) continue;
            // A value that is not an array is taken as one single finding.
            if (!parsed->is_array()) {
                warnings.push_back(Value::from_json(*parsed));
                continue;
            }
            for (const auto& item : *parsed) warnings.push_back(Value::from_json(item));
        } else if (output.analyzer_name == "field_vitals") {
            // The first output that converts is kept, and unusable ones before it are passed over.
            if (!field_vitals) field_vitals = field_vitals_view(output.output_data);
        } else {
            for (std::size_t i = 0; i < REVIEWS.size(); ++i) {
                if (output.analyzer_name != fmt::format("{}_analysis", REVIEWS[i])) continue;
                // Here the last output that parses wins, and a broken one does not erase an
                // earlier review.
                if (const auto parsed = parse(output.output_data)) reviews[i] = Value::from_json(*parsed);
            }
        }
    }
    // Without findings both variables stay undefined. The groups hold copies, so they are built
    // before the list itself is moved into the context.
    if (!warnings.empty()) {
        Value list(std::move(warnings));
        http_urls.add_member_links(list);
        context.set("warning_groups", warning_groups(list.as_list()));
        context.set("warnings", std::move(list));
    }
    if (field_vitals) context.set("field_vitals", Value::from_json(*field_vitals));
    for (std::size_t i = 0; i < REVIEWS.size(); ++i) {
        // The same name serves as analyzer name, record key and template variable.
        const std::string key = fmt::format("{}_analysis", REVIEWS[i]);
        // The crawl keeps the reviews inside the page record; an output of the same name wins.
        if (!reviews[i])
            if (const auto* stored = member(record, key); stored && stored->is_object()) reviews[i] = Value::from_json(*stored);
        // With no review from either source, both the variable and its "has_" flag stay undefined.
        if (!reviews[i]) continue;
        context.set(key, std::move(*reviews[i]));
        context.set("has_" + key, Value(true));
    }
    // Set last, when all URLs have been collected, and set even when empty: generate_page_html
    // relies on finding it.
    context.set("http_urls", http_urls.take());
    return Value(std::move(context));
}

// Renders twice: "page.html" gives the body, which "page_file.html" then wraps as a full document.
// Both must succeed before the file is opened, so a template error leaves no partial page.
Result<void> generate_page_html(const templating::Engine& templates, const std::string& pages_dir,
                                const std::string& file_name, const storage::PageData& page,
                                const std::vector<storage::AnalyzerOutput>& outputs,
                                const std::vector<nlohmann::json>& records) {
    const Value context = page_context(page, outputs, records);
    auto body = templates.render("page.html", context);
    if (!body) return tl::unexpected(body.error());
    // Follows the same rule as the title in page_context, so the wrapper and the body show the
    // same one.
    const auto* title = records.empty() ? nullptr : member(&records.front(), "title");
    Map wrapper;
    wrapper.set("url", Value(page.url));
    wrapper.set("title", Value(title && title->is_string() ? title->get<std::string>() : std::string("No Title")));
    wrapper.set("page_content", Value(std::move(*body)));
    // Dereferenced without a check because page_context sets this variable on every path.
    wrapper.set("http_urls", *context.as_map().find("http_urls"));
    const auto document = templates.render("page_file.html", Value(std::move(wrapper)));
    if (!document) return tl::unexpected(document.error());
    // `file_name` must come without an extension, since ".html" is added here.
    return write_new_file(pages_dir + "/" + file_name + ".html",
                          [&](ReportWriter& writer) { return writer.write(*document); });
}

}  // namespace sitelens::output::generators::html
