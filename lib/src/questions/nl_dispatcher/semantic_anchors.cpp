// Anchor phrases, their once-filled store and the best-anchor choice.
#include "nl_dispatcher/semantic_anchors.h"

namespace ffi::nl_dispatcher {

// Three phrases for each of seven intents. The array size is part of the type, so adding or
// removing a row means changing 21 here and in the declaration. Row order matters when scores are
// equal, because best_anchor keeps the earlier one.
const std::array<AnchorPhrase, 21>& anchor_table() {
    static const std::array<AnchorPhrase, 21> ANCHORS = {{
        {"crawl a website", UserIntent::SetCrawlUrl},
        {"analyze a url", UserIntent::SetCrawlUrl},
        {"start scanning this site", UserIntent::SetCrawlUrl},
        {"save results as csv", UserIntent::SetOutputFormat},
        {"output a sitemap file", UserIntent::SetOutputFormat},
        {"give me a jsonl summary", UserIntent::SetOutputFormat},
        {"make it faster with more threads", UserIntent::SetPerformance},
        {"set concurrent requests", UserIntent::SetPerformance},
        {"slow down with rate limit", UserIntent::SetPerformance},
        {"use claude for analysis", UserIntent::SetAiModel},
        {"switch model to gpt 4o", UserIntent::SetAiModel},
        {"use gemini analyzer", UserIntent::SetAiModel},
        {"disable external links", UserIntent::SetSafetyFlags},
        {"turn on spa mode", UserIntent::SetSafetyFlags},
        {"stay on this site only", UserIntent::SetSafetyFlags},
        {"how many issues are on the about page", UserIntent::QueryMetrics},
        {"show broken links", UserIntent::QueryMetrics},
        {"average web vitals score", UserIntent::QueryMetrics},
        {"export the crawl results", UserIntent::ExportResults},
        {"generate output file", UserIntent::ExportResults},
        {"write report to json", UserIntent::ExportResults},
    }};
    return ANCHORS;
}

// The first successful call embeds the whole table; later calls do not use their embed argument
// and get the vectors already stored. The caller receives its own copy, made under the lock.
std::optional<std::vector<SemanticAnchor>> SemanticAnchorStore::anchors(const EmbedText& embed) {
    // Held while the phrases are embedded, so a second caller waits and then uses the stored list.
    const std::lock_guard lock(mutex_);
    if (!anchors_) {
        std::vector<SemanticAnchor> filled;
        filled.reserve(anchor_table().size());
        for (const auto& row : anchor_table()) {
            auto vector = embed(row.phrase);
            // One failed phrase discards the partly filled list and leaves anchors_ unset, so the
            // next call starts again from the first row.
            if (!vector) return std::nullopt;
            filled.push_back({row.phrase, row.intent, std::move(*vector)});
        }
        anchors_ = std::move(filled);
    }
    return anchors_;
}

// One store for the whole process, created on first use, so the phrases are embedded once and not
// per caller.
SemanticAnchorStore& semantic_anchors() {
    static SemanticAnchorStore SEMANTIC_ANCHORS;
    return SEMANTIC_ANCHORS;
}

// The match points into the given vector, which must outlive it. No minimum score is applied here,
// so even a poor best match is returned with its score. An empty list leaves the match without an
// anchor.
AnchorMatch best_anchor(const std::vector<SemanticAnchor>& anchors, const std::vector<float>& text_vector) {
    AnchorMatch best;
    for (const auto& anchor : anchors) {
        const float score = cosine_similarity(text_vector, anchor.embedding);
        // The null test accepts the first anchor even when its score is negative. The strict
        // comparison keeps the earlier of equals: scores 0.2, 0.7, 0.7 pick the second.
        if (best.anchor == nullptr || score > best.score) best = {&anchor, score};
    }
    return best;
}

}  // namespace ffi::nl_dispatcher
