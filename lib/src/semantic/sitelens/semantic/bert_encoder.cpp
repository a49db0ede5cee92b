// The encoder's forward pass (see the header). Activations are float, accumulated as OpenBLAS
// accumulates them; the layer norm and softmax run in plain loops.
#include "sitelens/semantic/bert_encoder.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/semantic/blas.h"

namespace sitelens::semantic {
namespace {

using Json = nlohmann::json;

// Reads a size that must be an unsigned JSON integer above zero, so -1, 12.0 and "12" are refused
// just like a missing key. Refusing zero here is what lets the head count be used as a divisor
// later.
Result<std::size_t> positive(const Json& config, const char* key) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0) {
        return fail(fmt::format("the encoder configuration has no positive {}", key));
    }
    return static_cast<std::size_t>(it->get<std::uint64_t>());
}

// The exact form x * Phi(x), with the normal distribution function written through erf. For x = 1
// this is 0.5 * (1 + 0.683), about 0.841; large negative inputs go to 0 and large positive ones
// come out almost unchanged.
float gelu(float x) { return 0.5f * x * (1.0f + std::erf(x * static_cast<float>(M_SQRT1_2))); }

}  // namespace

Result<EncoderConfig> EncoderConfig::from_json(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into an ordinary error.
    const Json config = Json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) return fail("the encoder configuration is not a JSON object");
    // A missing hidden_act is accepted. Another value has to be refused because forward applies
    // gelu whatever the configuration says.
    if (const auto act = config.find("hidden_act"); act != config.end() && *act != "gelu") {
        return fail("the encoder's activation is not gelu");
    }
    EncoderConfig out;
    // Pairs each configuration key with the field it fills. The first key that is missing or not
    // positive ends the parse with its name in the error.
    const std::pair<const char*, std::size_t*> sizes[] = {
        {"vocab_size", &out.vocab_size},
        {"hidden_size", &out.hidden_size},
        {"num_hidden_layers", &out.num_layers},
        {"num_attention_heads", &out.num_heads},
        {"intermediate_size", &out.intermediate_size},
        {"max_position_embeddings", &out.max_positions},
        {"type_vocab_size", &out.type_vocab_size},
    };
    for (const auto& [key, field] : sizes) {
        const auto value = positive(config, key);
        if (!value) return tl::unexpected(value.error());
        *field = *value;
    }
    const auto eps = config.find("layer_norm_eps");
    if (eps == config.end() || !eps->is_number() || !(eps->get<double>() >= 0.0)) {
        return fail("the encoder configuration has no layer_norm_eps");
    }
    out.layer_norm_eps = static_cast<float>(eps->get<double>());
    // Each head works on hidden_size / num_heads columns, so a remainder would leave columns that
    // no head fills. For example, 384 with 12 heads gives 32 columns each, while 384 with 10 is
    // refused.
    if (out.hidden_size % out.num_heads != 0) return fail("the hidden size is not a multiple of the head count");
    return out;
}

// Leaves the tensor spans empty; build fills them once the weights are in place.
Encoder::Encoder(Key, EncoderConfig config, SafetensorsFile weights)
    : config_(config), weights_(std::move(weights)) {}

Result<std::shared_ptr<Encoder>> Encoder::build(const EncoderConfig& config, SafetensorsFile weights) {
    // The entry point that forward calls through is set by this load, so no encoder may exist
    // unless it succeeded.
    if (auto loaded = blas::load(); !loaded) return tl::unexpected(loaded.error());
    // The weights move into the encoder before any span is taken, so the spans point into the
    // mapping that the encoder itself owns. From here on the parameter is moved from and only the
    // member may be read.
    auto encoder = std::make_shared<Encoder>(Key{}, config, std::move(weights));
    const SafetensorsFile& file = encoder->weights_;
    // One tensor name decides the prefix for all of them. If both spellings are present, the plain
    // names win.
    const bool prefixed = !file.index().tensors.contains("embeddings.word_embeddings.weight") &&
                          file.index().tensors.contains("bert.embeddings.word_embeddings.weight");
    std::optional<Error> failure;
    // Keeps the first failure and returns empty spans from then on, so the lines below can build
    // the whole structure without checking each tensor.
    auto take = [&](const std::string& name, std::vector<std::size_t> shape) -> std::span<const float> {
        if (failure) return {};
        auto values = file.floats(prefixed ? "bert." + name : name, shape);
        if (!values) {
            failure = values.error();
            return {};
        }
        return *values;
    };
    const std::size_t h = config.hidden_size;
    auto linear = [&](const std::string& prefix, std::size_t out, std::size_t in) {
        return Linear{take(prefix + ".weight", {out, in}), take(prefix + ".bias", {out}), out, in};
    };
    auto norm = [&](const std::string& prefix) { return Norm{take(prefix + ".weight", {h}), take(prefix + ".bias", {h})}; };

    encoder->word_embeddings_ = take("embeddings.word_embeddings.weight", {config.vocab_size, h});
    encoder->position_embeddings_ = take("embeddings.position_embeddings.weight", {config.max_positions, h});
    encoder->token_type_embeddings_ = take("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h});
    encoder->embedding_norm_ = norm("embeddings.LayerNorm");
    for (std::size_t i = 0; i < config.num_layers; ++i) {
        const auto p = fmt::format("encoder.layer.{}.", i);
        // The initialisers are positional and must follow the order of the fields in Layer. The
        // feed-forward pair widens rows from h to intermediate_size and then brings them back to
        // h.
        encoder->layers_.push_back(Layer{
            linear(p + "attention.self.query", h, h),
            linear(p + "attention.self.key", h, h),
            linear(p + "attention.self.value", h, h),
            linear(p + "attention.output.dense", h, h),
            norm(p + "attention.output.LayerNorm"),
            linear(p + "intermediate.dense", config.intermediate_size, h),
            linear(p + "output.dense", h, config.intermediate_size),
            norm(p + "output.LayerNorm"),
        });
    }
    // After a failure some spans are empty, so the encoder is dropped here and never reaches a
    // caller.
    if (failure) return tl::unexpected(*failure);
    return encoder;
}

// output[rows, out] = input[rows, in] * weight^T + bias
void Encoder::apply_linear(const Linear& linear, const float* input, std::size_t rows, float* output) const {
    // Every output row starts as the bias. The product below runs with beta = 1 and adds to it, so
    // this copy must come first.
    for (std::size_t r = 0; r < rows; ++r) std::copy(linear.bias.begin(), linear.bias.end(), output + r * linear.out);
    blas::sgemm(false, true, static_cast<int>(rows), static_cast<int>(linear.out),
                static_cast<int>(linear.in), 1.0f, input, static_cast<int>(linear.in), linear.weight.data(),
                static_cast<int>(linear.in), 1.0f, output, static_cast<int>(linear.out));
}

// Normalises each row in place, using the variance divided by h. Ignoring epsilon, a row (1, 3)
// has mean 2 and variance 1 and becomes (-1, 1) before gamma and beta are applied.
void Encoder::layer_norm(const Norm& norm, float* rows, std::size_t count) const {
    const std::size_t h = config_.hidden_size;
    for (std::size_t r = 0; r < count; ++r) {
        float* row = rows + r * h;
        float mean = 0.0f;
        for (std::size_t i = 0; i < h; ++i) mean += row[i];
        mean /= static_cast<float>(h);
        float variance = 0.0f;
        for (std::size_t i = 0; i < h; ++i) variance += (row[i] - mean) * (row[i] - mean);
        variance /= static_cast<float>(h);
        const float scale = 1.0f / std::sqrt(variance + config_.layer_norm_eps);
        for (std::size_t i = 0; i < h; ++i) row[i] = (row[i] - mean) * scale * norm.gamma[i] + norm.beta[i];
    }
}

std::vector<float> Encoder::forward(std::span<const std::uint32_t> ids) const {
    const std::size_t n = ids.size();
    const std::size_t h = config_.hidden_size;
    const std::size_t heads = config_.num_heads;
    const std::size_t d = h / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));

    std::vector<float> x(n * h);
    for (std::size_t t = 0; t < n; ++t) {
        // Every table stores rows of h floats, so row k starts at k * h. The type pointer stays on
        // row 0 for all tokens.
        const float* word = word_embeddings_.data() + static_cast<std::size_t>(ids[t]) * h;
        const float* position = position_embeddings_.data() + t * h;
        const float* type = token_type_embeddings_.data();
        for (std::size_t i = 0; i < h; ++i) x[t * h + i] = word[i] + type[i] + position[i];
    }
    layer_norm(embedding_norm_, x.data(), n);

    // These buffers are allocated once and overwritten by every layer, so nothing in them carries
    // over; only x passes from one layer to the next.
    std::vector<float> q(n * h), k(n * h), v(n * h), context(n * h), attended(n * h);
    std::vector<float> scores(n * n);
    std::vector<float> inner(n * config_.intermediate_size);
    for (const Layer& layer : layers_) {
        apply_linear(layer.query, x.data(), n, q.data());
        apply_linear(layer.key, x.data(), n, k.data());
        apply_linear(layer.value, x.data(), n, v.data());
        for (std::size_t head = 0; head < heads; ++head) {
            // A head owns the columns off to off + d of every row. With h = 384 and 12 heads, head
            // 2 has columns 64 to 95. The leading dimension stays h so that each step lands on the
            // same columns of the next row.
            const std::size_t off = head * d;
            blas::sgemm(false, true, static_cast<int>(n), static_cast<int>(n),
                        static_cast<int>(d), scale, q.data() + off, static_cast<int>(h), k.data() + off,
                        static_cast<int>(h), 0.0f, scores.data(), static_cast<int>(n));
            for (std::size_t r = 0; r < n; ++r) {
                float* row = scores.data() + r * n;
                // Subtracting the row's largest score leaves the softmax unchanged but keeps every
                // exponent at or below 0. A score of 100 would overflow a float in exp; here the
                // largest term is 1, so the sum is at least 1.
                const float top = *std::max_element(row, row + n);
                float sum = 0.0f;
                for (std::size_t c = 0; c < n; ++c) {
                    row[c] = std::exp(row[c] - top);
                    sum += row[c];
                }
                for (std::size_t c = 0; c < n; ++c) row[c] /= sum;
            }
            // Writes only this head's columns of context. After the last head all h columns are
            // filled, ready for the projection that mixes the heads.
            blas::sgemm(false, false, static_cast<int>(n), static_cast<int>(d),
                        static_cast<int>(n), 1.0f, scores.data(), static_cast<int>(n), v.data() + off,
                        static_cast<int>(h), 0.0f, context.data() + off, static_cast<int>(h));
        }
        apply_linear(layer.attention_output, context.data(), n, attended.data());
        // The attention result is added to the layer's input and the sum is normalised afterwards.
        // Published weights depend on this order.
        for (std::size_t i = 0; i < n * h; ++i) x[i] += attended[i];
        layer_norm(layer.attention_norm, x.data(), n);

        apply_linear(layer.intermediate, x.data(), n, inner.data());
        for (auto& value : inner) value = gelu(value);
        // Reuses attended, whose attention result has already been added to x.
        apply_linear(layer.output, inner.data(), n, attended.data());
        for (std::size_t i = 0; i < n * h; ++i) x[i] += attended[i];
        layer_norm(layer.output_norm, x.data(), n);
    }
    return x;
}

}  // namespace sitelens::semantic
