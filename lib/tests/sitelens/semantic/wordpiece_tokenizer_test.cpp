// The built-in WordPiece tokenizer against ids read from the public vocabulary file (line number
// minus one is the id), and its behaviour on long, empty and hostile text.
#include "sitelens/semantic/wordpiece_tokenizer.h"

#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::semantic {
namespace {

const std::unordered_map<std::string, std::uint32_t>& public_vocabulary() {
    static const auto vocabulary = [] {
        std::unordered_map<std::string, std::uint32_t> ids;
        std::ifstream in(QM_MINILM_DATA_DIR "/vocab.txt");
        std::string line;
        for (std::uint32_t id = 0; std::getline(in, line); ++id) ids.emplace(line, id);
        return ids;
    }();
    return vocabulary;
}

std::vector<std::uint32_t> ids_of(const std::vector<std::string>& tokens) {
    std::vector<std::uint32_t> ids;
    for (const auto& token : tokens) ids.push_back(public_vocabulary().at(token));
    return ids;
}

// [CLS] pieces [SEP] then padding to 128.
std::vector<std::uint32_t> encoding_of(const std::vector<std::string>& pieces) {
    auto ids = ids_of({"[CLS]"});
    const auto middle = ids_of(pieces);
    ids.insert(ids.end(), middle.begin(), middle.end());
    ids.push_back(public_vocabulary().at("[SEP]"));
    ids.resize(128, 0);
    return ids;
}

const WordPieceTokenizer& tokenizer() {
    static const auto built = WordPieceTokenizer::built_in();
    return built.value();
}

TEST(WordPieceTokenizer, BuiltInDescriptionMatchesThePublicVocabulary) {
    EXPECT_EQ(public_vocabulary().size(), 30522u);
    EXPECT_EQ(tokenizer().vocab_size(), 30522u);
    EXPECT_EQ(tokenizer().length(), 128u);
    EXPECT_EQ(public_vocabulary().at("[CLS]"), 101u);
    EXPECT_EQ(public_vocabulary().at("[SEP]"), 102u);
}

TEST(WordPieceTokenizer, TableOfTextsAndTheirPieces) {
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"Hello, World!", {"hello", ",", "world", "!"}},
        // Accents stripped after canonical decomposition, then lower case.
        {"Café naïve ÉCOLE", {"cafe", "naive", "ecole"}},
        {"İstanbul", {"istanbul"}},
        // Per-character lower case: no final sigma.
        {"ΟΔΟΣ", {"ο", "##δ", "##ο", "##σ"}},
        // CJK ideographs stand alone; those outside the vocabulary are unknown.
        {"北京欢迎你", {"北", "京", "[UNK]", "[UNK]", "[UNK]"}},
        {"北京abc", {"北", "京", "abc"}},
        // Hangul decomposes into jamo.
        {"한국", {"ᄒ", "##ᅡ", "##ᆫ", "##ᄀ", "##ᅮ", "##ᆨ"}},
        // ASCII symbols are punctuation too.
        {"don't stop", {"don", "'", "t", "stop"}},
        {"$100+tax=<ok>", {"$", "100", "+", "tax", "=", "<", "ok", ">"}},
        {"a`b|c~d^e", {"a", "`", "b", "|", "c", "~", "d", "^", "e"}},
        // Greedy longest match with the continuation prefix.
        {"embeddings unaffable", {"em", "##bed", "##ding", "##s", "una", "##ffa", "##ble"}},
        // Words that the vocabulary cannot cover become one unknown token.
        {"🙂 ｆｕｌｌｗｉｄｔｈ", {"[UNK]", "[UNK]"}},
        // Tab, line feed and other white space separate; control, format and unassigned characters vanish.
        {"one\ttwo\nthree\u3000four", {"one", "two", "three", "four"}},
        {"a\u00adb x\u0378y z\u200b\x01", {"ab", "x", "##y", "z"}},
        // Special tokens written in the text are kept whole, before normalisation.
        {"see [MASK] here [mask]", {"see", "[MASK]", "here", "[", "mask", "]"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer().encode(c.text), encoding_of(c.pieces)) << c.text;
        EXPECT_EQ(tokenizer().pieces(c.text, 126), c.pieces) << c.text;
    }
}

TEST(WordPieceTokenizer, EmptyAndInvisibleTextGiveOnlyTheSpecialTokens) {
    for (const std::string& text : {std::string(), std::string("\x01\x02\x7f"), std::string("\xef\xbf\xbe\xf4\x8f\xbf\xbf"),
                                   std::string("\xff\xfe\xc0"), std::string(" \t\r\n ")}) {
        EXPECT_EQ(tokenizer().encode(text), encoding_of({})) << text;
    }
}

TEST(WordPieceTokenizer, WordsOverAHundredCharactersAreUnknown) {
    const std::string hundred(100, 'a');
    EXPECT_NE(tokenizer().pieces(hundred, 126), std::vector<std::string>{"[UNK]"});
    EXPECT_EQ(tokenizer().pieces(hundred + "a", 126), std::vector<std::string>{"[UNK]"});
    // Characters, not bytes, are counted.
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "é";
    EXPECT_NE(tokenizer().pieces(accented, 126), std::vector<std::string>{"[UNK]"});
}

TEST(WordPieceTokenizer, TruncatesTo126PiecesKeepingTheStart) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += (i < 126 ? "word " : "other ");
    const auto ids = tokenizer().encode(text);
    ASSERT_EQ(ids.size(), 128u);
    EXPECT_EQ(ids.front(), 101u);
    EXPECT_EQ(ids.back(), 102u);
    for (std::size_t i = 1; i < 127; ++i) EXPECT_EQ(ids[i], public_vocabulary().at("word"));
    // A word cut in the middle of its pieces.
    std::string pieces_text;
    for (int i = 0; i < 125; ++i) pieces_text += "a ";
    pieces_text += "embeddings";
    const auto cut = tokenizer().encode(pieces_text);
    EXPECT_EQ(cut[126], public_vocabulary().at("em"));
    EXPECT_EQ(cut[127], 102u);
}

TEST(WordPieceTokenizer, TenMegabytesOfTextCostOnlyItsFirstWords) {
    std::string text;
    text.reserve(10 * 1024 * 1024);
    while (text.size() < 10 * 1024 * 1024) text += "Lorem ipsum dolor sit amet, embeddings! ";
    const auto ids = tokenizer().encode(text);
    ASSERT_EQ(ids.size(), 128u);
    EXPECT_EQ(ids[1], public_vocabulary().at("lore"));
    // Text of one 10 MB word without white space is one unknown token.
    EXPECT_EQ(tokenizer().encode(std::string(10 * 1024 * 1024, 'x')), encoding_of({"[UNK]"}));
}

TEST(WordPieceTokenizer, RefusesDescriptionsItCannotFollow) {
    for (const std::string description :
         {"", "[]", R"({"model":{"type":"BPE"}})",
          R"({"model":{"type":"WordPiece","vocab":{"a":0},"unk_token":"[UNK]"}})"}) {
        EXPECT_FALSE(WordPieceTokenizer::from_description(description)) << description;
    }
}

}  // namespace
}  // namespace sitelens::semantic
