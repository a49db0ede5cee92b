// Feeds arbitrary text to the natural-language command interpreter and the slot extractors: the
// answer is always one well-formed JSON object with its ten members, and the linear bare-name
// matcher agrees with the backtracking pattern it stands for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nl_dispatcher/bare_domain.h"
#include "nl_dispatcher/command_interpreter.h"
#include "nl_dispatcher/slot_extraction.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace nl = ffi::nl_dispatcher;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A model that embeds every text the same way, so the anchor stage runs to its decision.
sitelens::Result<nl::EmbedText> constant_model() {
    return nl::EmbedText([](std::string_view text) -> sitelens::Result<std::vector<float>> {
        return std::vector<float>{1.0F, static_cast<float>(text.size() % 7)};
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // The C export refuses invalid UTF-8; the interpreter sees only valid text.
    const std::string text = sitelens::utf8::is_valid(raw) ? raw : sitelens::utf8::decode_lossy(raw);

    static nl::SemanticAnchorStore anchors;
    const nl::IntentResolution resolution = nl::interpret_nl_command(text, constant_model, anchors);
    const std::string json_text = nl::to_json(resolution);
    const auto parsed = nlohmann::ordered_json::parse(json_text, nullptr, false);
    check(!parsed.is_discarded() && parsed.is_object() && parsed.size() == 10);
    check(parsed.begin().key() == "intent");
    check(resolution.conflict.has_value() == !parsed["conflict"].is_null());
    if (resolution.conflict && resolution.conflict->requires_disambiguation)
        check(resolution.intent == nl::UserIntent::Unknown && resolution.requires_confirmation);

    const std::string lower = sitelens::unicode::to_lower(text);
    (void)nl::extract_number(text);
    if (const auto found = nl::extract_numeric_with_unit(text)) check(found->first <= 99999);
    if (const auto model = nl::extract_model_name(lower)) check(lower.find(*model) != std::string::npos);
    if (const auto url = nl::extract_url(text)) check(text.find(*url) != std::string::npos);

    // The backtracking pattern is quadratic on long dotted runs: compare on short texts only.
    if (text.size() <= 256) {
        static const auto PATTERN =
            sitelens::utils::Regex::compile(R"(\b(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}(?:/[\w\-\./%#\?=&~]*)?\b)").value();
        const auto by_pattern = PATTERN.find(text);
        const auto by_matcher = nl::find_bare_domain(text, nl::DomainTail::WithPath);
        check(by_pattern.has_value() == by_matcher.has_value());
        if (by_pattern) check(by_pattern->text == *by_matcher);
    }
    return 0;
}
