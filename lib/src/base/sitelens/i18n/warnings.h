// Findings built from message keys, so a finding's text, help link and severity always agree with
// the catalogue.
#pragma once

#include <optional>
#include <string_view>

#include "sitelens/findings/finding_cap.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/i18n/params.h"

namespace sitelens::i18n {

page::output::WarningOutput create_warning(std::string_view key, const Params& params);
page::output::WarningOutput create_simple_warning(std::string_view key);
// The same finding for an analyzer that keeps one per element, unless `cap` leaves it out: its
// text decides (FindingCap::admit), so only the text is made for a finding left out.
std::optional<page::output::WarningOutput> create_warning(page::output::FindingCap& cap, std::string_view key,
                                                          const Params& params);
std::optional<page::output::WarningOutput> create_simple_warning(page::output::FindingCap& cap,
                                                                 std::string_view key);
page::output::Severity severity_for_key(std::string_view key);

// Number of keys whose severity is fixed regardless of their prefix.
std::size_t severity_override_count();

}  // namespace sitelens::i18n
