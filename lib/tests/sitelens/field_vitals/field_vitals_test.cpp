/*
 * Pins how Chrome field measurements of a page or a whole site are rated, stored as JSON and
 * turned into findings. Several tests build a FieldVitals with record(), hand it to one function
 * and compare texts, keys or severities literally, so a moved threshold or a reworded message
 * shows up here. The same measurements feed the page findings, the single origin finding, the
 * lowering of lab warnings and the report view. A metric without a measurement is an empty
 * optional, which is neither rated good nor counted as failing.
 */
#include "sitelens/field_vitals/field_vitals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/field_vitals/demote.h"
#include "sitelens/json/json_writer.h"

namespace sitelens::field_vitals {
namespace {

using page::output::Severity;
using page::output::WarningOutput;

// Fields not set here, such as fcp_ms and period_first, keep their defaults; the stored-text and
// report tests expect those two to be null.
FieldVitals record(std::optional<double> lcp, std::optional<double> inp, std::optional<double> cls) {
    FieldVitals r;
    r.key = "https://example.com/";
    r.lcp_ms = lcp;
    r.inp_ms = inp;
    r.cls = cls;
    r.period_last = "2025-03-07";
    return r;
}

std::vector<std::string> keys_of(const std::vector<WarningOutput>& findings) {
    std::vector<std::string> keys;
    for (const auto& finding : findings) keys.push_back(finding.key.value_or("(none)"));
    return keys;
}

TEST(FieldVitals, RatingsAndValueTextsAtTheThresholds) {
    struct Case {
        CoreMetric metric;
        double value;
        Rating rating;
        const char* text;
    };
    // Upper bounds are inclusive: an LCP of exactly 2500 is still good and 4000 still needs
    // improvement. The rating comes from the raw value, not from the shown text: 4000 and 4000.5
    // both read "4.00s", yet only the second is poor. LCP and INP are given in milliseconds and
    // shown in seconds; CLS has no unit and shows three decimals.
    const Case cases[] = {
        {CoreMetric::Lcp, 2500, Rating::Good, "2.50s"},
        {CoreMetric::Lcp, 4000, Rating::NeedsImprovement, "4.00s"},
        {CoreMetric::Lcp, 4000.5, Rating::Poor, "4.00s"},
        {CoreMetric::Inp, 180, Rating::Good, "0.18s"},
        {CoreMetric::Inp, 200.5, Rating::NeedsImprovement, "0.20s"},
        {CoreMetric::Cls, 0.1, Rating::Good, "0.100"},
        {CoreMetric::Cls, 0.25, Rating::NeedsImprovement, "0.250"},
        {CoreMetric::Cls, 0.3, Rating::Poor, "0.300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rate(c.metric, c.value), c.rating) << c.value;
        EXPECT_EQ(value_text(c.metric, c.value), c.text) << c.value;
    }
}

TEST(FieldVitals, FormFactorFromTheDeviceSetting) {
    // Surrounding blanks and letter case are ignored here, unlike the strict names that
    // from_json_text demands.
    EXPECT_EQ(form_factor_from_device(" Mobile \t"), FormFactor::Phone);
    EXPECT_EQ(form_factor_from_device("phone"), FormFactor::Phone);
    EXPECT_EQ(form_factor_from_device("DESKTOP"), FormFactor::Desktop);
    EXPECT_EQ(form_factor_from_device("tablet"), FormFactor::Tablet);
    EXPECT_EQ(form_factor_from_device("auto"), FormFactor::All);
    EXPECT_EQ(form_factor_from_device(""), FormFactor::All);
}

TEST(FieldVitals, PageRecordFindingsInMetricOrder) {
    const auto r = record(5000, 300, 0.3);
    const auto findings = audit_url_record(r);
    EXPECT_EQ(keys_of(findings), (std::vector<std::string>{"field_vitals.lcp_poor", "field_vitals.inp_needs_improvement",
                                                           "field_vitals.cls_poor"}));
    EXPECT_EQ(findings[0].message,
              "Real users wait 5.00s for the main content to appear — Google's threshold is 2.50s. This page fails "
              "the Largest Contentful Paint assessment. Measured from Chrome field data for the 28 days to 2025-03-07.");
    EXPECT_EQ(findings[0].severity, Severity::high);
    EXPECT_EQ(findings[1].severity, Severity::medium);
    EXPECT_NE(findings[1].message.find("0.30s"), std::string::npos);
    EXPECT_NE(findings[1].message.find("0.20s"), std::string::npos);
    EXPECT_NE(findings[2].message.find("0.300"), std::string::npos);
    // An INP of 300 only needs improvement but still counts as failing. The order differs from the
    // findings above: both poor metrics come before INP.
    EXPECT_EQ(r.failing_metrics(), (std::vector<CoreMetric>{CoreMetric::Lcp, CoreMetric::Cls, CoreMetric::Inp}));

    // However many metrics fail, the origin gets one finding, which lists them in the order of
    // failing_metrics().
    const auto origin = audit_origin_record(r);
    ASSERT_EQ(origin.size(), 1u);
    EXPECT_EQ(origin[0].key, "field_vitals.origin_failing");
    EXPECT_EQ(origin[0].severity, Severity::high);
    EXPECT_NE(origin[0].message.find("experience LCP 5.00s, CLS 0.300, INP 0.30s."), std::string::npos);
}

TEST(FieldVitals, EdgeRecordsGiveNoFindings) {
    const auto empty = record(std::nullopt, std::nullopt, std::nullopt);
    // With nothing measured the assessment is unknown, which is not the same as failed.
    EXPECT_EQ(empty.passes_assessment(), std::nullopt);
    EXPECT_TRUE(empty.failing_metrics().empty());
    EXPECT_TRUE(audit_url_record(empty).empty());
    EXPECT_TRUE(audit_origin_record(empty).empty());

    // Both values sit exactly on their good limits, and the missing INP does not stop the record
    // from passing.
    EXPECT_TRUE(audit_url_record(record(2500, std::nullopt, 0.1)).empty());
    EXPECT_EQ(record(2500, std::nullopt, 0.1).passes_assessment(), true);
    EXPECT_EQ(keys_of(audit_url_record(record(4000, std::nullopt, std::nullopt))),
              std::vector<std::string>{"field_vitals.lcp_needs_improvement"});

    // FCP and TTFB are carried along but yield no finding, however large they are.
    auto big_unrated = record(1000, std::nullopt, std::nullopt);
    big_unrated.fcp_ms = 1e9;
    big_unrated.ttfb_ms = 1e9;
    EXPECT_TRUE(audit_url_record(big_unrated).empty());

    // A missing end date leaves its place in the sentence blank; the finding is still made.
    auto no_period = record(9000, std::nullopt, std::nullopt);
    no_period.period_last.reset();
    EXPECT_NE(audit_url_record(no_period)[0].message.find("28 days to ."), std::string::npos);

    // INP comes first here because 600 is poor while an LCP of 2900 only needs improvement.
    const auto mixed = record(2900, 600, std::nullopt);
    EXPECT_NE(audit_origin_record(mixed)[0].message.find("INP 0.60s, LCP 2.90s"), std::string::npos);
}

TEST(FieldVitals, StoredTextHasSortedKeysAndFloatNumbers) {
    auto r = record(2500, std::nullopt, 0.1);
    r.scope = Scope::Origin;
    r.form_factor = FormFactor::Phone;
    r.ttfb_ms = 800;
    // Empty metrics are written as null instead of being left out, and whole numbers keep a
    // decimal part (2500.0), so the text stays the same for equal records.
    EXPECT_EQ(to_stored_text(r),
              R"({"cls":0.1,"fcp_ms":null,"form_factor":"Phone","inp_ms":null,"key":"https://example.com/",)"
              R"("lcp_ms":2500.0,"period_first":null,"period_last":"2025-03-07","scope":"Origin","ttfb_ms":800.0})");
    const auto back = from_json_text(to_stored_text(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
}

TEST(FieldVitals, ReadingIsStrictAboutRequiredKeysNamesAndRepeats) {
    // Absent metrics read as empty, unknown keys are skipped and an integer is accepted where a
    // float is stored.
    const auto no_ttfb = from_json_text(R"({"scope":"Url","key":"k","form_factor":"All","lcp_ms":1200,"extra":1})");
    ASSERT_TRUE(no_ttfb);
    EXPECT_EQ(no_ttfb->ttfb_ms, std::nullopt);
    EXPECT_EQ(no_ttfb->lcp_ms, 1200.0);
    // In order: no scope, a scope and a form factor in the wrong letter case, a repeated key, no
    // key, then two texts that are not an object.
    const char* refused[] = {
        R"({"key":"k","form_factor":"All"})",
        R"({"key":"k","scope":"url","form_factor":"All"})",
        R"({"key":"k","scope":"Url","form_factor":"PHONE"})",
        R"({"key":"k","scope":"Url","form_factor":"All","key":"again"})",
        R"({"scope":"Url","form_factor":"All"})",
        "[]",
        "not json",
    };
    for (const char* text : refused) EXPECT_FALSE(from_json_text(text)) << text;
}

TEST(FieldVitalsDemote, LabWarningsDropOneStepOnlyWhenTheFieldValueIsGood) {
    struct Case {
        const char* key;
        Severity stored;
        FieldVitals field;
        Severity expected;
    };
    // The first two rows straddle the limit: at 2500 high drops to medium, at 2501 it stays.
    // Critical drops to high, one step only, and low has nowhere to go. The heavy_computation row
    // has good LCP and CLS but no INP, and is left alone. The large_dom_size row stays high
    // although all three metrics are good, and keys match only in their exact letter case.
    const Case cases[] = {
        {"web_vitals.critical_resource_late", Severity::high, record(2500, std::nullopt, std::nullopt), Severity::medium},
        {"web_vitals.critical_resource_late", Severity::high, record(2501, std::nullopt, std::nullopt), Severity::high},
        {"web_vitals.critical_resource_late", Severity::critical, record(900, std::nullopt, std::nullopt), Severity::high},
        {"web_vitals.image_missing_dimensions", Severity::low, record(std::nullopt, std::nullopt, 0.05), Severity::low},
        {"web_vitals.heavy_computation", Severity::high, record(1000, std::nullopt, 0.01), Severity::high},
        {"web_vitals.large_dom_size", Severity::high, record(1000, 100, 0.01), Severity::high},
        {"Web_Vitals.Critical_Resource_Late", Severity::high, record(1000, 100, 0.01), Severity::high},
        {"web_vitals.found_inline_handlers", Severity::medium, record(std::nullopt, 150, std::nullopt), Severity::low},
    };
    for (const auto& c : cases) {
        WarningOutput warning{"text", std::string(c.key), std::string("link"), c.stored};
        demote::apply(warning, c.field);
        EXPECT_EQ(warning.severity, c.expected) << c.key;
        EXPECT_EQ(warning.message, "text");
        EXPECT_EQ(warning.link, "link");
    }
    // Without a key there is nothing to tie the warning to a metric, so good values change
    // nothing.
    WarningOutput keyless{"text", std::nullopt, std::nullopt, Severity::high};
    demote::apply(keyless, record(100, 10, 0.0));
    EXPECT_EQ(keyless.severity, Severity::high);
}

TEST(FieldVitalsReportView, ShowsRatedMetricsAndScope) {
    auto r = record(1200, std::nullopt, 0.3);
    // Unlike the findings, the view lists good metrics too; the unmeasured INP is left out instead
    // of being shown as null.
    EXPECT_EQ(json::dump(report_view(r)),
              R"({"metrics":[{"name":"LCP","rating":"good","value":"1.20s"},{"name":"CLS","rating":"poor","value":"0.300"}],)"
              R"("passes":false,"period_first":null,"period_last":"2025-03-07","scope":"page"})");
    auto origin = record(std::nullopt, std::nullopt, std::nullopt);
    origin.scope = Scope::Origin;
    // No metrics gives an empty list and a null "passes", so a reader can tell unknown from
    // failed.
    EXPECT_EQ(json::dump(report_view(origin)),
              R"({"metrics":[],"passes":null,"period_first":null,"period_last":"2025-03-07","scope":"site"})");
}

}  // namespace
}  // namespace sitelens::field_vitals
