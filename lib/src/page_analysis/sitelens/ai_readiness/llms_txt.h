// The llms.txt file: its parse (title, summary, section headings, link targets) and the findings
// on its shape. Everything else of the file is ignored; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/findings/warning_output.h"

namespace sitelens::ai_readiness::llms_txt {

struct LlmsTxt {
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::vector<std::string> sections;
    std::vector<std::string> links;
};

// `text` may hold any bytes: invalid UTF-8 is read as U+FFFD.
LlmsTxt parse(std::string_view text);

// Absent text (the file was not fetched) gives llms_txt_missing; blank text llms_txt_empty;
// otherwise the title, summary and link findings, in that order.
std::vector<page::output::WarningOutput> audit(const std::optional<std::string>& text);

}  // namespace sitelens::ai_readiness::llms_txt
