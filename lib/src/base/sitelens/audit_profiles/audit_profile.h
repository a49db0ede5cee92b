// Audit profiles and the 21 analyzer categories they enable. A disabled category always wins.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace sitelens::audit_profiles {

using AnalyzerCategory = std::uint8_t;
constexpr AnalyzerCategory CATEGORY_COUNT = 21;

enum class AuditProfile : std::uint8_t {
    Full = 0,
    CriticalOnly = 1,
    CoreOptimization = 2,
    StandardAudit = 3,
    QuickScan = 4,
    Custom = 5,
};

// Lower-cases the text, drops every character that is not alphanumeric, and matches the rest
// against the profile names; nothing for an unknown text.
std::optional<AuditProfile> parse_audit_profile(std::string_view text);

// The text the process-setting export writes for a profile code 0..5.
std::optional<std::string_view> profile_setting_text(std::uint32_t code);

struct AnalyzerConfig {
    AuditProfile profile = AuditProfile::Full;
    std::set<AnalyzerCategory> enabled;
    std::set<AnalyzerCategory> disabled;

    bool is_category_enabled(AnalyzerCategory category) const;
    std::vector<AnalyzerCategory> get_enabled_categories() const;
};

// Categories a profile with empty sets enables, for codes 0..4; -1 for any other code.
std::int32_t get_enabled_category_count(std::uint32_t profile_code);

}  // namespace sitelens::audit_profiles
