// The cosine of two embeddings, and opening the installed model behind the embedder seam.
#include "nl_dispatcher/text_embedder.h"

#include <cmath>
#include <limits>

namespace ffi::nl_dispatcher {

// Compares embeddings and wraps an embedding generator as a plain function from text to vector.
// open_installed_model creates the generator and passes it to embedder_of, while cosine_similarity
// works on whatever vectors result, returning 0 before it could divide by a vanishing norm.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0F;
    float dot = 0.0F;
    float norm_a = 0.0F;
    float norm_b = 0.0F;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        norm_a += a[i] * a[i];
        norm_b += b[i] * b[i];
    }
    constexpr float EPSILON = std::numeric_limits<float>::epsilon();
    if (norm_a <= EPSILON || norm_b <= EPSILON) return 0.0F;
    return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

// The lambda captures its own copy, so the embedder may outlive the argument.
EmbedText embedder_of(const sitelens::semantic::EmbeddingGenerator& generator) {
    return [generator](std::string_view text) { return generator.embed(text); };
}

sitelens::Result<EmbedText> open_installed_model() {
    auto generator = sitelens::semantic::EmbeddingGenerator::create();
    if (!generator) return tl::unexpected(generator.error());
    return embedder_of(*generator);
}

}  // namespace ffi::nl_dispatcher
