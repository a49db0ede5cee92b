// The three comma-separated reports of a session: Csv (one row of page metrics per page), CsvFlat
// (one short row per page with its finding count) and BrokenLinks (one row per link to a crawled
// page that answered with an error status). Fields are quoted only by escape_csv, which differs
// from the usual quote-when-needed rule of the snippet CSV: the two are kept apart on purpose.
//
// Spreadsheet formula guard: off by default, so the reports keep their exact bytes. When a caller
// turns it on (CsvOptions::guard_formulas, or the C export generate_output_with_csv_guard), every
// text cell that starts with "=", "+", "-", "@", TAB or CR gets a leading "'" before escape_csv,
// so a spreadsheet shows the crawled text instead of evaluating it. Numeric cells are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/output/page_list.h"
#include "sitelens/output/report_writer.h"

namespace sitelens::output::generators::csv {

struct CsvOptions {
    bool guard_formulas = false;
};

struct PageMetrics {
    std::string title;
    std::string description;
    std::uint64_t word_count = 0;
    std::uint64_t h1_count = 0;
    std::uint64_t internal_links = 0;
    std::uint64_t external_links = 0;
    std::uint64_t images = 0;
    std::optional<double> web_vitals;
    std::uint64_t warnings = 0;

    bool operator==(const PageMetrics&) const = default;
};

// Quoted (inner quotes doubled) only when the text holds a comma, a double quote or a line feed;
// a carriage return alone stays unquoted.
std::string escape_csv(std::string_view text);
// The text with "'" in front when it starts like a spreadsheet formula.
std::string guard_formula(std::string_view text);

PageMetrics extract_metrics(const std::vector<storage::AnalyzerOutput>& outputs);

// Flat false writes the Csv report, true the CsvFlat report.
Result<void> generate_csv(const PageList& pages, const std::string& path, bool flat, const CsvOptions& options = {});
Result<void> generate_csv_to_writer(const PageList& pages, ReportWriter& writer, bool flat,
                                    const CsvOptions& options = {});

Result<void> generate_broken_links_csv(const PageList& pages, const std::string& path,
                                       const CsvOptions& options = {});
Result<void> generate_broken_links_csv_to_writer(const PageList& pages, ReportWriter& writer,
                                                 const CsvOptions& options = {});

}  // namespace sitelens::output::generators::csv
