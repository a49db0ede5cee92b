// The stored text of a page: its PageOutput as two-space pretty JSON with the keys in record order.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/page/output/page_output.h"
#include "sitelens/types/error.h"

namespace sitelens::page::formatters::json {

// The record as a JSON value with its keys in record order.
nlohmann::ordered_json to_value(const output::PageOutput& page);

// The stored "complete_analysis" text: the record as compact JSON with every object's keys in byte
// order and the credentials of URLs masked. The same text as masking
// json::dump_sorted(to_value(page)) as a whole, written in one pass straight from the record.
std::string to_sorted_text(const output::PageOutput& page);
// The stored "warnings" text: the list as compact JSON, each finding's keys in byte order, the
// credentials of URLs masked.
std::string warnings_sorted_text(const std::vector<output::WarningOutput>& warnings);

// Every one of the 45 keys is written, nulls included; no trailing newline. Fails only when the
// JSON writer itself reports an error.
Result<std::string> to_json(const output::PageOutput& page);

}  // namespace sitelens::page::formatters::json
