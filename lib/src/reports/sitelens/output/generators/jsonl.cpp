// Page objects, digests and the site summary of the JSON Lines reports.
#include "sitelens/output/generators/jsonl.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/json/json_writer.h"

namespace sitelens::output::generators::jsonl {
namespace {

using nlohmann::json;

// Turns stored pages and their analyzer outputs into page objects, per-page digests and a
// site-wide tally of findings. With a summary the page list is walked twice: the summary leads the
// output, so its counts must be complete before the first page line is written. Digests are
// derived from the page object already built with the options, not from the stored text. The
// digests and the tally pick a page's findings through the same class, which holds pointers into
// the parsed values, so those values must stay alive and unchanged until the findings have been
// used.
constexpr std::string_view PAGE_KEYS[] = {"url", "status_code", "crawl_timestamp"};
constexpr std::string_view NGRAM_KEYS[] = {"ngrams_1", "ngrams_2", "ngrams_3"};

bool is_page_key(std::string_view key) { return std::ranges::find(PAGE_KEYS, key) != std::end(PAGE_KEYS); }

// No minimum stays distinct from rank 0, so callers can skip filtering. The cast needs the
// enumerators to run in the same 0 to 3 order that warning_severity returns.
std::optional<int> min_rank(const OutputOptions& options) {
    if (!options.min_severity) return std::nullopt;
    return static_cast<int>(*options.min_severity);
}

// Stored text that does not read as exactly one JSON value is not the report's concern.
std::optional<json> parse_output(const storage::AnalyzerOutput& output) {
    auto value = sitelens::json::read_value(output.output_data);
    if (!value) return std::nullopt;
    return std::move(*value);
}

json page_fields(const storage::PageData& page) {
    json object = json::object();
    object["url"] = page.url;
    object["status_code"] = page.status_code;
    object["crawl_timestamp"] = page.crawl_timestamp;
    return object;
}

// The pointer leads into `value` and lasts only as long as it does. A "warnings" member that is
// not an array counts as absent.
const json* warnings_array(const json& value) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find("warnings");
    return it != value.end() && it->is_array() ? &*it : nullptr;
}

// One page's findings, as both summaries count them: the kept elements of the nested "warnings"
// arrays of its object values; when none are kept, the kept elements of its stored top-level
// "warnings" list, which for robots-blocked pages and audit rows is all there is.
class PageFindings {
public:
    explicit PageFindings(std::optional<int> min_rank) : min_rank_(min_rank) {}

    // A nested array counts whatever the analyzer is called, while a bare array counts only under
    // the name "warnings". Elements are not copied, so `value` must outlive this object.
    void add(std::string_view analyzer_name, const json& value) {
        if (const json* nested = warnings_array(value)) {
            keep(*nested, nested_);
        } else if (analyzer_name == "warnings" && value.is_array()) {
            keep(value, top_level_);
        }
    }

    // The choice falls after filtering. With a minimum of high, a page whose nested findings are
    // all low and whose top-level list holds one critical finding yields that critical one.
    const std::vector<const json*>& kept() const { return nested_.empty() ? top_level_ : nested_; }

private:
    void keep(const json& list, std::vector<const json*>& into) const {
        for (const auto& element : list)
            if (!min_rank_ || warning_severity(element) >= *min_rank_) into.push_back(&element);
    }

    std::optional<int> min_rank_;
    std::vector<const json*> nested_;
    std::vector<const json*> top_level_;
};

// Counts per message key, with each key's pages listed once in page order. A URL is kept once
// however many keys it appears under; rows hold its number.
class KeyTally {
public:
    KeyTally() = default;
    // Moving the map hands over its nodes, so the pointers in urls_ stay valid in the new object;
    // a copy would still point into the old map.
    KeyTally(KeyTally&&) = default;
    KeyTally(const KeyTally&) = delete;  // urls_ points into url_ids_
    KeyTally& operator=(const KeyTally&) = delete;

    // Called once per page, before its findings are counted.
    void start_page(const std::string& url) {
        // A new URL gets the next free number, which is also its position in urls_. A URL seen
        // before keeps its old number, so a second entry for it adds to counts but not to the URL
        // lists.
        const auto [slot, added] = url_ids_.try_emplace(url, static_cast<std::uint32_t>(urls_.size()));
        if (added) urls_.push_back(&slot->first);
        page_url_ = slot->second;
    }

    // Findings that are not objects, or have no text under "key", share the row "unknown".
    // start_page must have run first, because page_url_ decides where the finding is listed.
    void count(const json& warning) {
        std::string key = "unknown";
        if (warning.is_object()) {
            const auto it = warning.find("key");
            if (it != warning.end() && it->is_string()) key = it->get<std::string>();
        }
        // The map takes a copy of the key, which leaves the original free to be moved into the new
        // row.
        auto [slot, added] = index_.try_emplace(key, rows_.size());
        if (added) rows_.emplace_back().key = std::move(key);
        // Taken after emplace_back, which may move the rows to new memory.
        Row& row = rows_[slot->second];
        ++row.count;
        ++total_;
        // Flags grow only when a key turns up on a later URL. A key first met on URL number 4,
        // with five URLs known, gets five flags and sets the last; page_url_ is below
        // urls_.size(), so the index fits.
        if (row.listed.size() <= page_url_) row.listed.resize(urls_.size());
        // The count has already gone up: three findings with one key on one page add 3 to the
        // count and one URL to the list.
        if (row.listed[page_url_]) return;
        row.listed[page_url_] = true;
        row.url_ids.push_back(page_url_);
    }

    json record(std::size_t total_pages) const {
        json aggregated = json::array();
        for (const Row* row : ranked()) {
            json urls = json::array();
            for (const auto id : row->url_ids) urls.push_back(*urls_[id]);
            aggregated.push_back(
                {{"affected_urls", std::move(urls)}, {"count", row->count}, {"key", row->key}, {"severity", severity(*row)}});
        }
        return {{"_record_type", "site_summary"},
                {"aggregated_warnings", std::move(aggregated)},
                {"total_pages", static_cast<std::uint64_t>(total_pages)},
                {"total_warnings", total_}};
    }

    // The compact text of record() with a line feed, written piece by piece: the URL lists of a
    // large session never exist a second time as JSON values.
    Result<void> write_record(ReportWriter& writer, std::size_t total_pages) const {
        // Members are written by hand in the byte order that the JSON library gives record(), so a
        // new field has to be added to both, here at its sorted place.
        std::string text = R"({"_record_type":"site_summary","aggregated_warnings":[)";
        bool first_row = true;
        for (const Row* row : ranked()) {
            text += first_row ? R"({"affected_urls":[)" : R"(,{"affected_urls":[)";
            first_row = false;
            for (std::size_t i = 0; i < row->url_ids.size(); ++i) {
                // The comma depends on the position, not on the buffer, so emptying the buffer
                // between two URLs loses no separator.
                if (i > 0) text += ',';
                sitelens::json::append_string(text, *urls_[row->url_ids[i]]);
                // Checked after each URL, so a piece can exceed 64 KiB by what was added last.
                // What remains goes out with the final write.
                if (text.size() >= 64 * 1024) {
                    if (auto written = writer.write(text); !written) return written;
                    text.clear();
                }
            }
            text += R"(],"count":)" + std::to_string(row->count) + R"(,"key":)";
            sitelens::json::append_string(text, row->key);
            text += R"(,"severity":)";
            sitelens::json::append_string(text, severity(*row));
            text += '}';
        }
        text += R"(],"total_pages":)" + std::to_string(total_pages) + R"(,"total_warnings":)" +
                std::to_string(total_) + "}\n";
        return writer.write(text);
    }

private:
    struct Row {
        std::string key;
        std::uint64_t count = 0;
        std::vector<std::uint32_t> url_ids;
        std::vector<bool> listed;  // by URL number
    };

    // One row covers many findings whose own "severity" texts may differ, so the row's severity
    // comes from the key alone.
    static const char* severity(const Row& row) {
        return page::output::severity_name(i18n::severity_for_key(row.key));
    }

    // Highest count first; equal counts keep the order in which their keys were first met.
    std::vector<const Row*> ranked() const {
        // Pointers into rows_, good until count adds another row.
        std::vector<const Row*> rows;
        for (const Row& row : rows_) rows.push_back(&row);
        std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) { return a->count > b->count; });
        return rows;
    }

    std::unordered_map<std::string, std::uint32_t> url_ids_;
    std::vector<const std::string*> urls_;  // keys of url_ids_, which stay in place
    // Number of the current page's URL, set by start_page and read by count.
    std::uint32_t page_url_ = 0;
    std::vector<Row> rows_;
    // Message key to its position in rows_; positions stay valid as rows_ grows, where pointers
    // would not.
    std::unordered_map<std::string, std::size_t> index_;
    std::uint64_t total_ = 0;
};

Result<KeyTally> tally_findings(const PageList& pages, const OutputOptions& options) {
    KeyTally tally;
    std::vector<std::pair<std::string, json>> values;
    auto counted = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        // The vector is shared by all pages to reuse its storage. It owns the values that
        // `findings` points into, so it is cleared only at the start of the next page.
        values.clear();
        for (const auto& output : entry.outputs)
            if (auto value = parse_output(output)) values.emplace_back(output.analyzer_name, std::move(*value));
        PageFindings findings(min_rank(options));
        for (const auto& [name, value] : values) findings.add(name, value);
        tally.start_page(entry.page.url);
        for (const json* warning : findings.kept()) tally.count(*warning);
        return {};
    });
    if (!counted) return tl::unexpected(counted.error());
    // KeyTally cannot be copied, so it has to be moved into the result.
    return Result<KeyTally>(std::move(tally));
}

Result<void> write_line(ReportWriter& writer, const json& value) {
    std::string line = sitelens::json::dump(value);
    line += '\n';
    return writer.write(line);
}

// The tally is finished before any text is written, so a failed pass over the pages leaves the
// writer untouched. The page total is the list's size, which counts repeated URLs each time.
Result<void> write_summary_if_asked(const PageList& pages, ReportWriter& writer, const OutputOptions& options) {
    if (!options.include_summary) return {};
    const auto tally = tally_findings(pages, options);
    if (!tally) return tl::unexpected(tally.error());
    return tally->write_record(writer, pages.size());
}

}  // namespace

json build_page_json(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs) {
    json object = page_fields(page);
    for (const auto& output : outputs) {
        auto value = parse_output(output);
        if (value) object[output.analyzer_name] = std::move(*value);
    }
    return object;
}

json build_page_json(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs,
                     const OutputOptions& options) {
    const auto rank = min_rank(options);
    json object = page_fields(page);
    for (const auto& output : outputs) {
        auto value = parse_output(output);
        if (!value) continue;
        // Tables are removed from the top level of the value only; erasing a key that is not there
        // does nothing.
        if (!options.include_ngrams && value->is_object())
            for (const auto key : NGRAM_KEYS) value->erase(std::string(key));
        // This cuts arrays nested in objects. A stored top-level "warnings" list passes through
        // whole, and PageFindings applies the minimum to it for the digest.
        if (rank) filter_warnings_in_value(*value, *rank);
        object[output.analyzer_name] = std::move(*value);
    }
    return object;
}

int warning_severity(const json& warning) {
    if (!warning.is_object()) return static_cast<int>(page::output::Severity::medium);
    // The finding's own text wins over the catalogue. A "severity" that is not text is ignored,
    // and the key decides.
    if (const auto it = warning.find("severity"); it != warning.end() && it->is_string()) {
        const auto& name = it->get_ref<const std::string&>();
        if (name == "low") return 0;
        if (name == "high") return 2;
        if (name == "critical") return 3;
        return 1;
    }
    std::string_view key;
    if (const auto it = warning.find("key"); it != warning.end() && it->is_string())
        key = it->get_ref<const std::string&>();
    return static_cast<int>(i18n::severity_for_key(key));
}

void filter_warnings_in_value(json& value, int min_rank) {
    if (!value.is_object()) return;
    const auto it = value.find("warnings");
    if (it == value.end() || !it->is_array()) return;
    // Kept elements are moved, after their rank has been read. With a minimum of 2, low, high and
    // critical become high and critical; if none pass, an empty array stays under "warnings".
    json kept = json::array();
    for (auto& element : *it)
        if (warning_severity(element) >= min_rank) kept.push_back(std::move(element));
    *it = std::move(kept);
}

// In {"a": {"x": {"k": 1}}, "b": {"k": 2}} a search for "k" gives 1, since "a" is searched to the
// bottom before "b". A stored null counts as found. The pointer leads into `value`.
const json* find_value(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    if (const auto it = value.find(key); it != value.end()) return &*it;
    for (const auto& [name, member] : value.items())
        if (const json* found = find_value(member, key)) return found;
    return nullptr;
}

json extract_summary_fields(const json& page_object, const storage::PageData& page, const OutputOptions& options) {
    // Nested arrays were already cut when the page object was built, and cutting them again
    // changes nothing; the stored top-level list is first cut here.
    PageFindings findings(min_rank(options));
    for (const auto& [name, value] : page_object.items())
        if (!is_page_key(name)) findings.add(name, value);
    json warnings = json::array();
    for (const json* warning : findings.kept()) warnings.push_back(*warning);

    const auto found_or_null = [&](std::string_view key) {
        const json* found = find_value(page_object, key);
        return found != nullptr ? *found : json(nullptr);
    };
    json summary = json::object();
    summary["redirected_to"] = page.redirected_to ? json(*page.redirected_to) : json(nullptr);
    summary["status_code"] = page.status_code;
    summary["ttfb_millis"] = found_or_null("ttfb_millis");
    summary["url"] = page.url;
    // Must be read before the next line moves the array away.
    summary["warning_count"] = static_cast<std::uint64_t>(warnings.size());
    summary["warnings"] = std::move(warnings);
    summary["web_vitals_score"] = found_or_null("web_vitals_score");
    return summary;
}

Result<json> build_aggregate_summary(const PageList& pages, const OutputOptions& options) {
    const auto tally = tally_findings(pages, options);
    if (!tally) return tl::unexpected(tally.error());
    return tally->record(pages.size());
}

Result<void> generate_jsonl_to_writer(const PageList& pages, ReportWriter& writer, const OutputOptions& options) {
    if (auto summary = write_summary_if_asked(pages, writer, options); !summary) return summary;
    return pages.for_each([&](const PageEntry& entry) {
        return write_line(writer, build_page_json(entry.page, entry.outputs, options));
    });
}

// Each page object is built, reduced to its digest and dropped before the next page, so memory
// does not grow with the number of page lines.
Result<void> generate_jsonl_summary_to_writer(const PageList& pages, ReportWriter& writer,
                                              const OutputOptions& options) {
    if (auto summary = write_summary_if_asked(pages, writer, options); !summary) return summary;
    return pages.for_each([&](const PageEntry& entry) {
        const json page_object = build_page_json(entry.page, entry.outputs, options);
        return write_line(writer, extract_summary_fields(page_object, entry.page, options));
    });
}

Result<void> generate_jsonl(const PageList& pages, const std::string& path, const OutputOptions& options) {
    return write_new_file(path, [&](ReportWriter& writer) { return generate_jsonl_to_writer(pages, writer, options); });
}

Result<void> generate_jsonl_summary(const PageList& pages, const std::string& path, const OutputOptions& options) {
    return write_new_file(path,
                       [&](ReportWriter& writer) { return generate_jsonl_summary_to_writer(pages, writer, options); });
}

}  // namespace sitelens::output::generators::jsonl
