// Keyword cascade, anchor stage, negation override, conflicts, confirmation and note of one
// command. All keyword tests are substring tests on the whole text lower-cased with full Unicode
// rules, so a keyword also matches inside a longer word ("account" holds "count").
#include "nl_dispatcher/command_interpreter.h"

#include <algorithm>
#include <optional>

#include "nl_dispatcher/keywords.h"
#include "sitelens/utils/unicode.h"

namespace ffi::nl_dispatcher {
namespace {

// Turns one command into an IntentResolution by reading the same lower-cased text in two ways.
// keyword_intent picks a single intent, the first matching group winning, and anchor_decision
// steps in when no group matches. detect_lexical_intents then collects intents from somewhat
// different word lists, and conflict_of judges whether they can go together. A conflict that needs
// disambiguation ends the work with Unknown and no suggested arguments. Otherwise the slots are
// filled first, then confirmation is decided from them, and the note is written last because it
// quotes both results.
constexpr std::string_view METRIC_WORDS[] = {"how many", "count", "average",
                                                                   "issues",   "broken", "ttfb"};
constexpr std::string_view EXPORT_WORDS[] = {"export", "generate output", "save report"};
constexpr std::string_view FORMAT_WORDS[] = {"csv",    "jsonl",  "sitemap",
                                                                   "output", "format", "spreadsheet"};
constexpr std::string_view MODEL_WORDS[] = {"claude", "anthropic", "openai", "gpt",
                                                                  "gemini", "deepseek",  "model"};
constexpr std::string_view PERFORMANCE_WORDS[] = {"thread", "concurrent", "faster", "rate",
                                                                        "slow"};
constexpr std::string_view NEGATION_WORDS[] = {"stop", "disable", "don't", "dont"};

// Both words may stand anywhere and in any order: "stop at external pages" and "external pages:
// disable" both count.
bool negates_external_links(std::string_view lower) {
    return contains(lower, "external") && contains_any(lower, NEGATION_WORDS);
}

// The order of the tests is the priority, so moving a group changes the answer for texts that
// match several. `text` is passed beside `lower` because extract_url reads the command as it was
// typed.
std::optional<UserIntent> keyword_intent(std::string_view text, std::string_view lower) {
    if (contains_any(lower, METRIC_WORDS)) return UserIntent::QueryMetrics;
    // An export word together with a format word is a format change: "export as csv" gives
    // SetOutputFormat, while "export everything" gives ExportResults.
    if (contains_any(lower, EXPORT_WORDS))
        return contains_any(lower, FORMAT_WORDS) ? UserIntent::SetOutputFormat : UserIntent::ExportResults;
    if (contains_any(lower, {"spa", "external links", "external site", "external sites"}) ||
        negates_external_links(lower) || contains(lower, "outside my site"))
        return UserIntent::SetSafetyFlags;
    if (contains_any(lower, MODEL_WORDS)) return UserIntent::SetAiModel;
    if (extract_url(text) || contains_any(lower, {"crawl", "scan", "analyze", "url"})) return UserIntent::SetCrawlUrl;
    if (contains_any(lower, PERFORMANCE_WORDS)) return UserIntent::SetPerformance;
    if (contains_any(lower, FORMAT_WORDS)) return UserIntent::SetOutputFormat;
    return std::nullopt;
}

struct Decision {
    UserIntent intent = UserIntent::Unknown;
    float confidence = 0.0F;
    std::optional<std::string> best_anchor;
};

// Each step that yields nothing, from opening the model to loading the anchors, returns the
// default Decision: Unknown, confidence 0 and no anchor phrase.
Decision anchor_decision(std::string_view text, const OpenEmbedder& open, SemanticAnchorStore& store) {
    const auto embed = open();
    if (!embed) return {};
    const auto text_vector = (*embed)(text);
    if (!text_vector) return {};
    const auto anchors = store.anchors(*embed);
    if (!anchors) return {};
    const AnchorMatch best = best_anchor(*anchors, *text_vector);
    // The comparison is negated so that a NaN score is rejected too; a score of exactly 0.70 is
    // accepted.
    if (best.anchor == nullptr || !(best.score >= 0.70F)) return {};
    return {best.anchor->intent, best.score, std::string(best.anchor->phrase)};
}

// The two pairs whose secondary request is carried as extra slots of the first.
bool is_allowed_pair(const std::vector<UserIntent>& intents) {
    // Vector equality depends on order, and the intents arrive sorted by enum value, so each pair
    // must be listed in that order. A third detected intent makes both comparisons fail.
    const std::vector<UserIntent> crawl_with_performance = {UserIntent::SetCrawlUrl, UserIntent::SetPerformance};
    const std::vector<UserIntent> format_with_export = {UserIntent::SetOutputFormat, UserIntent::ExportResults};
    return intents == crawl_with_performance || intents == format_with_export;
}

std::optional<IntentConflict> conflict_of(std::vector<UserIntent> intents) {
    if (intents.size() < 2) return std::nullopt;
    // Decided before the return statement, which moves `intents` away.
    const bool allowed = is_allowed_pair(intents);
    return IntentConflict{std::move(intents),
                          allowed ? "allow_primary_with_secondary_slots" : "require_disambiguation", !allowed};
}

std::string detected_list(const std::vector<UserIntent>& intents) {
    std::string text = "[";
    for (std::size_t i = 0; i < intents.size(); ++i) {
        if (i > 0) text += ", ";
        text += display_name(intents[i]);
    }
    return text + "]";
}

// The texts have no closing full stop, because note_for appends either the stop or the
// confirmation clause.
std::string_view base_note(UserIntent intent) {
    switch (intent) {
        case UserIntent::SetCrawlUrl: return "Detected crawl target URL update";
        case UserIntent::SetOutputFormat: return "Detected output format change";
        case UserIntent::SetPerformance: return "Detected performance tuning request";
        case UserIntent::SetAiModel: return "Detected AI provider/model preference";
        case UserIntent::SetSafetyFlags: return "Detected crawl safety/scope setting request";
        case UserIntent::QueryMetrics:
            return "Detected crawl metrics question. Use query_crawl_metrics_nl_ffi to execute against crawl.db";
        case UserIntent::ExportResults: return "Detected export/output request";
        case UserIntent::Unknown: break;
    }
    return "Could not confidently map the request to a known command";
}

}  // namespace

// Collects intents where the cascade would stop at the first one. The word lists differ on purpose
// of matching: "export to spreadsheet" yields ExportResults alone here, as "spreadsheet" is not in
// the format list below, so it raises no conflict although the cascade answers SetOutputFormat.
std::vector<UserIntent> detect_lexical_intents(std::string_view text, std::string_view lower) {
    std::vector<UserIntent> found;
    if (contains_any(lower, METRIC_WORDS)) found.push_back(UserIntent::QueryMetrics);
    if (contains_any(lower, EXPORT_WORDS)) found.push_back(UserIntent::ExportResults);
    // "url" alone does not count here, unlike in the cascade.
    if (contains_any(lower, {"crawl", "scan", "analyze"}) || extract_url(text)) found.push_back(UserIntent::SetCrawlUrl);
    if (contains_any(lower, {"thread", "concurrent", "rate", "slow", "faster"})) found.push_back(UserIntent::SetPerformance);
    if (contains_any(lower, {"csv", "jsonl", "sitemap", "format"})) found.push_back(UserIntent::SetOutputFormat);
    if (contains_any(lower, MODEL_WORDS)) found.push_back(UserIntent::SetAiModel);
    // Plain "external" is enough here, while the cascade wants a longer phrase or a negation.
    // "crawl external pages" therefore gives SetCrawlUrl and SetSafetyFlags, a pair that needs
    // disambiguation.
    if (contains_any(lower, {"spa", "external", "outside my site"})) found.push_back(UserIntent::SetSafetyFlags);
    // is_allowed_pair relies on this order, and std::unique removes only neighbouring duplicates.
    std::stable_sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Model changes and exports need confirmation whatever the text says. A crawl needs it for its
// breadth or its concurrency, and the other intents do not.
bool requires_confirmation_for_command(UserIntent intent, std::string_view text, const Slots& extracted) {
    if (intent == UserIntent::SetAiModel || intent == UserIntent::ExportResults) return true;
    if (intent != UserIntent::SetCrawlUrl) return false;
    const std::string lower = sitelens::unicode::to_lower(text);
    if (contains_any(lower, {"full", "entire", "whole site", "all pages"})) return true;
    const auto concurrency = extracted.find("concurrent_requests");
    if (concurrency == extracted.end()) return false;
    // get_if gives null when the slot holds another type, which then counts as no concurrency. A
    // value of 49 passes without confirmation, 50 does not.
    const auto* value = std::get_if<std::int64_t>(&concurrency->second);
    return value != nullptr && *value >= 50;
}

std::string note_for(UserIntent intent, bool requires_confirmation, const std::vector<std::string>& rationale) {
    std::string note(base_note(intent));
    note += requires_confirmation ? " and requires confirmation due to risk profile." : ".";
    if (rationale.empty()) return note;
    note += " Rationale: ";
    for (std::size_t i = 0; i < rationale.size(); ++i) {
        if (i > 0) note += "; ";
        note += rationale[i];
    }
    return note;
}

IntentResolution interpret_nl_command(std::string_view text, const OpenEmbedder& open, SemanticAnchorStore& anchors) {
    const std::string lower = sitelens::unicode::to_lower(text);
    Decision decision;
    if (const auto keyword = keyword_intent(text, lower)) {
        decision.intent = *keyword;
    } else {
        decision = anchor_decision(text, open, anchors);
    }
    // The cascade reaches its own negation test after the metric and export groups; repeated here,
    // the negation wins over those as well. The conflict check below still applies.
    if (negates_external_links(lower)) decision.intent = UserIntent::SetSafetyFlags;

    IntentResolution r;
    r.confidence = decision.confidence;
    r.confidence_band = band_for(decision.confidence);
    r.best_anchor = decision.best_anchor;
    // Stored even for an allowed pair, so the caller sees the second request while the command
    // goes on with the primary intent. "crawl example.com with 20 threads" continues as
    // SetCrawlUrl.
    r.conflict = conflict_of(detect_lexical_intents(text, lower));

    if (r.conflict && r.conflict->requires_disambiguation) {
        // The chosen intent is dropped and the raw text is the sole slot, so a caller cannot run
        // half of a mixed request. Confidence, band and anchor keep the values set above.
        r.intent = UserIntent::Unknown;
        r.extracted["raw_input"] = std::string(text);
        r.requires_confirmation = true;
        r.note = "Multiple intents detected in one prompt. Please split into a single command or clarify which "
                 "action to run first.";
        r.rationale = {"Detected multiple intents: " + detected_list(r.conflict->detected_intents),
                       "Request requires user disambiguation before executing a command"};
        return r;
    }
    r.intent = decision.intent;
    SlotFill fill = fill_slots(r.intent, text, lower);
    r.extracted = std::move(fill.extracted);
    r.suggested_cli_args = std::move(fill.suggested_cli_args);
    r.rationale = std::move(fill.rationale);
    // Must follow the move into r.extracted, since the concurrency check reads the slot from
    // there.
    r.requires_confirmation = requires_confirmation_for_command(r.intent, text, r.extracted);
    r.note = note_for(r.intent, r.requires_confirmation, r.rationale);
    return r;
}

IntentResolution interpret_nl_command_internal(std::string_view text) {
    return interpret_nl_command(text, open_installed_model, semantic_anchors());
}

}  // namespace ffi::nl_dispatcher
