// What a caller may ask of a report beyond its type. Only the JSON Lines reports read these.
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
};

}  // namespace sitelens::output
