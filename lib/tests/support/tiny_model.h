// Generated sentence-embedding models for tests and benchmarks: random weights from a fixed seed in
// the published model's architecture and tensor names, written as a safetensors file whose metadata
// names the shape, so EmbeddingGenerator::load runs it with that shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct TinyModelShape {
    std::size_t hidden = 16;
    std::size_t layers = 2;
    std::size_t heads = 2;
    std::size_t intermediate = 32;
    // As the published model, so the built-in tokenizer's ids and the 128 positions fit.
    std::size_t vocab = 30522;
    std::size_t max_positions = 512;
    std::size_t type_vocab = 2;
    double layer_norm_eps = 1e-12;

    // The published model's own shape (12 layers, hidden 384, 12 heads, 1536), for benchmarks.
    static TinyModelShape published();
};

inline constexpr std::uint64_t TINY_MODEL_SEED = 20261217;

struct TinyTensor {
    std::vector<std::size_t> shape;
    std::vector<float> values;  // row-major
};

// Tensors by name ("embeddings.word_embeddings.weight", "encoder.layer.0.attention.self.query.weight",
// ...; linear weights are [out, in]).
struct TinyModel {
    TinyModelShape shape;
    std::map<std::string, TinyTensor> tensors;
};

// The tensors of a model of `shape`; the same seed gives the same values.
TinyModel generate_tiny_model(const TinyModelShape& shape = {}, std::uint64_t seed = TINY_MODEL_SEED);

// Writes dir/model.safetensors (creating dir) with the values generate_tiny_model gives for the same
// shape and seed, one tensor at a time (a full-size model is never held in memory); returns the path.
std::filesystem::path write_tiny_model(const std::filesystem::path& dir, const TinyModelShape& shape = {},
                                       std::uint64_t seed = TINY_MODEL_SEED);

}  // namespace test_support
