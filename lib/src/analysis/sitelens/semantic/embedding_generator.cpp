// Sentence embeddings (see the header). Placeholder until the encoder lands: every load fails.
#include "sitelens/semantic/embedding_generator.h"

#include <cmath>

namespace sitelens::semantic {

class Encoder {};
class WordPieceTokenizer {};

EmbeddingGenerator::EmbeddingGenerator(std::shared_ptr<const WordPieceTokenizer> tokenizer,
                                       std::shared_ptr<Encoder> encoder)
    : tokenizer_(std::move(tokenizer)), encoder_(std::move(encoder)) {}

Result<EmbeddingGenerator> EmbeddingGenerator::create() { return fail("semantic model not installed"); }

Result<EmbeddingGenerator> EmbeddingGenerator::load(const std::filesystem::path&) {
    return fail("semantic model not installed");
}

Result<std::vector<float>> EmbeddingGenerator::embed(std::string_view) const { return fail("no encoder"); }

std::size_t EmbeddingGenerator::dimension() const { return EMBEDDING_DIMENSION; }

Result<std::vector<std::uint32_t>> EmbeddingGenerator::token_ids(std::string_view) const { return fail("no tokenizer"); }

// Treats the span as back-to-back rows of `columns` floats and scales each row in place,
// independently of the others, by its own Euclidean length. With two columns, the row 3, 4 has the
// squared sum 25 and the norm 5, and becomes 0.6, 0.8.
void normalize_l2(std::span<float> matrix, std::size_t columns) {
    // The bound admits whole rows only: with 7 values and 3 columns the rows at 0 and 3 are
    // scaled, and the last value stays as it was.
    for (std::size_t row = 0; row + columns <= matrix.size(); row += columns) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < columns; ++i) sum += matrix[row + i] * matrix[row + i];
        const float norm = std::sqrt(sum);
        for (std::size_t i = 0; i < columns; ++i) matrix[row + i] /= norm;
    }
}

}  // namespace sitelens::semantic
