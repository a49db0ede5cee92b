// Sentence embeddings: the WordPiece tokenizer and the BERT encoder of the sentence-embedding model,
// mean-pooled over all 128 positions and scaled to unit length. Finding and downloading the weights
// file is the model store's (model_store.h); this file only loads a given file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::semantic {

// Values in one embedding of the published model.
inline constexpr std::size_t EMBEDDING_DIMENSION = 384;
// Positions of every encoding: [CLS], at most 126 word pieces, [SEP], then padding.
inline constexpr std::size_t SEQUENCE_LENGTH = 128;

class Encoder;
class WordPieceTokenizer;

// A loaded model. Copies share the encoder and the tokenizer (and the encoder's lock), so one
// generator can be handed to every page task; the mapped weights go with the last copy.
class EmbeddingGenerator {
public:
    // Looks for a weights file with the model store (no explicit path, never downloads) and loads
    // it. No file: "semantic model not installed; ...". A failed load is logged as a warning and
    // returned as is.
    static Result<EmbeddingGenerator> create();

    // Builds the tokenizer from the built-in description and the encoder from the weights file at
    // `weights_path`, mapped, validated and never copied whole. The built-in configuration gives
    // the encoder's shape, except that a weights file whose metadata names its own shape (the
    // generated models of tests and benchmarks) is checked against and run with that shape.
    static Result<EmbeddingGenerator> load(const std::filesystem::path& weights_path);

    // The unit-length embedding of `text`: dimension() values. Safe to call from many threads at
    // once; the forward passes of one generator run one at a time.
    Result<std::vector<float>> embed(std::string_view text) const;

    // Values per embedding: EMBEDDING_DIMENSION for the published model, the hidden size of a
    // generated one.
    std::size_t dimension() const;

    // The tokenizer's ids for `text`, exactly SEQUENCE_LENGTH of them (what embed feeds the encoder).
    Result<std::vector<std::uint32_t>> token_ids(std::string_view text) const;

private:
    EmbeddingGenerator(std::shared_ptr<const WordPieceTokenizer> tokenizer, std::shared_ptr<Encoder> encoder);

    std::shared_ptr<const WordPieceTokenizer> tokenizer_;
    std::shared_ptr<Encoder> encoder_;
};

// Divides each row of a row-major matrix with `columns` columns by the row's Euclidean norm, with
// no lower bound on the norm (an all-zero row becomes NaN).
void normalize_l2(std::span<float> matrix, std::size_t columns);

}  // namespace sitelens::semantic
