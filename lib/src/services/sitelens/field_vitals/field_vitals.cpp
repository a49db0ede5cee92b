// Field-data records: ratings, value texts, the stored JSON form and the findings of a record.
#include "sitelens/field_vitals/field_vitals.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::field_vitals {
namespace {

// Indexed by the number of the FormFactor value, and from_json_text casts the found position back,
// so the order must follow the enum. These words are in stored records: renaming one makes older
// records unreadable.
constexpr std::array<std::string_view, 4> FORM_FACTOR_NAMES = {"All", "Phone", "Desktop", "Tablet"};
// The same pairing for Scope: position 0 is Url, position 1 is Origin.
constexpr std::array<std::string_view, 2> SCOPE_NAMES = {"Url", "Origin"};

// The metric's number is its place in the threshold and name arrays, so those must keep the enum's
// order.
std::size_t index_of(CoreMetric metric) { return static_cast<std::size_t>(metric); }

// An absent figure is written as null rather than left out; read_number turns null back into none,
// so a record survives the round trip.
nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Returns the position of the name, which the caller casts to its enum. The match is exact:
// "Phone" gives 1, "phone" is an error naming the field.
template <std::size_t N>
Result<std::size_t> enum_index(const nlohmann::json& value, const std::array<std::string_view, N>& names,
                               std::string_view field) {
    if (!value.is_string()) return fail(fmt::format("{}: expected a variant name", field));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return i;
    return fail(fmt::format("{}: unknown variant `{}`", field, text));
}

// An absent field and a null both succeed with an empty optional; only a value of another type is
// an error. A whole number is accepted and widened, so 2500 reads as 2500.0.
Result<std::optional<double>> read_number(const nlohmann::json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<double>();
    if (!it->is_number()) return fail(fmt::format("{}: expected a number", field));
    return std::optional<double>(it->get<double>());
}

// Follows the same rule as read_number. The text is not checked for being a date.
Result<std::optional<std::string>> read_text(const nlohmann::json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(fmt::format("{}: expected a string", field));
    return std::optional<std::string>(it->get<std::string>());
}

// Gives an empty string when the record has no end date, so the warning still receives its period
// parameter.
std::string period_param(const FieldVitals& record) { return record.period_last.value_or(""); }

}  // namespace

std::string_view metric_name(CoreMetric metric) {
    static constexpr std::array<std::string_view, 3> NAMES = {"lcp", "inp", "cls"};
    return NAMES[index_of(metric)];
}

std::string_view metric_upper_name(CoreMetric metric) {
    static constexpr std::array<std::string_view, 3> NAMES = {"LCP", "INP", "CLS"};
    return NAMES[index_of(metric)];
}

// Both limits belong to the better side: an LCP of 2500 is Good, 4000 is NeedsImprovement and 4001
// is Poor. A NaN would fail both comparisons and rate Poor.
Rating rate(CoreMetric metric, double value) {
    if (value <= GOOD_THRESHOLDS[index_of(metric)]) return Rating::Good;
    if (value <= POOR_THRESHOLDS[index_of(metric)]) return Rating::NeedsImprovement;
    return Rating::Poor;
}

// Rounding is for display only, while rate works on the raw figure. An LCP of 2501 ms therefore
// shows "2.50s", the same text as the threshold, yet rates NeedsImprovement.
std::string value_text(CoreMetric metric, double value) {
    if (metric == CoreMetric::Cls) return fmt::format("{:.3f}", value);
    return fmt::format("{:.2f}s", value / 1000.0);
}

std::string_view rating_word(Rating rating) {
    switch (rating) {
        case Rating::Good: return "good";
        case Rating::NeedsImprovement: return "needs-improvement";
        case Rating::Poor: return "poor";
    }
    return "poor";
}

// An empty or unknown word is not an error: it becomes All, for which the service request names no
// form factor.
FormFactor form_factor_from_device(std::string_view device) {
    const std::string word = ascii::to_lower(unicode::trim_white_space(device));
    if (word == "phone" || word == "mobile") return FormFactor::Phone;
    if (word == "desktop") return FormFactor::Desktop;
    if (word == "tablet") return FormFactor::Tablet;
    return FormFactor::All;
}

// First contentful paint and time to first byte have no CoreMetric, so nothing that goes through
// here can rate them.
std::optional<double> FieldVitals::value_of(CoreMetric metric) const {
    switch (metric) {
        case CoreMetric::Lcp: return lcp_ms;
        case CoreMetric::Inp: return inp_ms;
        case CoreMetric::Cls: return cls;
    }
    return std::nullopt;
}

std::optional<bool> FieldVitals::passes_assessment() const {
    std::optional<bool> passes;
    for (const auto metric : CORE_METRICS) {
        const auto value = value_of(metric);
        if (!value) continue;
        // The first metric with a value turns none into a verdict, and one result other than Good
        // keeps it false from then on. With LCP 2000, no INP and CLS 0.3 it goes true, is skipped,
        // then becomes false.
        passes = passes.value_or(true) && rate(metric, *value) == Rating::Good;
    }
    return passes;
}

std::vector<CoreMetric> FieldVitals::failing_metrics() const {
    std::vector<CoreMetric> failing;
    for (const auto metric : CORE_METRICS) {
        const auto value = value_of(metric);
        if (value && rate(metric, *value) != Rating::Good) failing.push_back(metric);
    }
    // The comparison may dereference value_of unchecked because only metrics with a value were
    // added. LCP 3000, INP 600 and CLS 0.2 come out as INP (Poor), then LCP and CLS (both
    // NeedsImprovement) in their original order.
    std::stable_sort(failing.begin(), failing.end(), [this](CoreMetric a, CoreMetric b) {
        return rate(a, *value_of(a)) > rate(b, *value_of(b));
    });
    return failing;
}

// The order of these assignments does not matter, since nlohmann::json sorts object members. The
// names must stay the same as those from_json_text looks up; a renamed optional field would
// silently read back as none.
nlohmann::json to_json_value(const FieldVitals& record) {
    nlohmann::json value = nlohmann::json::object();
    value["key"] = record.key;
    value["scope"] = std::string(SCOPE_NAMES[static_cast<std::size_t>(record.scope)]);
    value["form_factor"] = std::string(FORM_FACTOR_NAMES[static_cast<std::size_t>(record.form_factor)]);
    value["lcp_ms"] = optional_number(record.lcp_ms);
    value["inp_ms"] = optional_number(record.inp_ms);
    value["cls"] = optional_number(record.cls);
    value["fcp_ms"] = optional_number(record.fcp_ms);
    value["ttfb_ms"] = optional_number(record.ttfb_ms);
    value["period_first"] = optional_text(record.period_first);
    value["period_last"] = optional_text(record.period_last);
    return value;
}

std::string to_stored_text(const FieldVitals& record) { return json::dump(to_json_value(record)); }

// Stops at the first problem and returns it as an error, so a caller does not get a half-filled
// record.
Result<FieldVitals> from_json_text(std::string_view text) {
    bool repeated = false;
    std::set<std::string> top_keys;
    const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        // The parser would otherwise keep just one of two equal keys without a word, so they have
        // to be noticed while parsing. Keys of the outermost object arrive at depth 1; repeats
        // inside nested objects are not counted.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
            repeated = true;
        // Returning true keeps every parsed element; the callback watches and does not filter.
        return true;
    };
    // Exceptions are off here too, so malformed text comes back discarded and gets the same error
    // as valid JSON that is not an object. That check comes before the one for repeated keys.
    const auto value = nlohmann::json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded() || !value.is_object()) return fail("a field-data record is a JSON object");
    if (repeated) return fail("a field-data record repeats a key");

    FieldVitals record;
    const auto key = value.find("key");
    if (key == value.end() || !key->is_string()) return fail("missing field `key`");
    record.key = key->get<std::string>();
    const auto scope = value.find("scope");
    if (scope == value.end()) return fail("missing field `scope`");
    auto scope_index = enum_index(*scope, SCOPE_NAMES, "scope");
    if (!scope_index) return tl::unexpected(scope_index.error());
    record.scope = static_cast<Scope>(*scope_index);
    const auto form = value.find("form_factor");
    if (form == value.end()) return fail("missing field `form_factor`");
    auto form_index = enum_index(*form, FORM_FACTOR_NAMES, "form_factor");
    if (!form_index) return tl::unexpected(form_index.error());
    record.form_factor = static_cast<FormFactor>(*form_index);

    // Pairs each stored name with the address of its field in the local record, so one loop can
    // read all five.
    const std::pair<const char*, std::optional<double>*> numbers[] = {
        {"lcp_ms", &record.lcp_ms}, {"inp_ms", &record.inp_ms},   {"cls", &record.cls},
        {"fcp_ms", &record.fcp_ms}, {"ttfb_ms", &record.ttfb_ms},
    };
    for (const auto& [field, slot] : numbers) {
        auto read = read_number(value, field);
        if (!read) return tl::unexpected(read.error());
        *slot = *read;
    }
    for (const auto& [field, slot] : {std::pair{"period_first", &record.period_first},
                                      std::pair{"period_last", &record.period_last}}) {
        auto read = read_text(value, field);
        if (!read) return tl::unexpected(read.error());
        *slot = std::move(*read);
    }
    return record;
}

// Each metric is judged alone, and those without a value or rated Good add nothing. An INP of 350
// yields "field_vitals.inp_needs_improvement" with value "0.35s" and threshold "0.20s".
std::vector<page::output::WarningOutput> audit_url_record(const FieldVitals& record) {
    std::vector<page::output::WarningOutput> findings;
    for (const auto metric : CORE_METRICS) {
        const auto value = record.value_of(metric);
        if (!value) continue;
        const auto rating = rate(metric, *value);
        if (rating == Rating::Good) continue;
        // The key needs an underscore in needs_improvement, so rating_word, which writes a hyphen,
        // cannot supply this part.
        const std::string key = fmt::format("field_vitals.{}_{}", metric_name(metric),
                                            rating == Rating::Poor ? "poor" : "needs_improvement");
        // The threshold given is the Good limit even for a Poor rating, so the text names the
        // figure to reach.
        findings.push_back(i18n::create_warning(key, {{"value", value_text(metric, *value)},
                                                      {"threshold", value_text(metric, GOOD_THRESHOLDS[index_of(metric)])},
                                                      {"period", period_param(record)}}));
    }
    return findings;
}

// Puts all failing metrics into one finding, in the order of failing_metrics. LCP 3000 and INP 600
// give "INP 0.60s, LCP 3.00s", with the Poor one first.
std::vector<page::output::WarningOutput> audit_origin_record(const FieldVitals& record) {
    const auto failing = record.failing_metrics();
    if (failing.empty()) return {};
    std::string metrics;
    for (const auto metric : failing) {
        if (!metrics.empty()) metrics += ", ";
        metrics += fmt::format("{} {}", metric_upper_name(metric), value_text(metric, *record.value_of(metric)));
    }
    return {i18n::create_warning("field_vitals.origin_failing", {{"metrics", metrics}, {"period", period_param(record)}})};
}

}  // namespace sitelens::field_vitals
