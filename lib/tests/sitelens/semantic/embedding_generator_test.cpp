// The encoder's forward pass on a generated tiny model against a plain double-precision reference
// written here, the embedding's properties, and the load errors of broken weights files.
#include "sitelens/semantic/embedding_generator.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/storage/temp_folder.h"
#include "sitelens/utils/env.h"
#include "sitelens/semantic/log_file.h"
#include "support/tiny_model.h"

namespace sitelens::semantic {
namespace {

using storage::testing::TempFolder;
using test_support::TinyModel;

// The encoder as the public model defines it, one plain loop at a time, in double precision.
std::vector<double> reference_embedding(const TinyModel& model, const std::vector<std::uint32_t>& ids) {
    // Matrices are flat and row by row, so feature i of token r is at r * h + i. The heads share
    // the hidden width evenly: with h = 16 and 2 heads, d is 8.
    const auto& s = model.shape;
    const std::size_t n = ids.size(), h = s.hidden, d = h / s.heads;
    // Looks tensors up by their full name; at() throws on a wrong name, so a typing error cannot
    // pass as an empty tensor.
    auto t = [&model](const std::string& name) -> const std::vector<float>& { return model.tensors.at(name).values; };
    // Normalises each token's row in place. The variance divides by h, not h - 1, and epsilon is
    // added inside the square root; changing either shifts the values away from the encoder's.
    auto layer_norm = [&](std::vector<double>& x, const std::string& prefix) {
        const auto& gamma = t(prefix + ".weight");
        const auto& beta = t(prefix + ".bias");
        for (std::size_t r = 0; r < n; ++r) {
            double mean = 0, var = 0;
            for (std::size_t i = 0; i < h; ++i) mean += x[r * h + i];
            mean /= static_cast<double>(h);
            for (std::size_t i = 0; i < h; ++i) var += (x[r * h + i] - mean) * (x[r * h + i] - mean);
            var /= static_cast<double>(h);
            for (std::size_t i = 0; i < h; ++i) {
                x[r * h + i] = (x[r * h + i] - mean) / std::sqrt(var + s.layer_norm_eps) * gamma[i] + beta[i];
            }
        }
    };
    // The weight matrix has one row per output and one column per input, hence w[o * in + i].
    // Swapping the two would go unnoticed in size for a square matrix but give other numbers.
    auto linear = [&](const std::vector<double>& x, const std::string& prefix, std::size_t in, std::size_t out) {
        const auto& w = t(prefix + ".weight");
        const auto& b = t(prefix + ".bias");
        std::vector<double> y(n * out);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t o = 0; o < out; ++o) {
                double sum = b[o];
                for (std::size_t i = 0; i < in; ++i) sum += x[r * in + i] * w[o * in + i];
                y[r * out + o] = sum;
            }
        }
        return y;
    };

    std::vector<double> x(n * h);
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t i = 0; i < h; ++i) {
            // Positions count from 0, and the token type row is always the first one, as a single
            // text has one segment. The cast makes the additions run in double precision.
            x[p * h + i] = double(t("embeddings.word_embeddings.weight")[ids[p] * h + i]) +
                           t("embeddings.position_embeddings.weight")[p * h + i] +
                           t("embeddings.token_type_embeddings.weight")[i];
        }
    }
    layer_norm(x, "embeddings.LayerNorm");
    // In each layer the sum with the input comes first and the normalisation after it, once for
    // attention and once for the feed-forward part.
    for (std::size_t l = 0; l < s.layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        const auto q = linear(x, p + "attention.self.query", h, h);
        const auto k = linear(x, p + "attention.self.key", h, h);
        const auto v = linear(x, p + "attention.self.value", h, h);
        std::vector<double> context(n * h, 0.0);
        // A head reads and writes columns head * d up to head * d + d. Writing to the same slice
        // it read from joins the heads side by side with no reordering step.
        for (std::size_t head = 0; head < s.heads; ++head) {
            for (std::size_t i = 0; i < n; ++i) {
                std::vector<double> score(n);
                double top = -INFINITY;
                for (std::size_t j = 0; j < n; ++j) {
                    double dot = 0;
                    // Each token is scored against all n tokens with no mask, because a single
                    // text has no padding to hide.
                    for (std::size_t c = 0; c < d; ++c) dot += q[i * h + head * d + c] * k[j * h + head * d + c];
                    score[j] = dot / std::sqrt(static_cast<double>(d));
                    top = std::max(top, score[j]);
                }
                double sum = 0;
                // Subtracting the largest score first makes the biggest exponential 1, so nothing
                // overflows and the sum cannot be zero: scores 1000 and 999 become 1 and about
                // 0.368. The assignment inside the sum stores these values for the weighting
                // below.
                for (auto& value : score) sum += (value = std::exp(value - top));
                for (std::size_t j = 0; j < n; ++j) {
                    for (std::size_t c = 0; c < d; ++c) context[i * h + head * d + c] += score[j] / sum * v[j * h + head * d + c];
                }
            }
        }
        auto attended = linear(context, p + "attention.output.dense", h, h);
        // Adds the layer's input back, so x must keep its old value until the end of the layer.
        for (std::size_t i = 0; i < n * h; ++i) attended[i] += x[i];
        layer_norm(attended, p + "attention.output.LayerNorm");
        auto inner = linear(attended, p + "intermediate.dense", h, s.intermediate);
        // This is the exact GELU with the error function, not the tanh approximation: an input of
        // 1 gives 0.5 * (1 + 0.6827), about 0.841.
        for (auto& value : inner) value = 0.5 * value * (1.0 + std::erf(value / std::sqrt(2.0)));
        auto out = linear(inner, p + "output.dense", s.intermediate, h);
        // The second sum adds the normalised attention result, not the layer's original input.
        for (std::size_t i = 0; i < n * h; ++i) out[i] += attended[i];
        layer_norm(out, p + "output.LayerNorm");
        x = std::move(out);
    }
    std::vector<double> pooled(h, 0.0);
    for (std::size_t p = 0; p < n; ++p) {
        // The mean covers all token rows, including whatever marker tokens are in the ids. An
        // empty id list would divide by zero.
        for (std::size_t i = 0; i < h; ++i) pooled[i] += x[p * h + i] / static_cast<double>(n);
    }
    double norm = 0;
    for (const double value : pooled) norm += value * value;
    // The squared length is summed before this loop, so scaling one element does not affect the
    // next.
    for (auto& value : pooled) value /= std::sqrt(norm);
    return pooled;
}

// Shares one tiny model among the tests of the suite, since writing and generating it for each
// test would be repeated work. The tests treat the shared file and tensors as read-only; one that
// needs a damaged file writes its own copy to a separate folder.
class TinyModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        weights_ = new std::filesystem::path(test_support::write_tiny_model(folder_->path()));
        // The file and the in-memory tensors come from two separate calls, so the reference
        // comparison holds only while both produce the same values for the default shape.
        model_ = new TinyModel(test_support::generate_tiny_model());
    }
    static void TearDownTestSuite() {
        delete model_;
        delete weights_;
        // The folder goes last because the weights file lives inside it.
        delete folder_;
    }
    // Loads the file anew on each call, so no test depends on the state of another test's
    // generator.
    static EmbeddingGenerator generator() { return EmbeddingGenerator::load(*weights_).value(); }

    // Pointers, so that nothing is built before the suite's setup runs and the teardown decides
    // the order of destruction.
    static inline TempFolder* folder_ = nullptr;
    static inline std::filesystem::path* weights_ = nullptr;
    static inline TinyModel* model_ = nullptr;
};

double norm_of(const std::vector<float>& v) {
    double sum = 0;
    for (const float value : v) sum += double(value) * value;
    return std::sqrt(sum);
}

TEST_F(TinyModelTest, ForwardPassMatchesThePlainReference) {
    const auto embedder = generator();
    ASSERT_EQ(embedder.dimension(), model_->shape.hidden);
    std::string long_text;
    // 150 pairs of a word and a number make at least 300 pieces, far past the limit of 126, so the
    // truncated path is compared too.
    for (int i = 0; i < 150; ++i) long_text += "crawl " + std::to_string(i) + " ";
    for (const std::string& text : {std::string(), std::string("Hello, world!"),
                                   std::string("Semantic analysis of a page: embeddings, café, 北京."), long_text}) {
        // The reference gets the generator's own ids, so this test covers the calculation and the
        // truncated length but not whether the tokenisation is right.
        const auto ids = embedder.token_ids(text).value();
        const auto expected = reference_embedding(*model_, ids);
        const auto actual = embedder.embed(text).value();
        ASSERT_EQ(actual.size(), expected.size());
        // The generator returns floats and the reference works in doubles, so they agree within a
        // tolerance and not exactly.
        for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << text << " at " << i;
    }
}

TEST_F(TinyModelTest, EmbeddingsHaveUnitLengthAndIgnoreCaseAndAccents) {
    const auto embedder = generator();
    const auto plain = embedder.embed("Cafe naive resume").value();
    EXPECT_NEAR(norm_of(plain), 1.0, 1e-6);
    // Exact equality is possible here: folding case and accents gives the same ids, and the same
    // ids go through the same calculation.
    EXPECT_EQ(embedder.embed("CAFÉ Naïve RÉSUMÉ").value(), plain);
    EXPECT_EQ(embedder.embed("Cafe naive resume").value(), plain);
    EXPECT_NE(embedder.embed("another text").value(), plain);
    // An empty text still has a vector of length 1, not zeros or NaN, so callers can compare it
    // like any other.
    const auto empty = embedder.embed("").value();
    EXPECT_NEAR(norm_of(empty), 1.0, 1e-6);
}

TEST_F(TinyModelTest, TextBeyond126PiecesEmbedsAsItsStart) {
    const auto embedder = generator();
    std::string start, longer;
    // The repeated word takes the text up to the limit, so the words added afterwards have to be
    // cut off; if they leaked in, the two vectors would differ.
    for (int i = 0; i < 126; ++i) start += "word ";
    longer = start;
    for (int i = 0; i < 50; ++i) longer += "different ";
    EXPECT_EQ(embedder.embed(longer).value(), embedder.embed(start).value());
}

TEST_F(TinyModelTest, ConcurrentCallsOnOneGeneratorMatchSequentialOnes) {
    // One const generator serves all threads with no lock around it, so embed() must not keep
    // changing scratch data in the object.
    const auto embedder = generator();
    const std::vector<std::string> texts{"first page text", "second page", "third, with punctuation!", ""};
    std::vector<std::vector<float>> sequential;
    for (const auto& text : texts) sequential.push_back(embedder.embed(text).value());
    // Sized before the threads start, so the outer vector does not move and each thread appends
    // only to its own element.
    std::vector<std::vector<std::vector<float>>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value because the loop changes it while threads run. The other
        // captures are references and stay valid, as the threads are joined before the end of the
        // test.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (const auto& text : texts) results[t].push_back(embedder.embed(text).value());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& per_thread : results) {
        ASSERT_EQ(per_thread.size(), texts.size() * 5);
        // Each thread embeds 4 texts in 5 rounds, giving 20 results, and i % 4 finds the text
        // again: result 6 belongs to text 2.
        for (std::size_t i = 0; i < per_thread.size(); ++i) EXPECT_EQ(per_thread[i], sequential[i % texts.size()]);
    }
}

TEST(NormalizeL2, DividesEachRowByItsNorm) {
    // The second argument is the row width, so this is three rows of two. The first has norm 5 and
    // becomes 0.6 and 0.8; the zero row divides 0 by 0 and becomes NaN; the last becomes 0 and 1.
    std::vector<float> matrix{3, 4, 0, 0, 0, 2};
    normalize_l2(matrix, 2);
    EXPECT_FLOAT_EQ(matrix[0], 0.6f);
    EXPECT_FLOAT_EQ(matrix[1], 0.8f);
    EXPECT_TRUE(std::isnan(matrix[2]));  // no epsilon
    EXPECT_FLOAT_EQ(matrix[5], 1.0f);
}

// Broken weights files: each is the tiny model with one fault, and each fails to load with the
// weights error and its cause.
std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& file, const std::string& bytes) {
    // Truncating lets the cases below reuse one file name without bytes of a longer earlier case
    // remaining at the end.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Swaps the header of a weights file and keeps the tensor bytes. The layout is an 8-byte
// little-endian header length, the JSON header, then the data. Offsets in the header count from
// the start of the data, so they stay valid when the header grows or shrinks.
std::string with_header(const std::string& file, const std::string& header) {
    std::string out(8, '\0');
    std::uint64_t size = header.size();
    // The lowest byte goes first: a header of 300 bytes is stored as 0x2C, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    std::uint64_t old_size = 0;
    // Reads from the highest byte down, shifting as it goes. The cast to unsigned keeps a byte
    // above 127 from being sign-extended into the upper bits.
    for (int i = 7; i >= 0; --i) old_size = (old_size << 8) | static_cast<unsigned char>(file[i]);
    return out + header + file.substr(8 + old_size);
}

nlohmann::json header_of(const std::string& file) {
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(file[i]);
    return nlohmann::json::parse(file.substr(8, size));
}

TEST_F(TinyModelTest, BrokenWeightsFilesFailWithTheirCause) {
    const std::string good = read_all(*weights_);
    // Builds a broken file from a good one by changing just the header. Padding the text with
    // spaces to a multiple of 8 keeps the data at an aligned offset, so the edit brings in no
    // second fault that could be reported instead.
    const auto edited = [&good](const std::function<void(nlohmann::json&)>& edit) {
        auto header = header_of(good);
        edit(header);
        std::string text = header.dump();
        while (text.size() % 8 != 0) text += ' ';
        return with_header(good, text);
    };
    const std::string word = "embeddings.word_embeddings.weight";
    // The cause is only a fragment of the expected message, which leaves the rest of the wording
    // free to change.
    const struct {
        std::string name;
        std::string bytes;
        std::string cause;
    } cases[] = {
        {"empty", "", "shorter than a header length"},
        {"header length past the end", std::string("\xff\xff\xff\x00\x00\x00\x00\x00", 8) + "{}", "reaches past the end"},
        {"header not JSON", with_header(good, "{not json"), "the header is not JSON"},
        {"truncated", good.substr(0, good.size() - 100), "outside the"},
        {"wrong dtype", edited([&](auto& h) { h["pooler.dense.bias"]["dtype"] = "I32"; h[word]["dtype"] = "I32"; }),
         "is I32, not F32"},
        {"wrong shape", edited([&](auto& h) {
             auto& t = h["encoder.layer.0.attention.self.query.weight"];
             t["shape"] = {t["shape"][1], t["shape"][0]};
         }),
         "has shape [16, 16]"},  // square: same bytes, checked below with a real mismatch
        {"size not matching the shape", edited([&](auto& h) { h[word]["shape"] = {30522, 15}; }), "needs"},
        {"overlapping offsets", edited([&](auto& h) {
             // Both tensors have the same size, so the size check passes and the shared bytes are
             // the fault that remains.
             h["embeddings.LayerNorm.bias"]["data_offsets"] = h["embeddings.LayerNorm.weight"]["data_offsets"];
         }),
         "overlap"},
        {"out of range offsets", edited([&](auto& h) { h["pooler.dense.bias"]["data_offsets"] = {1ull << 40, (1ull << 40) + 64}; }),
         "outside the"},
        {"missing tensor", edited([&](auto& h) { h.erase("encoder.layer.1.output.LayerNorm.bias"); }), "is missing"},
        {"shape of another encoder", edited([&](auto& h) {
             // The encoder's shape is read from this metadata. It now claims three layers while
             // the file holds layers 0 and 1, so loading fails at the first tensor of layer 2.
             h["__metadata__"]["quillmark.encoder"] =
                 R"({"vocab_size":30522,"hidden_size":16,"num_hidden_layers":3,"num_attention_heads":2,"intermediate_size":32,"max_position_embeddings":512,"type_vocab_size":2,"layer_norm_eps":1e-12})";
         }),
         "encoder.layer.2.attention.self.query.weight is missing"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        if (c.name == "wrong shape") continue;  // a transposed square matrix is indistinguishable
        const auto file = folder.path() / "model.safetensors";
        write_all(file, c.bytes);
        const auto loaded = EmbeddingGenerator::load(file);
        ASSERT_FALSE(loaded) << c.name;
        const std::string text = loaded.error().display();
        // The message must begin with the file's path and the advice on what to do, whatever the
        // fault; the cause is looked for separately below.
        EXPECT_EQ(text.rfind("weights at " + file.string() +
                                  " failed to load; delete it or set QMK_MODEL_PATH to a directory with a good copy: ",
                              0),
                  0u)
            << c.name << ": " << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
    }
}

TEST_F(TinyModelTest, WrongShapeIsRefused) {
    TempFolder folder;
    test_support::TinyModelShape shape;
    shape.intermediate = 24;  // every intermediate tensor has another shape than its metadata says
    const auto file = test_support::write_tiny_model(folder.path(), shape);
    auto header = header_of(read_all(file));
    auto bytes = read_all(file);
    // The metadata goes back to an intermediate size of 32 while the tensors keep 24, so the two
    // disagree. The message gives shapes as outputs by inputs, hence [24, 16] against [32, 16].
    header["__metadata__"]["quillmark.encoder"] =
        R"({"vocab_size":30522,"hidden_size":16,"num_hidden_layers":2,"num_attention_heads":2,"intermediate_size":32,"max_position_embeddings":512,"type_vocab_size":2,"layer_norm_eps":1e-12})";
    std::string text = header.dump();
    while (text.size() % 8 != 0) text += ' ';
    write_all(file, with_header(bytes, text));
    const auto loaded = EmbeddingGenerator::load(file);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().display().find("encoder.layer.0.intermediate.dense.weight has shape [24, 16], expected [32, 16]"),
              std::string::npos)
        << loaded.error().display();
}

// Points the data and home directories into a temporary folder, so a model installed on the
// machine cannot be found by accident. The environment belongs to the whole process, so the old
// values must be put back for later tests.
class ModelPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything is set. The model path is saved too, but each test sets its own
        // value for it.
        for (const char* name : {"QMK_MODEL_PATH", "XDG_DATA_HOME", "HOME"}) saved_.emplace_back(name, env::get(name));
        env::set("XDG_DATA_HOME", (folder_.path() / "data").string());
        env::set("HOME", (folder_.path() / "home").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent has to be removed again, since one set to an empty string
            // is not the same as one not set.
            if (value) env::set(name, *value);
            else env::unset(name);
        }
    }
    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ModelPathTest, CreateWithoutAnyWeightsFileFailsQuietly) {
    env::set("QMK_MODEL_PATH", (folder_.path() / "nothing").string());
    const testing::LogFile logs(folder_.path() / "log.txt");
    const auto created = EmbeddingGenerator::create();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(),
              "semantic model not installed; run a crawl with --enable-semantic-analysis once to download it, or set "
              "QMK_MODEL_PATH");
    // A model that was never installed is an ordinary state, so the error is returned without a
    // log line.
    EXPECT_EQ(logs.text(), "");
}

TEST_F(ModelPathTest, CreateWithACorruptFileFailsAndLogsOnce) {
    const auto dir = folder_.path() / "model";
    std::filesystem::create_directories(dir);
    // Seven bytes cannot hold the 8-byte header length, so loading fails at the first check.
    write_all(dir / "model.safetensors", "corrupt");
    env::set("QMK_MODEL_PATH", dir.string());
    const testing::LogFile logs(folder_.path() / "log.txt");
    const auto created = EmbeddingGenerator::create();
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().display().find("failed to load"), std::string::npos);
    // A damaged file, unlike an absent one, is worth a warning, but just one per attempt; a second
    // log call along the way would fail this count.
    EXPECT_EQ(logs.count_containing("[WARN] quillmark_lib::sitelens::semantic::embedding_generator: weights at"), 1u);
}

TEST_F(ModelPathTest, CreateLoadsTheModelAtTheOverridePath) {
    const auto dir = folder_.path() / "model";
    test_support::write_tiny_model(dir);
    // The variable names the directory, not the weights file in it.
    env::set("QMK_MODEL_PATH", dir.string());
    const auto created = EmbeddingGenerator::create();
    ASSERT_TRUE(created) << created.error().display();
    // 16 is the tiny model's hidden size, which shows that the file at the override path was the
    // one loaded.
    EXPECT_EQ(created->embed("text").value().size(), 16u);
}

// Opt-in: runs only when QMK_MODEL_PATH names the published weights (they cannot be fetched here).
TEST(PublishedModel, EmbedsSimilarSentencesCloserWithUserSuppliedWeights) {
    if (!env::get("QMK_MODEL_PATH")) GTEST_SKIP() << "QMK_MODEL_PATH is not set";
    const auto generator = EmbeddingGenerator::create();
    ASSERT_TRUE(generator) << generator.error().display();
    // A generated model has no learned meaning, so comparing sentences with it would pass or fail
    // by chance; its different width gives it away.
    if (generator->dimension() != EMBEDDING_DIMENSION) GTEST_SKIP() << "QMK_MODEL_PATH holds a generated model";
    const auto eating = generator->embed("A man is eating food.").value();
    const auto bread = generator->embed("A man is eating a piece of bread.").value();
    const auto baby = generator->embed("The girl is carrying a baby.").value();
    EXPECT_NEAR(norm_of(eating), 1.0, 1e-5);
    // For vectors of length 1 the dot product is the cosine similarity, so no division by the
    // norms is needed.
    auto dot = [](const std::vector<float>& a, const std::vector<float>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * b[i];
        return sum;
    };
    // Only the order of the two similarities is checked, which leaves room for small numeric
    // differences between machines.
    EXPECT_GT(dot(eating, bread), dot(eating, baby));
}

}  // namespace
}  // namespace sitelens::semantic
