// Writes the Csv, CsvFlat and BrokenLinks reports row by row as the pages are read.
#include "sitelens/output/generators/csv.h"

#include <charconv>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/findings/link_info.h"
#include "sitelens/json/json_reader.h"

namespace sitelens::output::generators::csv {
namespace {

using nlohmann::json;

// The 13 columns must stay in the order in which metrics_row appends its cells; nothing ties the
// two together except this order.
constexpr std::string_view METRICS_HEADER =
    "URL,Status Code,Redirect To,Crawl Timestamp,Title,Description,Word Count,H1 Count,Internal Links,"
    "External Links,Images,Web Vitals,Warnings\n";
// The first four names match append_page_fields, which both page tables share.
constexpr std::string_view FLAT_HEADER = "URL,Status Code,Redirect To,Crawl Timestamp,Warnings Count\n";
constexpr std::string_view BROKEN_LINKS_HEADER = "Page URL,Broken Link URL,Anchor Text,Status Code,Issue\n";

// Output that cannot be read as JSON gives nullopt, and the callers skip it. One damaged record
// thus costs its own values and not the whole report.
std::optional<json> parse(const storage::AnalyzerOutput& output) {
    auto value = sitelens::json::read_value(output.output_data);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A text cell of a row: the formula guard first (when asked), then the report's own quoting.
class Cells {
public:
    // Only a reference is kept, so the options must outlive the Cells object. The generators below
    // create it from their own parameter and use it within the same call.
    explicit Cells(const CsvOptions& options) : options_(options) {}
    std::string text(std::string_view value) const {
        // The order matters: "=a,b" first becomes '=a,b and is then quoted as a whole. Quoting
        // first would put a double quote in front and hide the "=" from the guard.
        return options_.guard_formulas ? escape_csv(guard_formula(value)) : escape_csv(value);
    }

private:
    const CsvOptions& options_;
};

// Shortest text that reads back as the same double, positional, "90" for a whole 90.0.
std::string format_score(double value) {
    // Fixed notation writes out all the zeros of very large and very small values; the longest
    // shortest-form double stays under 350 characters, so the buffer has room to spare.
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

// Returns the fallback when the key is absent or holds something other than an array. Callers pass
// the current count, so a missing list leaves it as it was. The object must be a JSON object.
std::uint64_t array_size(const json& object, std::string_view key, std::uint64_t otherwise) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return otherwise;
    return found->size();
}

// Overwrites what metrics already holds, while read_content and read_metadata fill only what is
// still empty. A non-empty title from this record therefore wins over the metadata title in
// whichever order the two are stored.
void read_complete_analysis(const json& record, PageMetrics& metrics) {
    if (!record.is_object()) return;
    if (const auto title = record.find("title"); title != record.end() && title->is_string())
        metrics.title = title->get<std::string>();
    if (const auto description = record.find("description"); description != record.end() && description->is_string())
        metrics.description = description->get<std::string>();
    // Negative and fractional numbers fail this test and leave the count unchanged.
    if (const auto words = record.find("total_word_count"); words != record.end() && words->is_number_unsigned())
        metrics.word_count = words->get<std::uint64_t>();
    // Integers are accepted as well as fractions. Without a numeric score the optional stays
    // unset, which the row shows as an empty cell and not as 0.
    if (const auto score = record.find("web_vitals_score"); score != record.end() && score->is_number())
        metrics.web_vitals = score->get<double>();
    if (const auto headings = record.find("headings"); headings != record.end() && headings->is_object())
        metrics.h1_count = array_size(*headings, "h1", metrics.h1_count);
    metrics.internal_links = array_size(record, "internal_links", metrics.internal_links);
    metrics.external_links = array_size(record, "external_links", metrics.external_links);
    metrics.images = array_size(record, "images", metrics.images);
    // Unlike the counts above, this one is taken only while no warnings have been counted, so a
    // non-zero count from a separate "warnings" output is kept.
    if (metrics.warnings == 0) metrics.warnings = array_size(record, "warnings", metrics.warnings);
}

void read_content(const json& record, PageMetrics& metrics) {
    // A word count of 0 is treated as not yet known. With 500 words from the complete analysis,
    // the content record is ignored.
    if (metrics.word_count != 0 || !record.is_object()) return;
    if (const auto words = record.find("word_count"); words != record.end() && words->is_number_unsigned())
        metrics.word_count = words->get<std::uint64_t>();
}

// Title and description are filled independently, so a page can take its title from the complete
// analysis and its description from here.
void read_metadata(const json& record, PageMetrics& metrics) {
    if (!record.is_object()) return;
    const auto title = record.find("title");
    if (metrics.title.empty() && title != record.end() && title->is_string()) metrics.title = title->get<std::string>();
    const auto description = record.find("description");
    if (metrics.description.empty() && description != record.end() && description->is_string())
        metrics.description = description->get<std::string>();
}

// Elements of every stored "warnings" array; the HTML report folder counts issues the same way.
std::uint64_t stored_warning_count(const std::vector<storage::AnalyzerOutput>& outputs) {
    std::uint64_t count = 0;
    for (const auto& output : outputs) {
        // Only outputs under this name count; a "warnings" list inside a complete analysis is not
        // added, so the same findings are not counted twice.
        if (output.analyzer_name != "warnings") continue;
        const auto value = parse(output);
        if (value && value->is_array()) count += value->size();
    }
    return count;
}

// URL, Status Code, Redirect To and Crawl Timestamp, each followed by a comma.
void append_page_fields(std::string& row, const storage::PageData& page, const Cells& cells) {
    row += cells.text(page.url);
    row += ',';
    row += std::to_string(page.status_code);
    row += ',';
    // A page that was not redirected gets an empty cell, which keeps the later columns in place.
    row += cells.text(page.redirected_to.value_or(""));
    row += ',';
    row += cells.text(page.crawl_timestamp);
    row += ',';
}

// Text goes through cells because it can hold commas, quotes or formulas; the numbers are written
// as they are.
std::string metrics_row(const PageEntry& entry, const Cells& cells) {
    const PageMetrics metrics = extract_metrics(entry.outputs);
    std::string row;
    append_page_fields(row, entry.page, cells);
    row += cells.text(metrics.title);
    row += ',';
    row += cells.text(metrics.description);
    row += fmt::format(",{},{},{},{},{},", metrics.word_count, metrics.h1_count, metrics.internal_links,
                       metrics.external_links, metrics.images);
    // A missing score adds nothing between the two commas: with 5 images and 2 warnings the row
    // ends in "5,,2".
    if (metrics.web_vitals) row += format_score(*metrics.web_vitals);
    row += fmt::format(",{}\n", metrics.warnings);
    return row;
}

// Does without extract_metrics, so only the "warnings" outputs are parsed for this table.
std::string flat_row(const PageEntry& entry, const Cells& cells) {
    std::string row;
    append_page_fields(row, entry.page, cells);
    row += fmt::format("{}\n", stored_warning_count(entry.outputs));
    return row;
}

// Stored status by exact page URL; a later page with the same URL replaces an earlier one.
using StatusMap = std::unordered_map<std::string, std::int32_t>;

// Collects the statuses in a pass of its own, because a link may point to a page that comes later
// in the list.
Result<StatusMap> read_statuses(const PageList& pages) {
    StatusMap statuses;
    statuses.reserve(pages.size());
    auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        statuses.insert_or_assign(entry.page.url, entry.page.status_code);
        return {};
    });
    if (!walked) return tl::unexpected(walked.error());
    return statuses;
}

std::optional<std::int32_t> found_status(const StatusMap& statuses, const std::string& url) {
    const auto found = statuses.find(url);
    // A stored status of 0 or less counts as no answer, just like an unknown URL, so link_status
    // goes on to its next form of the URL.
    if (found == statuses.end() || found->second <= 0) return std::nullopt;
    return found->second;
}

// The link's own URL, else the page it points into (the URL without its fragment: pages are
// stored without one, links to a part of a page keep theirs), else one variant of that page's
// URL: trailing "/"s removed, or one "/" added. A page stored under a URL with a fragment (a start
// URL given with one) is still found by the link's own URL.
std::optional<std::int32_t> link_status(const StatusMap& statuses, const std::string& url) {
    if (auto status = found_status(statuses, url)) return status;
    std::string target = url.substr(0, url.find('#'));
    // Equal sizes mean there was no fragment, and the same lookup would only be repeated.
    if (target.size() != url.size()) {
        if (auto status = found_status(statuses, target)) return status;
    }
    if (!target.empty() && target.back() == '/') {
        while (!target.empty() && target.back() == '/') target.pop_back();
    } else {
        target += '/';
    }
    return found_status(statuses, target);
}

// Writes one row for each link of the page whose target has a stored error status. A link that
// occurs twice in the list gives two rows, since nothing is merged.
Result<void> write_broken_links_of(const PageEntry& entry, const StatusMap& statuses, const Cells& cells,
                                   ReportWriter& writer) {
    for (const auto& output : entry.outputs) {
        // The link list is read from the complete analysis alone; other outputs are passed over
        // without being parsed.
        if (output.analyzer_name != "complete_analysis") continue;
        const auto record = parse(output);
        if (!record || !record->is_object()) continue;
        const auto links = record->find("link_analysis");
        if (links == record->end() || !links->is_array()) continue;
        for (const auto& element : *links) {
            const auto link = analyzers::link::link_info_from_json(element);
            // An element that does not convert to a link is skipped, and the remaining links are
            // still checked.
            if (!link) continue;
            const auto status = link_status(statuses, link->url);
            // Read as an unsigned 16-bit number, as the report always has.
            if (!status || static_cast<std::uint16_t>(*status) <= 399) continue;
            const std::string row = fmt::format("{},{},{},{},{}\n", cells.text(entry.page.url), cells.text(link->url),
                                                cells.text(link->anchor_text), *status,
                                                cells.text(fmt::format("HTTP Error {}", *status)));
            if (auto written = writer.write(row); !written) return written;
        }
    }
    return {};
}

}  // namespace

std::string escape_csv(std::string_view text) {
    // Text without a comma, double quote or line feed is returned unquoted, so plain cells stay as
    // they are.
    if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        // A double quote inside the text is written twice, so say "hi" becomes "say ""hi""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Puts an apostrophe before text whose first character could make a spreadsheet read it as a
// formula. Only that character matters: "-5" becomes '-5, while "a=b" is unchanged. The empty test
// must come first because front needs a character.
std::string guard_formula(std::string_view text) {
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos)
        return std::string(text);
    return "'" + std::string(text);
}

// Merges the stored outputs of one page into one set of values, in stored order. The readers
// settle which source wins when several offer the same value; what no output supplies keeps its
// default.
PageMetrics extract_metrics(const std::vector<storage::AnalyzerOutput>& outputs) {
    PageMetrics metrics;
    for (const auto& output : outputs) {
        const std::string_view name = output.analyzer_name;
        // The name is checked before parsing, so the JSON of analyzers that add nothing to this
        // table is not read.
        if (name != "complete_analysis" && name != "content" && name != "metadata" && name != "warnings") continue;
        const auto record = parse(output);
        if (!record) continue;
        if (name == "complete_analysis") read_complete_analysis(*record, metrics);
        else if (name == "content") read_content(*record, metrics);
        else if (name == "metadata") read_metadata(*record, metrics);
        else if (record->is_array()) metrics.warnings = record->size();
    }
    return metrics;
}

Result<void> generate_csv_to_writer(const PageList& pages, ReportWriter& writer, bool flat, const CsvOptions& options) {
    // The header is written before the pages are walked, so a list without pages still gives a
    // valid table with its column names.
    if (auto header = writer.write(flat ? FLAT_HEADER : METRICS_HEADER); !header) return header;
    const Cells cells(options);
    return pages.for_each([&](const PageEntry& entry) {
        return writer.write(flat ? flat_row(entry, cells) : metrics_row(entry, cells));
    });
}

// Wraps the writer form, so a file and a descriptor receive the same rows.
Result<void> generate_csv(const PageList& pages, const std::string& path, bool flat, const CsvOptions& options) {
    return write_new_file(path, [&](ReportWriter& writer) { return generate_csv_to_writer(pages, writer, flat, options); });
}

// Walks the pages twice, first for the statuses and then for the links. Memory grows with the
// number of distinct URLs, while the rows themselves go out as they are found.
Result<void> generate_broken_links_csv_to_writer(const PageList& pages, ReportWriter& writer,
                                                 const CsvOptions& options) {
    // Done before the header, so a failure while reading the statuses is returned with nothing
    // written.
    const auto statuses = read_statuses(pages);
    if (!statuses) return tl::unexpected(statuses.error());
    if (auto header = writer.write(BROKEN_LINKS_HEADER); !header) return header;
    const Cells cells(options);
    return pages.for_each(
        [&](const PageEntry& entry) { return write_broken_links_of(entry, *statuses, cells, writer); });
}

Result<void> generate_broken_links_csv(const PageList& pages, const std::string& path, const CsvOptions& options) {
    return write_new_file(path,
                          [&](ReportWriter& writer) { return generate_broken_links_csv_to_writer(pages, writer, options); });
}

}  // namespace sitelens::output::generators::csv
