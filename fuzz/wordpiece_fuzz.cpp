// Feeds arbitrary bytes to the built-in WordPiece tokenizer as text (every encoding is [CLS], at
// most 126 known ids, [SEP], then padding, and the same text always encodes the same) and as a
// tokenizer description (refused or built, never a crash).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sitelens/semantic/wordpiece_tokenizer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sitelens::semantic::WordPieceTokenizer;
    static const WordPieceTokenizer tokenizer = WordPieceTokenizer::built_in().value();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto ids = tokenizer.encode(text);
    check(ids.size() == tokenizer.length());
    check(ids.front() == 101);
    const std::size_t pieces = tokenizer.pieces(text, tokenizer.length() - 2).size();
    check(pieces <= tokenizer.length() - 2);
    for (std::size_t i = 1; i <= pieces; ++i) check(ids[i] < tokenizer.vocab_size());
    check(ids[pieces + 1] == 102);
    for (std::size_t i = pieces + 2; i < ids.size(); ++i) check(ids[i] == 0);
    check(tokenizer.encode(text) == ids);

    if (size < 4096) (void)WordPieceTokenizer::from_description(text);
    return 0;
}
