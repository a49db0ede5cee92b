// The WordPiece tokenizer of the sentence-embedding model, built from a tokenizer description in the
// public tokenizer-file format: BERT normalisation (control characters dropped, CJK ideographs set
// apart, accents stripped, lower case), splitting on white space and punctuation, greedy
// longest-match word pieces, truncation and padding to a fixed length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::semantic {

class WordPieceTokenizer {
public:
    // Reads the description (JSON text); fails with the reason when it is not one this tokenizer
    // can follow (another model type, a missing vocabulary or special token, no fixed padding).
    static Result<WordPieceTokenizer> from_description(std::string_view description);
    // The description built into the library.
    static Result<WordPieceTokenizer> built_in();

    // "[CLS]", the word pieces of `text` (the end dropped past length() - 2), "[SEP]", then padding:
    // always length() ids. Invalid UTF-8 is read with replacement characters, which are dropped.
    std::vector<std::uint32_t> encode(std::string_view text) const;

    // The word pieces of `text` as vocabulary entries, at most `limit` of them, no special tokens.
    std::vector<std::string> pieces(std::string_view text, std::size_t limit) const;

    std::size_t length() const;
    std::size_t vocab_size() const;

    WordPieceTokenizer(WordPieceTokenizer&&) noexcept;
    WordPieceTokenizer& operator=(WordPieceTokenizer&&) noexcept;
    ~WordPieceTokenizer();

private:
    struct Settings;
    explicit WordPieceTokenizer(std::unique_ptr<Settings> settings);
    std::unique_ptr<Settings> settings_;
};

}  // namespace sitelens::semantic
