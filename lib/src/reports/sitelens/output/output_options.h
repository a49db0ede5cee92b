// What a caller may ask of a report beyond its type. The JSON Lines reports read the first three,
// the CSV reports the formula guard.
#pragma once

#include <optional>

#include "sitelens/findings/warning_output.h"

namespace sitelens::output {

struct OutputOptions {
    // Keep the "ngrams_1".."ngrams_3" tables in JSON Lines page objects.
    bool include_ngrams = false;
    // Start both JSON Lines reports with the site summary record.
    bool include_summary = false;
    // Drop JSON Lines findings ranked below this; absent keeps all.
    std::optional<page::output::Severity> min_severity;
    // Prefix CSV text cells that start like a spreadsheet formula with "'" (off: the exact bytes).
    bool guard_csv_formulas = false;
};

}  // namespace sitelens::output
