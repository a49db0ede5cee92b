// The compact JSON text of an IntentResolution, written directly: the member order and the
// 32-bit number form are fixed, so no general JSON value is built.
#include "nl_dispatcher/intent_resolution.h"

#include <type_traits>

#include "sitelens/json/json_writer.h"

namespace ffi::nl_dispatcher {
namespace {

using sitelens::json::append_string;

// Builds the JSON by appending to one string that to_json passes through the helpers. Each helper
// writes one complete value, or a key with its colon, and leaves the comma to its caller, so
// members must be separated where they are listed. Keys and texts go through append_string, which
// is where quoting happens; the braces, numbers and literals are written as they are.
void append_key(std::string& out, std::string_view key) {
    append_string(out, key);
    out += ':';
}

void append_strings(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_string(out, texts[i]);
    }
    out += ']';
}

// Picks the JSON form from the type held by the variant. The last branch treats what remains as
// text, so a new alternative that is not text needs its own branch before it.
void append_value(std::string& out, const SlotValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<V, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                out += std::to_string(v);
            } else {
                append_string(out, v);
            }
        },
        value);
}

void append_slots(std::string& out, const Slots& slots) {
    out += '{';
    // A flag instead of an index, because the slots are walked as key and value pairs. With no
    // slots the result is "{}".
    bool first = true;
    for (const auto& [key, value] : slots) {
        if (!first) out += ',';
        first = false;
        append_key(out, key);
        append_value(out, value);
    }
    out += '}';
}

// A missing conflict is written as null, so the "conflict" key is present in every result.
void append_conflict(std::string& out, const std::optional<IntentConflict>& conflict) {
    if (!conflict) {
        out += "null";
        return;
    }
    out += '{';
    append_key(out, "detected_intents");
    out += '[';
    for (std::size_t i = 0; i < conflict->detected_intents.size(); ++i) {
        if (i > 0) out += ',';
        append_string(out, json_name(conflict->detected_intents[i]));
    }
    out += "],";
    append_key(out, "strategy");
    append_string(out, conflict->strategy);
    out += ',';
    append_key(out, "requires_disambiguation");
    out += conflict->requires_disambiguation ? "true" : "false";
    out += '}';
}

}  // namespace

// Every member is written whether set or not: a missing anchor becomes null and empty lists become
// []. Adding or moving a member means moving its comma with it.
std::string to_json(const IntentResolution& r) {
    std::string out = "{";
    append_key(out, "intent");
    append_string(out, json_name(r.intent));
    out += ',';
    append_key(out, "confidence");
    out += sitelens::json::format_f32(r.confidence);
    out += ',';
    append_key(out, "confidence_band");
    append_string(out, band_name(r.confidence_band));
    out += ',';
    append_key(out, "best_anchor");
    if (r.best_anchor) {
        append_string(out, *r.best_anchor);
    } else {
        out += "null";
    }
    out += ',';
    append_key(out, "extracted");
    append_slots(out, r.extracted);
    out += ',';
    append_key(out, "suggested_cli_args");
    append_strings(out, r.suggested_cli_args);
    out += ',';
    append_key(out, "requires_confirmation");
    out += r.requires_confirmation ? "true" : "false";
    out += ',';
    append_key(out, "note");
    append_string(out, r.note);
    out += ',';
    append_key(out, "rationale");
    append_strings(out, r.rationale);
    out += ',';
    append_key(out, "conflict");
    append_conflict(out, r.conflict);
    out += '}';
    return out;
}

}  // namespace ffi::nl_dispatcher
