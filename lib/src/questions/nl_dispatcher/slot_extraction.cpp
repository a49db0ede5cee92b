// The extractors and slot fillers. Patterns are compiled_slot_pattern once; matching runs under the regex
// wrapper's limits, so a hostile text ends as "nothing found" rather than stalling. The bare-name
// pattern has a linear matcher of its own (bare_domain.h).
#include "nl_dispatcher/slot_extraction.h"

#include <charconv>

#include "nl_dispatcher/bare_domain.h"
#include "nl_dispatcher/keywords.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace ffi::nl_dispatcher {
namespace {

using sitelens::utils::Regex;
using sitelens::utils::RegexOptions;

// The patterns are fixed texts known to compile.
Regex compiled_slot_pattern(const char* pattern) { return Regex::compile(pattern).value(); }

// Matches a lower-case scheme only. Dots, colons and question marks belong to the class, so
// punctuation directly after a URL is kept as part of it, while a comma or a space ends it.
const Regex& scheme_url_pattern() {
    static const Regex re = compiled_slot_pattern(R"(https?://[\w\-\./:%#\?=&~]+)");
    return re;
}
// Has no word boundary, so a longer run is cut rather than refused: "123456" gives 12345.
const Regex& number_pattern() {
    static const Regex re = compiled_slot_pattern(R"((\d{1,5}))");
    return re;
}
// Unlike number_pattern, the boundaries make a run of six or more digits fail as a whole. The unit
// may touch the number or follow white space, so "500ms" and "500 ms" read alike.
const Regex& number_with_unit_pattern() {
    static const Regex re = compiled_slot_pattern(
        R"((?i)\b(\d{1,5})\s*(ms|msec|millisecond|milliseconds|s|sec|secs|second|seconds|%)?\b)");
    return re;
}
// Needs at least one hyphen and takes at most six hyphenated parts after the first. It knows
// lower-case letters only, so the text must be lower-cased beforehand.
const Regex& model_name_pattern() {
    static const Regex re = compiled_slot_pattern(R"(\b([a-z]+(?:-[a-z0-9]+){1,6})\b)");
    return re;
}

// Only ASCII digits parse: digits of other scripts match \d but give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what refuses a
    // run that is only partly ASCII digits. Overflow cannot arise from the patterns here, whose
    // longest number is 99999.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Always yields a URL argument, using the placeholder when the text names none. Each suggested
// argument is one string with the option and its value separated by a space.
SlotFill crawl_url_slots(std::string_view input, std::string_view lower) {
    const std::string url = extract_url(input).value_or(std::string(PLACEHOLDER_URL));
    SlotFill fill;
    fill.suggested_cli_args.push_back("--url-to-begin-crawl " + url);
    fill.extracted["url"] = url;
    fill.rationale.emplace_back("Matched crawl/scan URL intent signals");
    // The request count is looked for only when the wording speaks of threads or concurrency.
    // "with 8 threads", with no digit earlier in the text, adds "--concurrent-requests 8".
    if (contains_any(lower, {"thread", "concurrent"})) {
        // The first digits of the whole text, which may lie inside the URL.
        if (const auto n = extract_number(input)) {
            fill.suggested_cli_args.push_back("--concurrent-requests " + std::to_string(*n));
            fill.extracted["concurrent_requests"] = static_cast<std::int64_t>(*n);
            fill.rationale.emplace_back("Detected concurrent request override");
        }
    }
    return fill;
}

// The first matching test decides, so their order is the priority: "sitemap as csv" gives csv,
// because csv is tested before sitemap. Text without a known word gives json.
std::string output_type_for(std::string_view lower) {
    if (contains(lower, "jsonl") && contains(lower, "summary")) return "jsonl-summary";
    if (contains(lower, "spreadsheet")) return "csv";
    if (contains(lower, "csv")) return "csv";
    if (contains(lower, "sitemap")) return "sitemap";
    if (contains(lower, "broken")) return "broken-links";
    if (contains(lower, "cluster")) return "topic-cluster";
    return "json";
}

SlotFill output_format_slots(std::string_view lower) {
    const std::string type = output_type_for(lower);
    SlotFill fill;
    fill.extracted["output_type"] = type;
    fill.suggested_cli_args.push_back("--output-type " + type);
    fill.rationale.push_back("Detected output format keyword mapping to '" + type + "'");
    return fill;
}

// Compares exact lower-case spellings, which works because extract_numeric_with_unit lower-cases
// the unit.
bool is_millisecond_unit(const std::optional<std::string>& unit) {
    return unit && (*unit == "ms" || *unit == "msec" || *unit == "millisecond" || *unit == "milliseconds");
}

// One number serves one of two options, chosen by wording or by a millisecond unit. "use 8
// workers" gives "--concurrent-requests 8", while "wait 300 ms" gives "--rate-limit 300". Without
// a usable number the value is 20.
SlotFill performance_slots(std::string_view input, std::string_view lower) {
    const auto found = extract_numeric_with_unit(input);
    const std::uint32_t n = found ? found->first : 20;
    const std::optional<std::string> unit = found ? found->second : std::nullopt;
    const bool rate_mode = contains_any(lower, {"rate", "slow", "ms"}) || is_millisecond_unit(unit);
    const std::string key = rate_mode ? "rate_limit" : "concurrent_requests";
    const std::string option = rate_mode ? "--rate-limit " : "--concurrent-requests ";
    SlotFill fill;
    fill.extracted[key] = static_cast<std::int64_t>(n);
    // The key is written even without a unit, as null. Both branches are wrapped in SlotValue
    // because a string and a monostate have no common type.
    fill.extracted["unit"] = unit ? SlotValue(*unit) : SlotValue(std::monostate{});
    fill.suggested_cli_args.push_back(option + std::to_string(n));
    fill.rationale.push_back("Extracted numeric performance value '" + std::to_string(n) + "' with unit context");
    return fill;
}

// When several providers are named, the earlier test wins: "claude or gemini" gives anthropic. No
// match at all means openai.
std::string provider_for(std::string_view lower) {
    if (contains_any(lower, {"anthropic", "claude"})) return "anthropic";
    if (contains_any(lower, {"gemini", "google"})) return "gemini";
    if (contains(lower, "deepseek")) return "deepseek";
    return "openai";
}

std::string default_model(const std::string& provider) {
    if (provider == "anthropic") return "claude-haiku-4-5";
    if (provider == "deepseek") return "deepseek-flash";
    if (provider == "gemini") return "gemini-3.5-flash-lite";
    return "gpt-5.6-luna";
}

// Model and provider are deliberately not matched against each other.
std::string model_for(std::string_view lower, const std::string& provider) {
    // "gpt4o" contains "gpt4", so the longer alias must be tested first. The hyphenated "gpt-4o"
    // matches neither alias and is picked up by extract_model_name further down.
    if (contains_any(lower, {"gpt4o", "gpt 4o"})) return "gpt-4o";
    if (contains_any(lower, {"gpt4", "gpt 4"})) return "gpt-4";
    if (contains(lower, "haiku")) return "claude-3-5-haiku-20241022";
    if (contains(lower, "sonnet")) return "claude-3-5-sonnet-20241022";
    if (auto token = extract_model_name(lower)) return std::move(*token);
    return default_model(provider);
}

// The provider has to be settled first, since it selects the default model. "use claude" gives
// provider anthropic, no explicit model, and so "--anthropic-model claude-haiku-4-5".
SlotFill ai_model_slots(std::string_view lower) {
    const std::string provider = provider_for(lower);
    const std::string model = model_for(lower, provider);
    SlotFill fill;
    fill.extracted["provider"] = provider;
    fill.extracted["model"] = model;
    fill.suggested_cli_args.push_back("--use-" + provider + "-analyzer");
    fill.suggested_cli_args.push_back("--" + provider + "-model " + model);
    fill.rationale.push_back("Detected provider '" + provider + "'");
    fill.rationale.emplace_back("Mapped model alias/version from prompt");
    return fill;
}

SlotFill safety_flag_slots(std::string_view lower) {
    SlotFill fill;
    fill.rationale.emplace_back("Matched safety/scope lexical guards");
    if (contains(lower, "external") && contains_any(lower, {"don't", "dont", "stop", "disable"})) {
        fill.suggested_cli_args.emplace_back("--disable-external-links");
        fill.extracted["disable_external_links"] = true;
        fill.rationale.emplace_back("Detected negation on external links");
    }
    if (contains(lower, "spa")) {
        fill.suggested_cli_args.emplace_back("--spa");
        fill.extracted["spa"] = true;
        fill.rationale.emplace_back("Detected SPA mode request");
    }
    // Guarantees at least one argument: when neither test above added one, disabling external
    // links is the default.
    if (fill.suggested_cli_args.empty()) {
        fill.suggested_cli_args.emplace_back("--disable-external-links");
        fill.extracted["disable_external_links"] = true;
    }
    return fill;
}

}  // namespace

// A URL with a scheme wins wherever it stands, even if a bare name comes earlier in the text.
std::optional<std::string> extract_url(std::string_view text) {
    if (const auto m = scheme_url_pattern().find(text)) return std::string(m->text);
    if (const auto name = find_bare_domain(text, DomainTail::WithPath)) return std::string(*name);
    return std::nullopt;
}

std::optional<std::uint32_t> extract_number(std::string_view text) {
    const auto m = number_pattern().find(text);
    if (!m) return std::nullopt;
    return parse_u32(m->text);
}

// An unparsable number discards the whole result, unit included; a missing unit leaves just the
// second member empty.
std::optional<std::pair<std::uint32_t, std::optional<std::string>>> extract_numeric_with_unit(std::string_view text) {
    const auto groups = number_with_unit_pattern().captures(text);
    if (!groups) return std::nullopt;
    const auto value = parse_u32(groups->text(1));
    if (!value) return std::nullopt;
    std::optional<std::string> unit;
    // The pattern ignores case, so "300 MS" arrives here with "MS" and is returned as 300 with
    // "ms".
    if ((*groups)[2]) unit = sitelens::unicode::to_lower((*groups)[2]->text);
    return std::make_pair(*value, std::move(unit));
}

// Goes through all hyphenated tokens, not just the first: in "low-cost gpt-4o-mini" the token
// "low-cost" is passed over and "gpt-4o-mini" returned.
std::optional<std::string> extract_model_name(std::string_view lower) {
    for (const auto& groups : model_name_pattern().captures_all(lower)) {
        const std::string_view token = groups.text(1);
        if (contains_any(token, {"gpt", "claude", "gemini", "deepseek"})) return std::string(token);
    }
    return std::nullopt;
}

// The switch has no default, so a compiler can warn when a new intent is left out. Unknown leaves
// the switch and gets the rationale-only result at the end.
SlotFill fill_slots(UserIntent intent, std::string_view input, std::string_view lower) {
    switch (intent) {
        case UserIntent::SetCrawlUrl: return crawl_url_slots(input, lower);
        case UserIntent::SetOutputFormat: return output_format_slots(lower);
        case UserIntent::SetPerformance: return performance_slots(input, lower);
        case UserIntent::SetAiModel: return ai_model_slots(lower);
        case UserIntent::SetSafetyFlags: return safety_flag_slots(lower);
        case UserIntent::QueryMetrics: {
            SlotFill fill;
            // Keeps the question in its original case, unlike the fillers that see only the
            // lower-cased text.
            fill.extracted["query"] = std::string(input);
            fill.rationale.emplace_back("Matched metrics/question intent lexical cues");
            return fill;
        }
        case UserIntent::ExportResults: {
            SlotFill fill;
            fill.extracted["action"] = std::string("generate_output");
            fill.suggested_cli_args.emplace_back("--generate-output");
            fill.rationale.emplace_back("Detected export/generate output request");
            return fill;
        }
        case UserIntent::Unknown: break;
    }
    SlotFill fill;
    fill.rationale.emplace_back("No strong lexical or semantic mapping found");
    return fill;
}

}  // namespace ffi::nl_dispatcher
