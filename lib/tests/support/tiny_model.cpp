// Writes generated sentence-embedding models: tensors in a fixed order, values from one random
// stream, so the in-memory model and the written file agree value for value.
#include "support/tiny_model.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

// Both entry points walk the same list of tensor specs and draw from a generator seeded the same
// way, one number per element. One collects the chunks in memory, the other streams them behind a
// header computed from the shapes alone. Because the stream is shared by all tensors, reordering
// the specs, adding one or changing the number of draws changes the values of every tensor after
// that point.
struct TensorSpec {
    std::string name;
    std::vector<std::size_t> shape;
    enum class Fill { Embedding, Weight, Bias, Gamma, Beta } fill;
};

std::size_t element_count(const std::vector<std::size_t>& shape) {
    std::size_t count = 1;
    for (const auto dim : shape) count *= dim;
    return count;
}

// Names and shapes in writing order, as the published file names them.
std::vector<TensorSpec> tensor_specs(const TinyModelShape& s) {
    using Fill = TensorSpec::Fill;
    // Both the random stream and the data offsets follow this order.
    std::vector<TensorSpec> specs{
        {"embeddings.word_embeddings.weight", {s.vocab, s.hidden}, Fill::Embedding},
        {"embeddings.position_embeddings.weight", {s.max_positions, s.hidden}, Fill::Embedding},
        {"embeddings.token_type_embeddings.weight", {s.type_vocab, s.hidden}, Fill::Embedding},
        {"embeddings.LayerNorm.weight", {s.hidden}, Fill::Gamma},
        {"embeddings.LayerNorm.bias", {s.hidden}, Fill::Beta},
    };
    // Weights are stored output size first: with the default shape, intermediate.dense is {32, 16}
    // and output.dense is {16, 32}.
    auto linear = [&specs](const std::string& prefix, std::size_t out, std::size_t in) {
        specs.push_back({prefix + ".weight", {out, in}, Fill::Weight});
        specs.push_back({prefix + ".bias", {out}, Fill::Bias});
    };
    auto norm = [&specs](const std::string& prefix, std::size_t size) {
        specs.push_back({prefix + ".weight", {size}, Fill::Gamma});
        specs.push_back({prefix + ".bias", {size}, Fill::Beta});
    };
    for (std::size_t layer = 0; layer < s.layers; ++layer) {
        const auto p = "encoder.layer." + std::to_string(layer) + ".";
        linear(p + "attention.self.query", s.hidden, s.hidden);
        linear(p + "attention.self.key", s.hidden, s.hidden);
        linear(p + "attention.self.value", s.hidden, s.hidden);
        linear(p + "attention.output.dense", s.hidden, s.hidden);
        norm(p + "attention.output.LayerNorm", s.hidden);
        linear(p + "intermediate.dense", s.intermediate, s.hidden);
        linear(p + "output.dense", s.hidden, s.intermediate);
        norm(p + "output.LayerNorm", s.hidden);
    }
    linear("pooler.dense", s.hidden, s.hidden);
    return specs;
}

// Uniform in [-0.5, 0.5) from the top 24 bits, the same on every platform.
float unit(std::mt19937_64& random) {
    // Shifting by 40 leaves 24 bits, and 16777216 is 2^24, so the quotient lies in [0, 1). A draw
    // of 2^63 gives 8388608 / 16777216 - 0.5 = 0. Plain arithmetic is used because the results of
    // std::uniform_real_distribution differ between standard libraries.
    return static_cast<float>(static_cast<double>(random() >> 40) / 16777216.0 - 0.5);
}

// Fills one tensor chunk by chunk; `sink` receives each chunk.
void fill(const TensorSpec& spec, std::mt19937_64& random, const std::function<void(const std::vector<float>&)>& sink) {
    using Fill = TensorSpec::Fill;
    const std::size_t total = element_count(spec.shape);
    // Shrinks weights as the input size grows, which keeps the layer's sums in a similar range.
    // With 16 inputs the scale is 2 / 4 = 0.5, so weights lie in [-0.25, 0.25).
    const float weight_scale = spec.shape.size() == 2 ? 2.0f / std::sqrt(static_cast<float>(spec.shape[1])) : 1.0f;
    std::vector<float> chunk;
    // Limits the buffer to 65536 floats, 256 KiB. The default word embeddings have 30522 * 16 =
    // 488352 values: seven full chunks and a last one of 29600.
    constexpr std::size_t CHUNK = 1 << 16;
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(CHUNK, total - done);
        chunk.resize(n);
        for (auto& value : chunk) {
            // Drawn before the kind is looked at, so every element uses exactly one number.
            const float u = unit(random);
            switch (spec.fill) {
                case Fill::Embedding: value = u; break;
                case Fill::Weight: value = u * weight_scale; break;
                case Fill::Bias: value = u * 0.2f; break;
                case Fill::Gamma: value = 1.0f + u * 0.4f; break;
                case Fill::Beta: value = u * 0.2f; break;
            }
        }
        sink(chunk);
        done += n;
    }
}

std::string header_text(const TinyModelShape& shape, const std::vector<TensorSpec>& specs) {
    nlohmann::json header;
    // Safetensors metadata maps strings to strings, so the shape is stored as JSON text inside a
    // string, hence the inner dump().
    header["__metadata__"] = {
        {"format", "pt"},
        {"quillmark.encoder", nlohmann::json{{"vocab_size", shape.vocab},
                                             {"hidden_size", shape.hidden},
                                             {"num_hidden_layers", shape.layers},
                                             {"num_attention_heads", shape.heads},
                                             {"intermediate_size", shape.intermediate},
                                             {"max_position_embeddings", shape.max_positions},
                                             {"type_vocab_size", shape.type_vocab},
                                             {"layer_norm_eps", shape.layer_norm_eps}}
                                  .dump()}};
    // Offsets count from the start of the data, not of the file. With the default shape the first
    // tensor takes [0, 1953408) and the second [1953408, 1986176). The JSON object sorts its
    // names, but the offsets still follow the order of writing.
    std::size_t offset = 0;
    for (const auto& spec : specs) {
        const std::size_t bytes = element_count(spec.shape) * sizeof(float);
        header[spec.name] = {{"dtype", "F32"}, {"shape", spec.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    // The data that follows starts 8-byte aligned.
    while ((text.size() + 8) % 8 != 0) text += ' ';
    return text;
}

}  // namespace

// Vocabulary, positions, token types and epsilon keep their defaults. The hidden size divides
// evenly among the heads: 384 / 12 = 32.
TinyModelShape TinyModelShape::published() {
    TinyModelShape shape;
    shape.hidden = 384;
    shape.layers = 12;
    shape.heads = 12;
    shape.intermediate = 1536;
    return shape;
}

TinyModel generate_tiny_model(const TinyModelShape& shape, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    TinyModel model{shape, {}};
    for (const auto& spec : tensor_specs(shape)) {
        TinyTensor tensor{spec.shape, {}};
        tensor.values.reserve(element_count(spec.shape));
        fill(spec, random, [&tensor](const std::vector<float>& chunk) {
            tensor.values.insert(tensor.values.end(), chunk.begin(), chunk.end());
        });
        model.tensors.emplace(spec.name, std::move(tensor));
    }
    return model;
}

std::filesystem::path write_tiny_model(const std::filesystem::path& dir, const TinyModelShape& shape, std::uint64_t seed) {
    // Header size and floats are written as they lie in memory, so the host must have the file's
    // byte order.
    static_assert(std::endian::native == std::endian::little, "safetensors data is little-endian");
    std::filesystem::create_directories(dir);
    const auto path = dir / "model.safetensors";
    const auto specs = tensor_specs(shape);
    const auto header = header_text(shape, specs);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The file starts with the header's length as 8 bytes, hence the fixed-width type. The length
    // includes the padding spaces.
    const std::uint64_t header_size = header.size();
    out.write(reinterpret_cast<const char*>(&header_size), sizeof header_size);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Seeded only now and used for nothing but the fills, as in generate_tiny_model, so both see
    // the same stream.
    std::mt19937_64 random(seed);
    for (const auto& spec : specs) {
        fill(spec, random, [&out](const std::vector<float>& chunk) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
        });
    }
    out.close();
    // Stream errors stick, so this one test after close() catches a failed open, write or final
    // flush. A partly written file may remain when it throws.
    if (!out) throw std::runtime_error("could not write " + path.string());
    return path;
}

}  // namespace test_support
