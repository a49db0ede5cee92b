/*
 * Turns profile names and numeric codes into audit profiles and decides which analyzer categories
 * a profile runs. The decision sits in is_category_enabled; the category list is built by asking
 * it about each category, and the count by measuring that list, so the three cannot disagree.
 */
#include "sitelens/audit_profiles/audit_profile.h"

#include <string>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace sitelens::audit_profiles {
namespace {
constexpr std::uint32_t QUICK_SCAN_MASK = 475;  // categories 0, 1, 3, 4, 6, 7, 8

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
}  // namespace

std::optional<AuditProfile> parse_audit_profile(std::string_view text) {
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    lowered.toLower(icu::Locale::getRoot());
    std::string folded;
    for (int32_t i = 0; i < lowered.length();) {
        const UChar32 c = lowered.char32At(i);
        i += U16_LENGTH(c);
        // Spaces and punctuation vanish, so "Quick-Scan" and "quick scan" both fold to
        // "quickscan".
        if (!is_alphanumeric(c)) continue;
        if (c > 0x7F) return std::nullopt;  // no profile name has a non-ASCII letter
        folded += static_cast<char>(c);
    }
    if (folded == "full") return AuditProfile::Full;
    if (folded == "critical" || folded == "criticalonly") return AuditProfile::CriticalOnly;
    if (folded == "core" || folded == "coreoptimization") return AuditProfile::CoreOptimization;
    if (folded == "standard" || folded == "standardaudit") return AuditProfile::StandardAudit;
    if (folded == "quick" || folded == "quickscan") return AuditProfile::QuickScan;
    if (folded == "custom") return AuditProfile::Custom;
    return std::nullopt;
}

std::optional<std::string_view> profile_setting_text(std::uint32_t code) {
    // Indexed by code, so the order must follow the values of AuditProfile. parse_audit_profile
    // maps each of these names back to the same profile.
    static constexpr std::string_view NAMES[] = {"full", "critical", "core", "standard", "quick", "custom"};
    if (code >= std::size(NAMES)) return std::nullopt;
    return NAMES[code];
}

bool AnalyzerConfig::is_category_enabled(AnalyzerCategory c) const {
    if (disabled.count(c) != 0) return false;
    switch (profile) {
        case AuditProfile::Full: return true;
        case AuditProfile::CriticalOnly: return c < 3;
        case AuditProfile::CoreOptimization: return c < 7;
        case AuditProfile::StandardAudit: return c < 10;
        // Category 6 reads 475 >> 6 = 7, whose low bit is set; category 5 reads 14, whose low bit
        // is clear. The remainder keeps the shift below the mask's 32 bits.
        case AuditProfile::QuickScan: return ((QUICK_SCAN_MASK >> (c % 32)) & 1u) != 0;
        case AuditProfile::Custom: return enabled.count(c) != 0;
    }
    return false;
}

std::vector<AnalyzerCategory> AnalyzerConfig::get_enabled_categories() const {
    std::vector<AnalyzerCategory> out;
    for (AnalyzerCategory c = 0; c < CATEGORY_COUNT; ++c)
        if (is_category_enabled(c)) out.push_back(c);
    return out;
}

std::int32_t get_enabled_category_count(std::uint32_t profile_code) {
    // Custom, code 5, is refused as well, since what it enables depends on the sets of a concrete
    // configuration. Codes 0 to 4 give 21, 3, 7, 10 and 7.
    if (profile_code > 4) return -1;
    const AnalyzerConfig config{static_cast<AuditProfile>(profile_code), {}, {}};
    return static_cast<std::int32_t>(config.get_enabled_categories().size());
}

}  // namespace sitelens::audit_profiles
