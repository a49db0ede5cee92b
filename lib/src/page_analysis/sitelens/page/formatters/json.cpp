// Writes a PageOutput as pretty JSON through the project's one JSON writer, so numbers, escapes
// and layout match every other stored text.
#include "sitelens/page/formatters/json.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>
#include <optional>
#include <utility>

#include "sitelens/json/json_writer.h"

namespace sitelens::page::formatters::json {
namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return ordered_json(*value);
}

ordered_json tag_texts(const std::optional<content::TagTexts>& texts) {
    if (!texts) return nullptr;
    ordered_json object = ordered_json::object();
    for (const auto& [tag, list] : *texts) object[tag] = list;
    return object;
}

ordered_json ngram_counts(const std::optional<semantic::NgramCounts>& counts) {
    if (!counts) return nullptr;
    return semantic::ngram_counts_to_ordered_json(*counts);
}

ordered_json warnings(const std::vector<output::WarningOutput>& list) {
    ordered_json array = ordered_json::array();
    for (const auto& warning : list) array.push_back(output::to_ordered_json(warning));
    return array;
}

ordered_json links(const std::optional<std::vector<analyzers::link::LinkInfo>>& list) {
    if (!list) return nullptr;
    ordered_json array = ordered_json::array();
    for (const auto& link : *list) array.push_back(analyzers::link::to_ordered_json(link));
    return array;
}

// A phrase -> count table as compact JSON, phrases in byte order.
void append_ngram_counts(std::string& out, const semantic::NgramCounts& counts) {
    std::vector<const semantic::NgramCounts::value_type*> entries;
    entries.reserve(counts.size());
    for (const auto& entry : counts) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (const auto* entry : entries) {
        if (!first) out += ',';
        first = false;
        ::sitelens::json::append_string(out, entry->first);
        out += ':';
        out += std::to_string(entry->second);
    }
    out += '}';
}

ordered_json build_value(const output::PageOutput& page, bool whole);

}  // namespace

ordered_json to_value(const output::PageOutput& page) { return build_value(page, true); }

std::string to_sorted_text(const output::PageOutput& page) {
    const ordered_json value = build_value(page, false);
    using Member = std::pair<const std::string*, const ordered_json*>;
    std::vector<Member> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return *a.first < *b.first; });

    // The members that can be large are written straight from the record: one element at a time,
    // never as a whole JSON value.
    const auto texts = [](std::string& out, const std::vector<std::string>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            ::sitelens::json::append_string(out, list[i]);
        }
        out += ']';
    };
    const auto direct = [&](std::string_view key, std::string& out) {
        const std::optional<semantic::NgramCounts>* table = key == "ngrams_1"   ? &page.ngrams_1
                                                           : key == "ngrams_2" ? &page.ngrams_2
                                                           : key == "ngrams_3" ? &page.ngrams_3
                                                                               : nullptr;
        if (table != nullptr) {
            if (!*table) return false;
            append_ngram_counts(out, **table);
            return true;
        }
        const std::vector<std::string>* list = key == "internal_links"   ? &page.internal_links
                                               : key == "external_links" ? &page.external_links
                                               : key == "stylesheets"    ? &page.stylesheets
                                               : key == "scripts"        ? &page.scripts
                                               : key == "images"         ? &page.images
                                                                         : nullptr;
        if (list != nullptr) {
            texts(out, *list);
            return true;
        }
        if (key == "link_analysis" && page.link_analysis) {
            out += '[';
            for (std::size_t i = 0; i < page.link_analysis->size(); ++i) {
                if (i > 0) out += ',';
                out += ::sitelens::json::dump_sorted(analyzers::link::to_ordered_json((*page.link_analysis)[i]));
            }
            out += ']';
            return true;
        }
        return false;
    };
    std::string out = "{";
    for (const auto& [key, member] : members) {
        if (out.size() > 1) out += ',';
        ::sitelens::json::append_string(out, *key);
        out += ':';
        if (!direct(*key, out)) out += ::sitelens::json::dump_sorted(*member);
    }
    out += '}';
    return out;
}

namespace {

// `whole` false leaves the members to_sorted_text writes itself empty: it only needs their keys.
ordered_json build_value(const output::PageOutput& page, bool whole) {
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
    out["internal_links"] = whole ? ordered_json(page.internal_links) : ordered_json(nullptr);
    out["external_links"] = whole ? ordered_json(page.external_links) : ordered_json(nullptr);
    out["total_word_count"] = page.total_word_count;
    out["content_hash"] = or_null(page.content_hash);
    out["headings"] = tag_texts(page.headings);
    out["additional_info"] = tag_texts(page.additional_info);
    out["ttfb_millis"] = or_null(page.ttfb_millis);
    out["total_load_time_millis"] = or_null(page.total_load_time_millis);
    out["stylesheets"] = whole ? ordered_json(page.stylesheets) : ordered_json(nullptr);
    out["scripts"] = whole ? ordered_json(page.scripts) : ordered_json(nullptr);
    out["images"] = whole ? ordered_json(page.images) : ordered_json(nullptr);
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
    out["link_analysis"] = whole ? links(page.link_analysis) : ordered_json(nullptr);
    out["ssl_expiration_date"] = or_null(page.ssl_expiration_date);
    out["ssl_issuer_name"] = or_null(page.ssl_issuer_name);
    out["ngrams_1"] = whole ? ngram_counts(page.ngrams_1) : nullptr;
    out["ngrams_2"] = whole ? ngram_counts(page.ngrams_2) : nullptr;
    out["ngrams_3"] = whole ? ngram_counts(page.ngrams_3) : nullptr;
    out["redirected_to"] = or_null(page.redirected_to);
    return out;
}

}  // namespace

Result<std::string> to_json(const output::PageOutput& page) {
    try {
        return ::sitelens::json::dump(to_value(page), ::sitelens::json::Style::Pretty);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace sitelens::page::formatters::json
