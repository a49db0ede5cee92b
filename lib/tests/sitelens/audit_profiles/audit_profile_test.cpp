/*
 * Checks how an audit profile becomes a list of numbered analyzer categories, and how profiles are
 * reached from text and from numeric codes. A fixed profile brings its own categories, Custom
 * takes those listed in the config, and the disabled set is subtracted in both cases.
 */
#include "sitelens/audit_profiles/audit_profile.h"

#include <gtest/gtest.h>

namespace sitelens::audit_profiles {
namespace {

using Categories = std::vector<AnalyzerCategory>;

TEST(AuditProfiles, EachProfileEnablesItsCategories) {
    EXPECT_EQ((AnalyzerConfig{AuditProfile::QuickScan, {}, {}}.get_enabled_categories()), (Categories{0, 1, 3, 4, 6, 7, 8}));
    EXPECT_EQ((AnalyzerConfig{AuditProfile::CriticalOnly, {}, {}}.get_enabled_categories()), (Categories{0, 1, 2}));
    EXPECT_EQ((AnalyzerConfig{AuditProfile::Custom, {}, {}}.get_enabled_categories()), Categories{});
    // Disabling wins over enabling: 20 is in both sets and drops out, leaving 5.
    EXPECT_EQ((AnalyzerConfig{AuditProfile::Custom, {5, 20}, {20}}.get_enabled_categories()), Categories{5});
    const AnalyzerConfig full_without_external{AuditProfile::Full, {}, {18}};
    EXPECT_FALSE(full_without_external.is_category_enabled(18));
    EXPECT_EQ(full_without_external.get_enabled_categories().size(), 20u);

    struct Case {
        std::uint32_t code;
        std::int32_t count;
    };
    // A code without a fixed count gives -1, not 0, even far out of range. Full has 21, which is
    // why disabling one category above leaves 20.
    for (const Case c : {Case{0, 21}, Case{1, 3}, Case{2, 7}, Case{3, 10}, Case{4, 7}, Case{5, -1}, Case{4000000000u, -1}})
        EXPECT_EQ(get_enabled_category_count(c.code), c.count) << c.code;
}

TEST(AuditProfiles, ProfileTextIgnoresCaseAndPunctuation) {
    struct Case {
        const char* text;
        std::optional<AuditProfile> profile;
    };
    const Case cases[] = {
        {"full", AuditProfile::Full},
        {"Quick-Scan", AuditProfile::QuickScan},
        {"CRITICAL only", AuditProfile::CriticalOnly},
        {"core_optimization", AuditProfile::CoreOptimization},
        {" standard ", AuditProfile::StandardAudit},
        {"custom", AuditProfile::Custom},
        {"fast", std::nullopt},
        {"", std::nullopt},
        {"fülle", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_audit_profile(c.text), c.profile) << c.text;
    // The parser above reads this text back as StandardAudit.
    EXPECT_EQ(profile_setting_text(3), "standard");
    EXPECT_FALSE(profile_setting_text(6));
}

}  // namespace
}  // namespace sitelens::audit_profiles
