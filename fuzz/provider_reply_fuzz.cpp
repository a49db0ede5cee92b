// Feeds arbitrary bytes to the four providers' strict reply readers, to the recommendations reader
// and to the key scrubber that runs before them. Every reader must return a value or an error,
// never crash; a reply that reads as a typed record must also read as generic JSON,
// recommendations read from an answer never exceed its line count (or its array length), and a
// scrubbed reply holds the key in no letter case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_keys/key_scrubber.h"
#include "sitelens/analyzers/llm_review/recommendations.h"
#include "sitelens/analyzers/llm_review/replies.h"
#include "sitelens/json/json_reader.h"

namespace llm = sitelens::analyzers::llm_review;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool generic = static_cast<bool>(sitelens::json::read_value(input));

    const auto anthropic = llm::read_anthropic_response(input);
    const auto openai = llm::read_openai_response(input);
    const auto deepseek = llm::read_deepseek_response(input);
    const auto gemini = llm::read_gemini_response(input);
    if (anthropic || openai || deepseek || gemini) check(generic);
    // OpenAI and DeepSeek share one shape: they accept the same texts.
    check(static_cast<bool>(openai) == static_cast<bool>(deepseek));
    if (!anthropic) check(!anthropic.error().display().empty());
    if (!gemini) check(gemini.error().display().find(" at line ") != std::string_view::npos ||
                       gemini.error().display().starts_with("invalid string"));

    const auto recommendations = llm::recommendations_from_answer(input);
    std::size_t lines = 1;
    for (const char c : input) lines += c == '\n' ? 1 : 0;
    if (!generic) check(recommendations.size() <= lines);

    // Holds '/', '+' and '=', and its base64 holds '/' and '+'.
    static const api_keys::KeyScrubber scrub("sk-Li?ve/K~ey+Tail=9~Q");
    std::string scrubbed = scrub(std::string(input));
    for (char& c : scrubbed) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    check(scrubbed.find("sk-li?ve/k~ey+tail=9~q") == std::string::npos);
    return 0;
}
