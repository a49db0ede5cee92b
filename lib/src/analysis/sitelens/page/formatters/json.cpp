// Writes a PageOutput as pretty JSON through the project's one JSON writer, so numbers, escapes
// and layout match every other stored text.
#include "sitelens/page/formatters/json.h"

#include <exception>
#include <optional>
#include <utility>

#include "sitelens/json/json_writer.h"

namespace sitelens::page::formatters::json {
namespace {

using nlohmann::ordered_json;

// Turns an absent value into an explicit null, so its key stays in the object. A present value
// goes through the library's own conversion, so T must be a type that nlohmann can convert.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return ordered_json(*value);
}

// Keeps two cases apart: null when the map is absent, and an empty object when it is present but
// holds no tags.
ordered_json tag_texts(const std::optional<content::TagTexts>& texts) {
    if (!texts) return nullptr;
    ordered_json object = ordered_json::object();
    for (const auto& [tag, list] : *texts) object[tag] = list;
    return object;
}

// Absent counts become null; otherwise the semantic module decides how the table is laid out.
ordered_json ngram_counts(const std::optional<semantic::NgramCounts>& counts) {
    if (!counts) return nullptr;
    return semantic::ngram_counts_to_ordered_json(*counts);
}

// The list is not optional, so a page without findings gets an empty array and not null.
ordered_json warnings(const std::vector<output::WarningOutput>& list) {
    ordered_json array = ordered_json::array();
    for (const auto& warning : list) array.push_back(output::to_ordered_json(warning));
    return array;
}

// An absent list gives null and an empty one gives an empty array. Elements are converted one by
// one through the link module's function, which keeps its key order.
ordered_json links(const std::optional<std::vector<analyzers::link::LinkInfo>>& list) {
    if (!list) return nullptr;
    ordered_json array = ordered_json::array();
    for (const auto& link : *list) array.push_back(analyzers::link::to_ordered_json(link));
    return array;
}

}  // namespace

// Builds the object key by key. ordered_json keeps insertion order, so the sequence of these
// assignments is the order of keys in the output, and moving a line changes the stored text. Every
// key is set on every call: optional fields go through or_null or one of the helpers above, and
// the plain ones are assigned directly.
ordered_json to_value(const output::PageOutput& page) {
    ordered_json out = ordered_json::object();
    out["url"] = page.url;
    out["base_domain"] = page.base_domain;
    out["encoding"] = page.encoding;
    out["title"] = or_null(page.title);
    out["description"] = or_null(page.description);
    out["author"] = or_null(page.author);
    out["hostname"] = or_null(page.hostname);
    out["sitename"] = or_null(page.sitename);
    out["date"] = or_null(page.date);
    out["og_title"] = or_null(page.og_title);
    out["og_description"] = or_null(page.og_description);
    out["og_image"] = or_null(page.og_image);
    out["twitter_title"] = or_null(page.twitter_title);
    out["twitter_description"] = or_null(page.twitter_description);
    out["twitter_image"] = or_null(page.twitter_image);
    out["warnings"] = warnings(page.warnings);
    out["internal_links"] = page.internal_links;
    out["external_links"] = page.external_links;
    out["total_word_count"] = page.total_word_count;
    out["content_hash"] = or_null(page.content_hash);
    out["headings"] = tag_texts(page.headings);
    out["additional_info"] = tag_texts(page.additional_info);
    out["ttfb_millis"] = or_null(page.ttfb_millis);
    out["total_load_time_millis"] = or_null(page.total_load_time_millis);
    out["stylesheets"] = page.stylesheets;
    out["scripts"] = page.scripts;
    out["images"] = page.images;
    out["web_vitals_metrics"] = page.web_vitals_metrics;
    out["web_vitals_score"] = page.web_vitals_score;
    out["web_vitals_recommendations"] = page.web_vitals_recommendations;
    out["css_analysis"] = or_null(page.css_analysis);
    out["structured_data_analysis"] = or_null(page.structured_data_analysis);
    out["javascript_analysis"] = or_null(page.javascript_analysis);
    out["anthropic_analysis"] = or_null(page.anthropic_analysis);
    out["deepseek_analysis"] = or_null(page.deepseek_analysis);
    out["openai_analysis"] = or_null(page.openai_analysis);
    out["gemini_analysis"] = or_null(page.gemini_analysis);
    out["accessibility_analysis"] = or_null(page.accessibility_analysis);
    out["link_analysis"] = links(page.link_analysis);
    out["ssl_expiration_date"] = or_null(page.ssl_expiration_date);
    out["ssl_issuer_name"] = or_null(page.ssl_issuer_name);
    // The three tables are separate keys, each null on its own when its counts are absent.
    out["ngrams_1"] = ngram_counts(page.ngrams_1);
    out["ngrams_2"] = ngram_counts(page.ngrams_2);
    out["ngrams_3"] = ngram_counts(page.ngrams_3);
    out["redirected_to"] = or_null(page.redirected_to);
    return out;
}

// Building the value and writing it both happen inside the try, so a standard exception from
// either becomes a failed result carrying its message, and callers need not catch. The writer is
// named from the global scope because a bare json would mean this file's own namespace.
Result<std::string> to_json(const output::PageOutput& page) {
    try {
        return ::sitelens::json::dump(to_value(page), ::sitelens::json::Style::Pretty);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace sitelens::page::formatters::json
