// The anchor stage of the command interpreter: 21 fixed phrases whose embeddings stand for the
// intents, embedded once per process, and the scoring of a text's vector against them.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "nl_dispatcher/text_embedder.h"
#include "nl_dispatcher/user_intent.h"

namespace ffi::nl_dispatcher {

struct AnchorPhrase {
    std::string_view phrase;
    UserIntent intent;
};

// In table order, which is also the tie-break order.
const std::array<AnchorPhrase, 21>& anchor_table();

struct SemanticAnchor {
    std::string_view phrase;
    UserIntent intent;
    std::vector<float> embedding;
};

// The anchors' vectors. Filled by the first call that embeds all 21 phrases, then kept as they
// are for the life of the store, whatever embedder later calls bring.
class SemanticAnchorStore {
public:
    // A copy of the anchors, embedding them with `embed` first when the store is still empty;
    // nothing when any phrase fails (the store stays empty, so a later call tries again).
    std::optional<std::vector<SemanticAnchor>> anchors(const EmbedText& embed);

private:
    std::mutex mutex_;
    std::optional<std::vector<SemanticAnchor>> anchors_;
};

// The process-wide store the interpreter uses.
SemanticAnchorStore& semantic_anchors();

struct AnchorMatch {
    const SemanticAnchor* anchor = nullptr;
    float score = 0.0F;
};

// The best-scoring anchor; a later anchor replaces an earlier one only with a strictly greater
// score. Null anchor for an empty list.
AnchorMatch best_anchor(const std::vector<SemanticAnchor>& anchors, const std::vector<float>& text_vector);

}  // namespace ffi::nl_dispatcher
