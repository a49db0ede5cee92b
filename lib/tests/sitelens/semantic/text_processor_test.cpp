// Tests of TextProcessor: address stripping, word cutting, lower-casing, the eight token tests
// and n-gram windows.
#include "sitelens/semantic/text_processor.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::semantic {
namespace {

using Tokens = std::vector<std::string>;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TextProcessor, KeepsOnlyContentWords) {
    struct Case {
        std::string text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"... !!! ??? \u2014 \u00ab\u00bb", {}},
        // Addresses disappear whole, pieces included.
        {"visit https://shop.example.com/path/page?q=seo&lang=en#top today", {"visit", "today"}},
        {"write someone.else+tag@mail.example.org please", {"write", "please"}},
        {"Contact Sales@Example.COM.", {"contact"}},
        {"hosted blog.example.com and example.com and my-site.co.uk here", {"hosted"}},
        {"using node.js with index.html files", {"using", "files"}},
        // Matching is case-sensitive: capitals escape the address patterns.
        {"Visit HTTPS://Example.com/Page", {"visit", "example", "page"}},
        {"Visit Example.COM", {"visit", "example"}},
        {"e.g", {}},
        // Numbers, too few letters or digits.
        {"2024 \uff11\uff12\uff13 \u0663\u0664\u0665 3d abc123", {"abc123"}},
        {"e-mail --- -a- a-b", {"e-mail"}},
        // Stop words after lower-casing; the apostrophe splits.
        {"The THE the", {}},
        {"don't", {}},
        {"rock'n'roll", {"rock", "roll"}},
        // Underscores.
        {"foo_bar a_b_c _private name_ index_html cdn_www_assets", {"foo_bar"}},
        {"www com org net htm jpg png gif pdf css http html jpeg https javascript", {}},
        {"WWW JavaScript foo_javascript jpgs", {"jpgs"}},
        // Unicode words.
        {"Stra\u00dfe", {"stra\u00dfe"}},
        {"\u65e5\u672c\u8a9e \u65e5\u672c", {"\u65e5\u672c\u8a9e"}},  // 9 bytes kept, 6 bytes dropped
        {"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440 hello \u4e16\u754c\u548c\u5e73",
         {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440", "hello", "\u4e16\u754c\u548c\u5e73"}},
        {"\u03a3\u0391\u03a3", {"\u03c3\u03b1\u03c3"}},             // lower-cased per character
        {"\u0130stanbul", {"i\u0307stanbul"}},
        {"cafe\u0301s menu", {"cafe", "menu"}},                    // a combining mark splits the word
        {"\u0939\u093f\u0902\u0926\u0940", {}},                    // so do vowel signs: "ह" "द" "" too short
        {"great \U0001F44D product \U0001F389\U0001F389", {"great", "product"}},
        {"abc\U0001F468\u200D\U0001F469\u200D\U0001F467def", {"abc", "def"}},
        {"x\u00b2 caf\u00e9", {"caf\u00e9"}},                      // "x²" has two letters and digits
        // White space of every kind separates; a web address ends at any of it.
        {"alpha\u00a0beta\u2028gamma\u0085delta", {"alpha", "beta", "gamma", "delta"}},
        {"https://x.example/a\u0085word", {"word"}},
        {"see https://x.example/a\u180eword", {"see"}},  // U+180E is no white space
        // Word boundaries use the Unicode word class: a combining mark is a word character, so
        // the domain does not start after it ...
        {"x\u0301example.com", {"example"}},
        // ... and a superscript digit is not, so the address does start after it.
        {"x\u00b2foo@bar.org", {}},
        // Invalid UTF-8 is repaired; U+FFFD is punctuation.
        {"caf\xc3 bar\xff", {"caf", "bar"}},
    };
    const TextProcessor processor;
    for (const auto& c : cases) EXPECT_EQ(processor.tokenize(c.text), c.tokens) << c.text;
}

TEST(TextProcessor, LengthBoundsCountBytesOfTheLowerCasedToken) {
    const TextProcessor processor;
    EXPECT_EQ(processor.min_len(), 3u);
    EXPECT_EQ(processor.max_len(), 50u);
    struct Case {
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"seo", true},
        {repeat("a", 50), true},
        {repeat("a", 51), false},
        {repeat("\u00e9", 25), true},        // 50 bytes
        {repeat("\u00e9", 26), false},       // 52 bytes, 26 characters
        {repeat("\u65e5", 16), true},        // 48 bytes
        {repeat("\u65e5", 17), false},       // 51 bytes
        {repeat("\u0130", 16), true},        // 32 bytes, lower-cased 48
        {repeat("\u0130", 17), false},       // 34 bytes, lower-cased 51
        {"\u00e9\u00e9", false},             // 4 bytes but two letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processor.tokenize(c.text).size(), c.kept ? 1u : 0u) << c.text;
    }
}

TEST(TextProcessor, EveryStopWordIsDropped) {
    const std::string stop_words =
        "a about above after again against ain all am an and any are aren as at be because been before "
        "being below between both but by can couldn d did didn do does doesn doing don down during each "
        "few for from further had hadn has hasn have haven having he her here hers herself him himself "
        "his how i if in into is isn it its itself just ll m ma me mightn more most mustn my myself "
        "needn no nor not now o of off on once only or other our ours ourselves out over own re s same "
        "shan she should shouldn so some such t than that the their theirs them themselves then there "
        "these they this those through to too under until up ve very was wasn we were weren what when "
        "where which while who whom why will with won wouldn y you your yours yourself yourselves";
    const TextProcessor processor;
    EXPECT_EQ(processor.tokenize(stop_words), Tokens{});
    EXPECT_EQ(processor.tokenize("aboutx yourselve wasnt"), (Tokens{"aboutx", "yourselve", "wasnt"}));
}

TEST(TextProcessor, StripsAddressesAtTheEndOfALargeText) {
    // Pattern limits must not end the stripping early on a page-sized text.
    std::string text = repeat("keyword alpha.beta gamma ", 100000);
    text += "someone@example.org https://x.example/z node.js tail";
    const Tokens tokens = TextProcessor().tokenize(text);
    ASSERT_EQ(tokens.size(), 200001u);
    EXPECT_EQ(tokens[tokens.size() - 2], "gamma");
    EXPECT_EQ(tokens.back(), "tail");
}

TEST(TextProcessor, LongRunsWithoutWhiteSpaceAreStrippedWhole) {
    // Page text can hold huge unbroken runs; the address patterns must not retry every start.
    const std::string dotted = repeat("ab.", 300000) + "1 tail";
    EXPECT_EQ(TextProcessor().tokenize(dotted), (Tokens{"tail"}));
    const std::string local = repeat("ab.", 300000) + "@x " + repeat("a.", 300000) + "1 tail";
    EXPECT_EQ(TextProcessor().tokenize(local), (Tokens{"tail"}));
}

TEST(TextProcessor, ConcurrentCallsAgreeWithSequentialOnes) {
    const TextProcessor processor;
    const std::string text = "Visit https://example.com for Stra\u00dfe data, e-mail and foo_bar \u65e5\u672c\u8a9e";
    const Tokens expected = processor.tokenize(text);
    std::vector<Tokens> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) result = processor.tokenize(text);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(TextProcessor, GenerateNgramsTakesEveryWindow) {
    struct Case {
        Tokens tokens;
        std::size_t n;
        Tokens ngrams;
    };
    const Case cases[] = {
        {{"data", "data", "model"}, 1, {"data", "data", "model"}},
        {{"data", "data", "model"}, 2, {"data model"}},
        {{"data", "data", "model"}, 3, {"data data model"}},
        {{"data", "data", "model"}, 4, {}},
        {{"data", "data", "data"}, 3, {}},
        {{"seo", "tools", "seo", "tools"}, 2, {"seo tools", "tools seo", "seo tools"}},
        {{"seo", "tools", "seo"}, 3, {"seo tools seo"}},  // not all the same word
        {{}, 1, {}},
        {{"alone"}, 0, {}},
        // Windows slide over tokens of differing lengths, empty ones included.
        {{"alpha", "be", "gamma", "d"}, 2, {"alpha be", "be gamma", "gamma d"}},
        {{"a", "", "c", "dd"}, 3, {"a  c", " c dd"}},
        {{"", "", "b"}, 2, {" b"}},
        {{"", "x"}, 1, {"", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextProcessor::generate_ngrams(c.tokens, c.n), c.ngrams) << "n = " << c.n;
    }
}

}  // namespace
}  // namespace sitelens::semantic
