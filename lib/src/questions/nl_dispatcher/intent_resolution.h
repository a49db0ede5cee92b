// The interpreter's answer to one natural-language command, and its compact JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nl_dispatcher/slot_extraction.h"
#include "nl_dispatcher/user_intent.h"

namespace ffi::nl_dispatcher {

// The text asked for several things at once.
struct IntentConflict {
    std::vector<UserIntent> detected_intents;  // ascending, no duplicates, at least two
    std::string strategy;
    bool requires_disambiguation = true;
};

struct IntentResolution {
    UserIntent intent = UserIntent::Unknown;
    float confidence = 0.0F;  // 0 for keyword decisions, the cosine score for anchor decisions
    ConfidenceBand confidence_band = ConfidenceBand::Low;
    std::optional<std::string> best_anchor;
    Slots extracted;
    std::vector<std::string> suggested_cli_args;
    bool requires_confirmation = false;
    std::string note;
    std::vector<std::string> rationale;
    std::optional<IntentConflict> conflict;
};

// One compact object, keys in the member order above; the confidence is the shortest text that
// reads back as the same 32-bit float ("0.0" for zero), `extracted` keys in byte order.
std::string to_json(const IntentResolution& resolution);

}  // namespace ffi::nl_dispatcher
