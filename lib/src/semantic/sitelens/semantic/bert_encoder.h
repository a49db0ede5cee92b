// The BERT encoder of the sentence-embedding model: token, position and type embeddings, then
// self-attention layers (no attention mask) with erf GELU feed-forward blocks, every matrix product
// on OpenBLAS over weights that stay in the mapped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "sitelens/semantic/safetensors.h"
#include "sitelens/types/error.h"

namespace sitelens::semantic {

struct EncoderConfig {
    std::size_t vocab_size = 0;
    std::size_t hidden_size = 0;
    std::size_t num_layers = 0;
    std::size_t num_heads = 0;
    std::size_t intermediate_size = 0;
    std::size_t max_positions = 0;
    std::size_t type_vocab_size = 0;
    float layer_norm_eps = 0.0f;

    // From a configuration text in the public format (hidden_size, num_hidden_layers, ...).
    static Result<EncoderConfig> from_json(std::string_view text);
};

class Encoder {
public:
    // Takes every tensor the configuration implies from `weights` (with or without a "bert."
    // prefix), each F32 with exactly its configured shape.
    static Result<std::shared_ptr<Encoder>> build(const EncoderConfig& config, SafetensorsFile weights);

    // The last hidden state for `ids` (all of token type 0): ids.size() rows of hidden_size values,
    // row-major. Every id must be below vocab_size and ids.size() at most max_positions.
    std::vector<float> forward(std::span<const std::uint32_t> ids) const;

    const EncoderConfig& config() const { return config_; }
    // Held by callers across forward, pooling and copy-out: one pass at a time.
    std::mutex& mutex() const { return mutex_; }

private:
    struct Key {};

public:
    Encoder(Key, EncoderConfig config, SafetensorsFile weights);

private:
    struct Linear {
        std::span<const float> weight;  // [out, in]
        std::span<const float> bias;    // [out]
        std::size_t out = 0;
        std::size_t in = 0;
    };
    struct Norm {
        std::span<const float> gamma;
        std::span<const float> beta;
    };
    struct Layer {
        Linear query, key, value, attention_output;
        Norm attention_norm;
        Linear intermediate, output;
        Norm output_norm;
    };

    void apply_linear(const Linear& linear, const float* input, std::size_t rows, float* output) const;
    void layer_norm(const Norm& norm, float* rows, std::size_t count) const;

    EncoderConfig config_;
    SafetensorsFile weights_;  // keeps the mapping the spans below point into
    std::span<const float> word_embeddings_;
    std::span<const float> position_embeddings_;
    std::span<const float> token_type_embeddings_;
    Norm embedding_norm_;
    std::vector<Layer> layers_;
    mutable std::mutex mutex_;
};

}  // namespace sitelens::semantic
