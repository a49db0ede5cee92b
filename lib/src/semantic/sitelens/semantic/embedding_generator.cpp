// Sentence embeddings (see the header): tokenizing runs without a lock; the forward pass, pooling
// and normalisation of one generator run one at a time under the encoder's mutex.
#include "sitelens/semantic/embedding_generator.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/log/facade.h"
#include "sitelens/semantic/bert_encoder.h"
#include "sitelens/semantic/model_store.h"
#include "sitelens/semantic/safetensors.h"
#include "sitelens/semantic/wordpiece_tokenizer.h"

// The built-in encoder configuration, defined at global scope and so declared outside the
// namespace. Its length comes from the separate size, so the text need not end in a zero byte.
extern const char qm_minilm_config[];
extern const std::size_t qm_minilm_config_size;

namespace sitelens::semantic {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::semantic::embedding_generator";
// The metadata entry of generated models that names their own encoder shape.
constexpr std::string_view SHAPE_METADATA = "quillmark.encoder";

Result<std::shared_ptr<Encoder>> load_encoder(const EncoderConfig& built_in, const std::filesystem::path& weights_path,
                                              std::size_t token_count, std::size_t sequence_length) {
    auto weights = SafetensorsFile::open(weights_path);
    if (!weights) return tl::unexpected(weights.error());
    EncoderConfig config = built_in;
    // A shape in the metadata replaces the built-in configuration as a whole; nothing is merged,
    // so an entry that lacks one size is an error.
    if (const auto it = weights->index().metadata.find(SHAPE_METADATA); it != weights->index().metadata.end()) {
        auto own = EncoderConfig::from_json(it->second);
        if (!own) return tl::unexpected(own.error());
        config = *own;
    }
    // Token ids index the word embedding rows directly, so the encoder needs a row for each token.
    // For 1000 tokens a vocabulary of 1000 or 1200 passes and 999 fails.
    if (config.vocab_size < token_count) {
        return fail(fmt::format("the encoder's vocabulary ({}) is smaller than the tokenizer's ({})", config.vocab_size,
                                token_count));
    }
    // The forward pass uses one position row per id, and every encoding has the full sequence
    // length.
    if (config.max_positions < sequence_length) {
        return fail(fmt::format("the encoder has {} positions, fewer than {}", config.max_positions, sequence_length));
    }
    // The configuration is a copy by now, so moving the file away does not disturb it.
    return Encoder::build(config, std::move(*weights));
}

}  // namespace

EmbeddingGenerator::EmbeddingGenerator(std::shared_ptr<const WordPieceTokenizer> tokenizer,
                                       std::shared_ptr<Encoder> encoder)
    : tokenizer_(std::move(tokenizer)), encoder_(std::move(encoder)) {}

Result<EmbeddingGenerator> EmbeddingGenerator::create() {
    const auto weights = model_store::find_weights(std::nullopt);
    // A missing file is only returned as an error, without the warning that a failed load gets
    // below.
    if (!weights) {
        return fail(fmt::format("semantic model not installed; run a crawl with --enable-semantic-analysis once to "
                                "download it, or set {}",
                                model_store::MODEL_PATH_VARIABLE));
    }
    auto generator = load(*weights);
    if (!generator) log::showf(log::Level::Warn, LOG_TARGET, "{}", generator.error().display());
    return generator;
}

Result<EmbeddingGenerator> EmbeddingGenerator::load(const std::filesystem::path& weights_path) {
    const auto config = EncoderConfig::from_json(std::string_view(qm_minilm_config, qm_minilm_config_size));
    if (!config) return tl::unexpected(config.error());
    // The tokenizer comes before the encoder because its vocabulary size and length are the limits
    // the encoder is checked against.
    auto tokenizer = WordPieceTokenizer::built_in();
    if (!tokenizer) return fail("tokenizer: " + tokenizer.error().display());
    auto encoder = load_encoder(*config, weights_path, tokenizer->vocab_size(), tokenizer->length());
    if (!encoder) {
        return tl::unexpected(encoder.error().wrap(
            fmt::format("weights at {} failed to load; delete it or set {} to a directory with a good copy",
                        weights_path.string(), model_store::MODEL_PATH_VARIABLE)));
    }
    // The tokenizer may be moved only now, after its sizes have been read.
    return EmbeddingGenerator(std::make_shared<const WordPieceTokenizer>(std::move(*tokenizer)), std::move(*encoder));
}

Result<std::vector<std::uint32_t>> EmbeddingGenerator::token_ids(std::string_view text) const {
    return tokenizer_->encode(text);
}

Result<std::vector<float>> EmbeddingGenerator::embed(std::string_view text) const {
    const auto ids = tokenizer_->encode(text);
    const std::size_t hidden = encoder_->config().hidden_size;
    std::lock_guard lock(encoder_->mutex());
    const auto states = encoder_->forward(ids);
    // The pooling loop indexes states by position and column, so its size must be exactly ids
    // times hidden.
    if (states.size() != ids.size() * hidden) return fail("the encoder returned an unexpected shape");
    // The mean over every position, padding included: stored vectors were made the same way.
    std::vector<float> pooled(hidden, 0.0f);
    for (std::size_t t = 0; t < ids.size(); ++t) {
        for (std::size_t i = 0; i < hidden; ++i) pooled[i] += states[t * hidden + i];
    }
    // Turns the sums into means. Two positions (1, 2) and (3, 6) pool to (2, 4), which the next
    // step scales to about (0.447, 0.894).
    for (auto& value : pooled) value /= static_cast<float>(ids.size());
    // With columns equal to the vector's length, the whole vector counts as a single row.
    normalize_l2(pooled, hidden);
    return pooled;
}

std::size_t EmbeddingGenerator::dimension() const { return encoder_->config().hidden_size; }

void normalize_l2(std::span<float> matrix, std::size_t columns) {
    // With zero columns the loop below would never advance.
    if (columns == 0) return;
    // Only complete rows are scaled. Ten values in 4 columns give rows at 0 and 4, and the last
    // two values stay as they are.
    for (std::size_t row = 0; row + columns <= matrix.size(); row += columns) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < columns; ++i) sum += matrix[row + i] * matrix[row + i];
        // The norm is fixed before any value of the row is divided. A row (3, 4) has norm 5 and
        // becomes (0.6, 0.8).
        const float norm = std::sqrt(sum);
        for (std::size_t i = 0; i < columns; ++i) matrix[row + i] /= norm;
    }
}

}  // namespace sitelens::semantic
