// Tests of KeywordAnalyzer: n-gram counts of plain text and of parsed pages (heading passes, body
// pass, excluded elements, phrases across element boundaries).
#include "sitelens/semantic/keyword_analyzer.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"

namespace sitelens::semantic {
namespace {

// Parses the markup into a whole document first, so a fragment such as a lone paragraph still gets
// a body element for the analyzer's body pass to read.
NgramFrequencies of_html(const std::string& markup) {
    return KeywordAnalyzer().analyze_html(html::Document::parse(markup));
}

// Reads in binary mode so the bytes reach the parser unchanged. A file that cannot be opened gives
// an empty string, which then shows up as wrong counts in the calling test.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/semantic/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(KeywordAnalyzer, CountsEveryPhraseSizeAndDropsRepeatedWordWindows) {
    // The tokens are data, data, data, model. Both "data data" pairs and the "data data data"
    // triple repeat one word and are dropped, while "data data model" holds a second word and
    // stays. Single words are exempt from that rule, so data still counts 3.
    const NgramFrequencies expected{
        {{"data", 3}, {"model", 1}},
        {{"data model", 1}},
        {{"data data model", 1}},
    };
    EXPECT_EQ(KeywordAnalyzer().analyze("Data data data model"), expected);
    EXPECT_EQ(of_html("<p>Data data data model</p>"), expected);
}

TEST(KeywordAnalyzer, ShortTokenListsLeaveLargerMapsEmpty) {
    const KeywordAnalyzer analyzer;
    EXPECT_EQ(analyzer.analyze(""), NgramFrequencies{});
    // Stop words and bare punctuation give no tokens at all, so the result equals that of empty
    // text.
    EXPECT_EQ(analyzer.analyze("the of and !!"), NgramFrequencies{});
    EXPECT_EQ(analyzer.analyze("keyword"), (NgramFrequencies{{{"keyword", 1}}, {}, {}}));
    // Two tokens fill one window of two and none of three, so the last map stays empty.
    EXPECT_EQ(analyzer.analyze("keyword research"),
              (NgramFrequencies{{{"keyword", 1}, {"research", 1}}, {{"keyword research", 1}}, {}}));
    EXPECT_EQ(of_html(""), NgramFrequencies{});
    // The title sits in the head, outside both the headings and the body, so its words are not
    // counted.
    EXPECT_EQ(of_html("<html><head><title>Only a title</title></head><body> </body></html>"), NgramFrequencies{});
}

TEST(KeywordAnalyzer, CaseStopWordsAndPunctuationDoNotChangeTheCounts) {
    const KeywordAnalyzer analyzer;
    // The reference is itself an analysis of plain lower-case text. Dropped words must leave no
    // gap: in the second variant "compare the crawl-budget" still has to yield the pair "compare
    // crawl-budget".
    const NgramFrequencies expected = analyzer.analyze("seo audit tools compare crawl-budget");
    const char* variants[] = {
        "SEO Audit TOOLS, compare crawl-budget!",
        "The seo (audit) tools: to compare the crawl-budget.",
        "seo \u2014 audit \u2026 tools \u00bb compare \"crawl-budget\"",
    };
    for (const char* variant : variants) EXPECT_EQ(analyzer.analyze(variant), expected) << variant;
}

TEST(KeywordAnalyzer, HeadingsComeFirstByLevelThenTheBody) {
    const NgramFrequencies from_page = of_html("<body><h1>Keyword Research</h1><p>Research tools</p></body>");
    // The heading is read twice, once in the heading pass and once as part of the body. The token
    // list is keyword, research, keyword, research, research, tools, which gives research 3. The
    // pair "research keyword" comes from the seam between the two passes, and "research research"
    // is dropped.
    EXPECT_EQ(from_page.ngrams_1, (NgramCounts{{"keyword", 2}, {"research", 3}, {"tools", 1}}));
    EXPECT_EQ(from_page.ngrams_2, (NgramCounts{{"keyword research", 2}, {"research keyword", 1}, {"research tools", 1}}));

    // Token list: h1 "alpha", h2 "bravo", h3 "charlie", then the body in page order.
    const NgramFrequencies by_level =
        of_html("<h3>Charlie</h3><p>delta</p><h2>Bravo</h2><h1>Alpha</h1>");
    // The full list is alpha, bravo, charlie, charlie, delta, bravo, alpha. Its seven tokens make
    // five windows of three, and none of them repeats a single word throughout, so all five are
    // counted.
    EXPECT_EQ(by_level.ngrams_3, (NgramCounts{{"alpha bravo charlie", 1},
                                              {"bravo charlie charlie", 1},
                                              {"charlie charlie delta", 1},
                                              {"charlie delta bravo", 1},
                                              {"delta bravo alpha", 1}}));
}

TEST(KeywordAnalyzer, TextNodesEndWordsAtElementBoundaries) {
    // Each text node is followed by a space, so markup inside a word splits it.
    const NgramFrequencies split = of_html("<p>key<b>word</b>s matter</p>");
    // The text becomes "key word s matter". The lone s gives no token and is gone before the
    // windows are formed, which is why word and matter are neighbours in the pairs below.
    EXPECT_EQ(split.ngrams_1, (NgramCounts{{"key", 1}, {"word", 1}, {"matter", 1}}));
    EXPECT_EQ(split.ngrams_2, (NgramCounts{{"key word", 1}, {"word matter", 1}}));
    // Character references stay inside their text node.
    EXPECT_EQ(of_html("<p>caf&eacute; cr&egrave;me</p>").ngrams_2, (NgramCounts{{"caf\u00e9 cr\u00e8me", 1}}));
    // Phrases run across block boundaries too.
    EXPECT_EQ(of_html("<p>first sentence.</p><p>Second paragraph</p>").ngrams_3,
              (NgramCounts{{"first sentence second", 1}, {"sentence second paragraph", 1}}));
}

TEST(KeywordAnalyzer, ExcludedElementsAndAttributesContributeNothing) {
    const NgramFrequencies frequencies = of_html(fixture("excluded_elements.html"));
    // Comparing the whole map, not just looking up some words, makes the test fail on any extra
    // word that leaks out of an excluded element.
    EXPECT_EQ(frequencies.ngrams_1, (NgramCounts{{"visible", 1},
                                                 {"paragraph", 1},
                                                 {"text", 1},
                                                 {"nested", 1},
                                                 {"deep", 1},
                                                 {"sentence", 1}}));
    // The pair exists only if text and nested ended up next to each other in the token list.
    EXPECT_EQ(frequencies.ngrams_2.count("text nested"), 1u);

    // Excluded headings contribute nothing in the heading pass either.
    EXPECT_EQ(of_html("<h1><code>codeword</code> heading</h1>").ngrams_1, (NgramCounts{{"heading", 2}}));
}

// The exclusion has to hold for the element passed in as well as for those met further down, and
// an excluded element must leave the output string exactly as it was, without even a separating
// space.
TEST(KeywordAnalyzer, ExtractTextRecursiveSkipsAnExcludedElementItself) {
    const html::Document document = html::Document::parse("<pre id=p>preformatted <b>bold</b></pre>");
    const auto pre = document.select_first(html::Selector::must_parse("pre"));
    ASSERT_TRUE(pre.has_value());
    std::string text = "kept";
    KeywordAnalyzer::extract_text_recursive(*pre, text);
    EXPECT_EQ(text, "kept");

    const auto body = document.select_first(html::Selector::must_parse("body"));
    ASSERT_TRUE(body.has_value());
    std::string body_text;
    // Here the excluded element is met as a child of the body, and it again adds nothing.
    KeywordAnalyzer::extract_text_recursive(*body, body_text);
    EXPECT_EQ(body_text, "");

    const html::Document with_empty = html::Document::parse("<div>a<!--c--><span></span>b</div>");
    const auto div = with_empty.select_first(html::Selector::must_parse("div"));
    ASSERT_TRUE(div.has_value());
    std::string div_text;
    KeywordAnalyzer::extract_text_recursive(*div, div_text);
    // Text is appended to the string, with one space after each text node. The comment and the
    // empty span add neither text nor space, so a and b are parted by a single space.
    EXPECT_EQ(div_text, "a b ");
}

TEST(KeywordAnalyzer, DeeplyNestedMarkupIsRead) {
    std::string markup = "<body>";
    // The spans are left open and the parser closes them at the end of input. At such a depth, a
    // walk that used one call frame per level could exhaust the stack.
    for (int i = 0; i < 20000; ++i) markup += "<span>";
    markup += "bottom word";
    EXPECT_EQ(of_html(markup).ngrams_2, (NgramCounts{{"bottom word", 1}}));
}

// The counts of a token list as the whole list of windows gives them, written out plainly here so
// that the streaming count is checked against an independent one.
NgramCounts windows_counted(const std::vector<std::string>& tokens, std::size_t n) {
    NgramCounts counts;
    // Written as a sum because the sizes are unsigned: size minus n would wrap round to a huge
    // number for a list shorter than n.
    for (std::size_t first = 0; first + n <= tokens.size(); ++first) {
        // Starts false for n of 1, so single words are never taken for a repeated-word window.
        bool one_word = n >= 2;
        std::string phrase = tokens[first];
        for (std::size_t i = first + 1; i < first + n; ++i) {
            one_word = one_word && tokens[i] == tokens[first];
            phrase += ' ' + tokens[i];
        }
        if (!one_word) ++counts[phrase];
    }
    return counts;
}

TEST(KeywordAnalyzer, StreamingCountsEqualTheCountsOfTheWholeTokenList) {
    const char* words[] = {"Data",   "data",      "model",        "the",   "\u0130stanbul", "\u03a3\u0391\u03a3",
                           "1234",   "x\u00b2yz", "crawl-budget", "www",   "foo_bar",      "audit,",
                           "tools!", "and",       "https://a.example/p", "mail@example.org", "caf\u00e9",
                           "\u65e5\u672c\u8a9e", "don't", "research"};
    std::string text;
    // The fixed seed gives the same text on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps round by definition.
    std::uint32_t state = 12345;
    for (int i = 0; i < 200'000; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes the upper bits, because the low bits of such a generator repeat after short
        // periods.
        const std::size_t pick = (state >> 16) % std::size(words);
        // With the word just added this makes a run of at least three, which drops two pairs and
        // one triple.
        text += words[pick];
        // Runs of one word exercise the dropped windows.
        if (pick == 1 && (state & 0x100) != 0) text += " data data";
        text += (state & 0x3000) == 0 ? "\n" : " ";
        // Runs without white space longer than the pieces the analyzer reads at a time.
        if (i % 70'000 == 0) {
            // Happens at i = 0, 70000 and 140000. Each run is 7500 times 10 plus 7500 times 16
            // characters, 195000 in all, without white space.
            for (int j = 0; j < 15'000; ++j) text += j % 2 == 0 ? "seo,audit;" : "www.example.com/";
            text += ' ';
        }
    }
    const KeywordAnalyzer analyzer;
    // The reference tokenizes the whole text in one go, so a word cut or lost where the analyzer
    // moves from one piece to the next shows as a difference in the counts.
    const std::vector<std::string> tokens = analyzer.text_processor().tokenize(text);
    ASSERT_GT(tokens.size(), 100'000u);
    const NgramFrequencies streamed = analyzer.analyze(text);
    EXPECT_EQ(streamed.ngrams_1, windows_counted(tokens, 1));
    EXPECT_EQ(streamed.ngrams_2, windows_counted(tokens, 2));
    EXPECT_EQ(streamed.ngrams_3, windows_counted(tokens, 3));
    EXPECT_EQ(analyzer.count_ngrams(tokens), streamed);

    // A page: headings first, then the body, as one token list.
    const html::Document page = html::Document::parse("<h2>Audit tools</h2><p>" + text + "</p><h1>Data model</h1>");
    std::string page_text;
    // Rebuilds the analyzer's order by hand: h1 before h2 although the page has them the other way
    // round, then the body, which contains both headings again. The page uses no other heading
    // level.
    for (const char* tag : {"h1", "h2", "body"}) {
        for (const auto& element : page.select(html::Selector::must_parse(tag))) {
            KeywordAnalyzer::extract_text_recursive(element, page_text);
        }
    }
    const std::vector<std::string> page_tokens = analyzer.text_processor().tokenize(page_text);
    const NgramFrequencies from_page = analyzer.analyze_html(page);
    EXPECT_EQ(from_page.ngrams_1, windows_counted(page_tokens, 1));
    EXPECT_EQ(from_page.ngrams_2, windows_counted(page_tokens, 2));
    EXPECT_EQ(from_page.ngrams_3, windows_counted(page_tokens, 3));
}

TEST(KeywordAnalyzer, OneAnalyzerServesManyThreads) {
    const KeywordAnalyzer analyzer;
    const std::string text = "Keyword research tools for keyword research and content audits";
    const NgramFrequencies expected = analyzer.analyze(text);
    // Sized before the threads start and not resized afterwards, since each thread holds a
    // reference to its own element.
    std::vector<NgramFrequencies> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) result = analyzer.analyze(text);
        });
    }
    // All threads must have finished before the results are read, as each one overwrites its
    // element a hundred times.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// Tables handed back after a page are counted into again for the next page: the counts are those
// of the next page alone, also when the earlier page was larger or handed back only some sizes.
TEST(KeywordAnalyzer, TablesHandedBackCountTheNextPageAsNewOnes) {
    const KeywordAnalyzer analyzer;
    std::string long_text;
    // The running number makes a new word on each step, so the tables grow large before the short
    // texts follow.
    for (int i = 0; i < 3000; ++i) long_text += "crawler audit number" + std::to_string(i) + " research ";
    const std::vector<std::string> texts{long_text, "Keyword research tools for keyword research",
                                         "Content audits and crawl budgets", long_text};
    for (std::size_t round = 0; round < texts.size(); ++round) {
        NgramFrequencies counted = analyzer.analyze(texts[round]);
        const std::vector<std::string> tokens = analyzer.text_processor().tokenize(texts[round]);
        EXPECT_EQ(counted.ngrams_1, windows_counted(tokens, 1)) << round;
        EXPECT_EQ(counted.ngrams_2, windows_counted(tokens, 2)) << round;
        EXPECT_EQ(counted.ngrams_3, windows_counted(tokens, 3)) << round;
        // Moved away only after the checks above have read it. The pair table is not handed back
        // in any round and the triple table not in round 1, so later rounds meet a mix of reused
        // and new tables.
        KeywordAnalyzer::keep_for_reuse(1, std::move(counted.ngrams_1));
        if (round != 1) KeywordAnalyzer::keep_for_reuse(3, std::move(counted.ngrams_3));
    }
}

}  // namespace
}  // namespace sitelens::semantic
