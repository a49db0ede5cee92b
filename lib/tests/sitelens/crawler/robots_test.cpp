// robots.txt parsing, group selection, path matching and Crawl-delay reading.
#include "sitelens/crawler/robots.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/url/url.h"

namespace sitelens::crawler::robots {
namespace {

using std::chrono::nanoseconds;

constexpr const char* CRAWLER = "quillmark v26.11.9";

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/robots/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct Verdict {
    std::string path;
    bool allowed;
};

struct Case {
    std::string note;
    std::string text;
    std::vector<Verdict> verdicts;
    std::string user_agent = CRAWLER;
};

void expect_verdicts(const Case& c) {
    const RobotsRules rules = RobotsRules::parse(c.text, c.user_agent);
    for (const auto& v : c.verdicts) {
        EXPECT_EQ(rules.is_allowed(v.path), v.allowed) << c.note << ": path \"" << v.path << "\"";
    }
}

TEST(RobotsRules, PathVerdicts) {
    const std::vector<Case> cases = {
        {"longer match wins",
         "User-agent: *\nDisallow: /private\nAllow: /private/public\n",
         {{"/private/public/page", true}, {"/private/x", false}, {"/private", false}, {"/other", true}}},
        {"matching is case-sensitive",
         "User-agent: *\nDisallow: /Private\n",
         {{"/private", true}, {"/Private/x", false}}},
        {"equal length: allow wins, disallow first",
         "User-agent: *\nDisallow: /a\nAllow: /a\n",
         {{"/a/b", true}}},
        {"equal length: allow wins, allow first",
         "User-agent: *\nAllow: /a\nDisallow: /a\n",
         {{"/a/b", true}}},
        {"anchored rule must reach the end, and the query is part of the path",
         "User-agent: *\nDisallow: /*.pdf$\n",
         {{"/files/report.pdf", false}, {"/files/report.pdf?x=1", true}, {"/files/report.pdfx", true}}},
        {"anchor adds one to the specificity",
         "User-agent: *\nDisallow: /\nAllow: /$\n",
         {{"/", true}, {"", true}, {"/page", false}}},
        {"/robots.txt is always allowed, and only that exact path",
         "User-agent: *\nDisallow: /\n",
         {{"/robots.txt", true}, {"/robots.txt?x=1", false}, {"/robots.txtx", false}, {"/", false}}},
        {"empty path counts as /",
         "User-agent: *\nDisallow: /$\n",
         {{"", false}, {"/a", true}}},
        {"agents separated by an empty line form one group",
         "User-agent: quillmark\n\nUser-agent: other\nDisallow: /x\n",
         {{"/x", false}}},
        {"a Sitemap line does not end the agent list",
         "User-agent: quillmark\nSitemap: https://example.com/s.xml\nUser-agent: other\nDisallow: /x\n",
         {{"/x", false}}},
        {"an unknown line does not end the agent list",
         "User-agent: quillmark\nHost: example.com\nUser-agent: other\nDisallow: /x\n",
         {{"/x", false}}},
        {"a rule line ends the group",
         "User-agent: quillmark\nDisallow: /y\nUser-agent: other\nDisallow: /x\n",
         {{"/x", true}, {"/y", false}}},
        {"a Crawl-delay line ends the agent list too",
         "User-agent: quillmark\nCrawl-delay: 1\nUser-agent: other\nDisallow: /x\n",
         {{"/x", true}}},
        {"the crawler's group replaces the * group",
         "User-agent: *\nDisallow: /\nUser-agent: quillmark\nDisallow: /mine\n",
         {{"/other", true}, {"/mine", false}}},
        {"a group line is reduced to its product token",
         "User-agent: QuillMark/1.0 (+https://example.com/bot)\nDisallow: /q\n",
         {{"/q", false}, {"/r", true}}},
        {"a different token is no match, and no * group means no rules",
         "User-agent: quill\nDisallow: /\nUser-agent: quillmarks\nDisallow: /\n",
         {{"/", true}, {"/x", true}}},
        {"a value that is not exactly * has an empty token, which never matches",
         "User-agent: *bot\nDisallow: /\n",
         {{"/", true}}},
        {"an empty agent never matches an empty crawler token",
         "User-agent:\nDisallow: /\n",
         {{"/", true}},
         "2.0 (no product token)"},
        {"a crawler without a token gets the * group",
         "User-agent: *\nDisallow: /s\n",
         {{"/s", false}, {"/t", true}},
         "2.0 (no product token)"},
        {"the token after compatible; names the crawler",
         "User-agent: *\nDisallow: /\nUser-agent: ExampleBot\nDisallow: /e\n",
         {{"/e", false}, {"/other", true}},
         "Mozilla/5.0 (compatible; ExampleBot/2.1; +http://example.com/bot)"},
        {"the leading token names the crawler as well",
         "User-agent: *\nDisallow: /\nUser-agent: mozilla\nDisallow: /m\n",
         {{"/m", false}, {"/other", true}},
         "Mozilla/5.0 (COMPATIBLE; ExampleBot/2.1)"},
        {"rules before the first group are ignored",
         "Disallow: /\nUser-agent: *\nDisallow: /x\n",
         {{"/", true}, {"/x", false}}},
        {"empty rule values make no rule",
         "User-agent: *\nDisallow:\nAllow:\nDisallow: $\n",
         {{"/", true}, {"/x", true}}},
        {"* matches any run of bytes, / included",
         "User-agent: *\nDisallow: /*/secret\n",
         {{"/a/b/secret", false}, {"/a/secret-x", false}, {"/secret", true}}},
        {"a lone * matches everything",
         "User-agent: *\nDisallow: *\n",
         {{"/", false}, {"/anything?q", false}}},
        {"several stars, anchored",
         "User-agent: *\nDisallow: /a*b*c$\n",
         {{"/axxbyyc", false}, {"/abc", false}, {"/abcc", false}, {"/axxbyycd", true}, {"/acb", true}}},
        {"the anchored tail may not overlap what came before it",
         "User-agent: *\nDisallow: /a*ab$\n",
         {{"/ab", true}, {"/aab", false}, {"/abab", false}, {"/aba", true}}},
        {"a long piece that partly overlaps itself is found only where it really occurs",
         "User-agent: *\nDisallow: /*bbbbabaab\nDisallow: /*bbbababab\n",
         {{"/bbbabbabaab", true}, {"/bbbbbabaabx", false}, {"/bbbabbababab", true}, {"/abbbababab", false}}},
        {"only a trailing $ anchors",
         "User-agent: *\nDisallow: /a$b\nDisallow: /c$$\n",
         {{"/a$b", false}, {"/a", true}, {"/c$", false}, {"/c$x", true}, {"/c", true}}},
        {"every * counts in the specificity",
         "User-agent: *\nDisallow: /page\nAllow: /p**e\nDisallow: /doc**\nAllow: /doc\n",
         {{"/page", true}, {"/doc", false}}},
        {"an anchored allow ties with a star disallow of the same length",
         "User-agent: *\nAllow: /x$\nDisallow: /x*\n",
         {{"/x", true}, {"/xy", false}}},
        {"the query is matched",
         "User-agent: *\nDisallow: /*?\nAllow: /search?q=\n",
         {{"/a?b", false}, {"/a", true}, {"/search?q=cats", true}, {"/search?p=1", false}}},
        {"a value may hold a colon",
         "User-agent: *\nDisallow: /a:b\n",
         {{"/a:b", false}, {"/a", true}}},
        {"keys and values are trimmed of white space, Unicode spaces included",
         "  User-agent  :\t*  \n  Disallow :  /x  \nDisallow:\xC2\xA0/y\xE3\x80\x80\n",
         {{"/x", false}, {"/y", false}, {"/z", true}}},
        {"upper-case keys",
         "USER-AGENT: *\nDISALLOW: /x\nALLOW: /x/y\n",
         {{"/x", false}, {"/x/y", true}}},
    };
    for (const auto& c : cases) expect_verdicts(c);
}

TEST(RobotsRules, FixtureVerdicts) {
    const std::vector<Case> cases = {
        {"percent_encoding.txt", fixture("percent_encoding.txt"),
         {{"/caf%C3%A9", false},
          {"/caf%c3%a9", false},
          {"/caf\xC3\xA9", false},
          {"/~user", false},
          {"/%7euser", false},
          {"/tab\t", false},
          {"/tab%09", false},
          {"/tab%09x", true},
          {"/na\xC3\xAFve", false},
          {"/na%c3%afve", false},
          {"/%2Fslash", false},
          {"//slash", true}}},
        {"comments_and_unknown_lines.txt", fixture("comments_and_unknown_lines.txt"),
         {{"/real", false},
          {"/hashtag", false},
          {"/real/but-allowed", true},
          {"/unknown-directive", true},
          {"/commented-out", true}}},
        {"misspelled_keys.txt", fixture("misspelled_keys.txt"),
         {{"/one", false}, {"/two", false}, {"/three", false}, {"/other", true}}},
        {"misspelled_keys.txt as otherbot", fixture("misspelled_keys.txt"),
         {{"/other", false}, {"/one", true}},
         "OtherBot/1.0"},
        {"crawler_group_without_rules.txt", fixture("crawler_group_without_rules.txt"),
         {{"/", true}, {"/anything", true}}},
        {"crawler_group_without_rules.txt as otherbot", fixture("crawler_group_without_rules.txt"),
         {{"/", false}},
         "otherbot"},
        {"crawler_named_twice.txt", fixture("crawler_named_twice.txt"),
         {{"/first", false}, {"/second", false}, {"/star-only", true}}},
    };
    for (const auto& c : cases) expect_verdicts(c);
}

TEST(RobotsRules, KeepsRulesOfSelectedGroupsInFileOrder) {
    const RobotsRules rules = RobotsRules::parse(fixture("crawler_named_twice.txt"), CRAWLER);
    const std::vector<Rule> expected = {{"/first", false, false}, {"/second", false, false}};
    EXPECT_EQ(rules.rules, expected);
    EXPECT_EQ(rules.crawl_delay, nanoseconds(5'000'000'000));

    const RobotsRules anchored = RobotsRules::parse("User-agent: *\nAllow: /a b$\nDisallow: /%7e*\n", CRAWLER);
    const std::vector<Rule> normalised = {{"/a%20b", true, true}, {"/~*", false, false}};
    EXPECT_EQ(anchored.rules, normalised);
}

TEST(RobotsRules, CrawlDelayComesOnlyFromSelectedGroups) {
    EXPECT_EQ(RobotsRules::parse(fixture("crawler_group_without_rules.txt"), CRAWLER).crawl_delay,
              nanoseconds(1'000'000'000));
    EXPECT_EQ(RobotsRules::parse(fixture("crawler_group_without_rules.txt"), "otherbot").crawl_delay,
              nanoseconds(30'000'000'000));
    EXPECT_EQ(RobotsRules::parse(fixture("misspelled_keys.txt"), CRAWLER).crawl_delay, nanoseconds(4'000'000'000));
    // Before any group a delay has nowhere to go.
    EXPECT_EQ(RobotsRules::parse("Crawl-delay: 5\nUser-agent: *\nDisallow: /x\n", CRAWLER).crawl_delay,
              std::nullopt);
    EXPECT_EQ(RobotsRules::parse("User-agent: other\nCrawl-delay: 5\n", CRAWLER).crawl_delay, std::nullopt);
}

TEST(RobotsRules, SitemapsAreCollectedFromEveryGroup) {
    const RobotsRules rules = RobotsRules::parse(fixture("sitemaps_anywhere.txt"), CRAWLER);
    const std::vector<std::string> expected = {
        "https://example.com/before-groups.xml",
        "https://example.com/in-other-group.xml",
        "https://example.com/upper-case-key.xml?x=1",  // "#frag" is a comment
    };
    EXPECT_EQ(rules.sitemaps, expected);
    EXPECT_TRUE(rules.rules.empty());
}

TEST(RobotsRules, EmptyTextAllowsEverything) {
    const RobotsRules rules = RobotsRules::parse("", CRAWLER);
    EXPECT_EQ(rules, RobotsRules{});
    EXPECT_TRUE(rules.is_allowed("/"));
    EXPECT_TRUE(rules.is_allowed(""));
}

TEST(RobotsRules, ByteOrderMarkAndLineEndsDoNotChangeTheResult) {
    const std::string bom_file = fixture("starts_with_bom.txt");
    ASSERT_TRUE(bom_file.starts_with("\xEF\xBB\xBF"));
    const RobotsRules with_bom = RobotsRules::parse(bom_file, CRAWLER);
    EXPECT_EQ(with_bom, RobotsRules::parse(bom_file.substr(3), CRAWLER));
    EXPECT_FALSE(with_bom.is_allowed("/private"));
    // A BOM anywhere else is part of the text: here it spoils the first key.
    EXPECT_TRUE(RobotsRules::parse("\n" + bom_file, CRAWLER).rules.empty());

    const std::string crlf = fixture("crlf_line_ends.txt");
    const std::string cr = fixture("cr_line_ends.txt");
    const RobotsRules lf = RobotsRules::parse(replace_all(crlf, "\r\n", "\n"), CRAWLER);
    ASSERT_EQ(lf.rules.size(), 2u);
    EXPECT_EQ(RobotsRules::parse(crlf, CRAWLER), lf);
    EXPECT_EQ(RobotsRules::parse(cr, CRAWLER), lf);
    EXPECT_TRUE(lf.is_allowed("/private/public/page"));
    EXPECT_FALSE(lf.is_allowed("/private/x"));
}

TEST(RobotsRules, ProductTokens) {
    const std::pair<std::string, std::string> cases[] = {
        {"quillmark v26.11.9", "quillmark"},
        {"  QuillMark/2.0", "quillmark"},
        {"Example-Bot_X2", "example-bot_x"},
        {"\xC2\xA0" "Bot\xC2\xA0", "bot"},
        {"2bot", ""},
        {"*", ""},
        {"", ""},
        {"b\xC3\xA9t", "b"},
    };
    for (const auto& [text, token] : cases) EXPECT_EQ(product_token(text), token) << text;
}

TEST(RobotsRules, Normalize) {
    const std::pair<std::string, std::string> cases[] = {
        {"/caf%c3%a9", "/caf%C3%A9"},
        {"/%7Euser", "/~user"},
        {"/%41%2d%2E%5f%7e%30", "/A-._~0"},
        {"/%2f%2a%24", "/%2F%2A%24"},  // encoded "/", "*", "$" stay encoded
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%zz", "/%zz"},
        {"/%%41", "/%A"},
        {"/a b\t\x7F", "/a%20b%09%7F"},
        {"/caf\xC3\xA9", "/caf%C3%A9"},
        {std::string("/nul\0x", 6), "/nul%00x"},
        {"/*$?=&", "/*$?=&"},
    };
    for (const auto& [text, normalised] : cases) EXPECT_EQ(normalize(text), normalised) << text;
}

TEST(RobotsRules, CrawlDelayValues) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const std::pair<std::string, std::optional<nanoseconds>> cases[] = {
        {"2.5", milliseconds(2500)},
        {"10", seconds(10)},
        {"0", nanoseconds(0)},
        {"-0", nanoseconds(0)},
        {"+3", seconds(3)},
        {".5", milliseconds(500)},
        {"5.", seconds(5)},
        {"1e3", seconds(1000)},
        {"1E-3", milliseconds(1)},
        {"2.5e+1", seconds(25)},
        {"0.1", milliseconds(100)},
        {"000120", seconds(120)},
        {"1e-9", nanoseconds(1)},
        // 2^-10 s is exactly 976,562.5 ns: the tie goes to the even neighbour.
        {"0.0009765625", nanoseconds(976'562)},
        {"0.0029296875", nanoseconds(2'929'688)},
        {"1e-400", nanoseconds(0)},
        {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
         nanoseconds(0)},
        // Beyond what nanoseconds hold: saturated, still far above the 60 s the crawl waits at most.
        {"1e10", nanoseconds::max()},
        {"18446744073709551616", nanoseconds::max()},
        {"1e300", nanoseconds::max()},
        {"1e400", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"+Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"-1", std::nullopt},
        {"-0.001", std::nullopt},
        {"10s", std::nullopt},
        {"5 s", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5.2", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit
    };
    for (const auto& [value, delay] : cases) {
        const RobotsRules rules = RobotsRules::parse("User-agent: *\nCrawl-delay: " + value + "\n", CRAWLER);
        EXPECT_EQ(rules.crawl_delay, delay) << "Crawl-delay: " << value;
    }
}

TEST(RobotsRules, LargestCrawlDelayWinsAndRejectedValuesKeepTheOldOne) {
    const RobotsRules rules = RobotsRules::parse(
        "User-agent: *\nCrawl-delay: 3\nCrawl-delay: 7\nCrawl-delay: inf\nCrawl-delay: 1e400\n"
        "Crawl-delay: -20\nCrawl-delay: 2\n",
        CRAWLER);
    EXPECT_EQ(rules.crawl_delay, std::chrono::seconds(7));
}

url::Url parse_url(const std::string& text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *url::parse("http://invalid.test/");
}

TEST(RobotsRules, UrlVerdictsUsePathAndQueryButNeverTheFragment) {
    const RobotsRules rules = RobotsRules::parse("User-agent: *\nDisallow: /*.pdf$\nDisallow: /*?$\n", CRAWLER);
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/r.pdf", false},
        {"https://example.com/r.pdf#page=2", false},
        {"https://example.com/r.pdf?x=1", true},
        {"https://example.com/a?", false},  // an empty query still adds "?"
        {"https://example.com/a", true},
        {"https://example.com", true},
        {"https://example.com/caf\xC3\xA9.pdf", false},
        {"https://example.com/robots.txt?", false},  // not exactly "/robots.txt"
    };
    for (const auto& [text, allowed] : cases) EXPECT_EQ(rules.is_url_allowed(parse_url(text)), allowed) << text;
}

TEST(RobotsRules, RobotsLocationOfEachOrigin) {
    struct LocationCase {
        std::string url;
        std::optional<std::pair<std::string, std::string>> location;
    };
    const LocationCase cases[] = {
        {"https://user:secret@Example.com/a/b?q=1#f",
         std::pair{"https://example.com:443", "https://example.com/robots.txt"}},
        {"http://example.com/x", std::pair{"http://example.com:80", "http://example.com/robots.txt"}},
        {"http://example.com:80/x", std::pair{"http://example.com:80", "http://example.com/robots.txt"}},
        {"http://example.com:8080/x", std::pair{"http://example.com:8080", "http://example.com:8080/robots.txt"}},
        {"https://example.com:80/", std::pair{"https://example.com:80", "https://example.com:80/robots.txt"}},
        {"http://user@[::1]:3000/", std::pair{"http://[::1]:3000", "http://[::1]:3000/robots.txt"}},
        {"http://127.0.0.1/", std::pair{"http://127.0.0.1:80", "http://127.0.0.1/robots.txt"}},
        {"ftp://example.com/", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"ws://example.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<RobotsLocation> location = robots_location(parse_url(c.url));
        ASSERT_EQ(location.has_value(), c.location.has_value()) << c.url;
        if (!location) continue;
        EXPECT_EQ(location->cache_key, c.location->first) << c.url;
        EXPECT_EQ(location->robots_url, c.location->second) << c.url;
    }
}

// ---- Hostile files: each must finish, with the result the limits give. ----

TEST(RobotsRulesBadInput, TenMegabyteFileIsReadUpToTheTextLimit) {
    std::string text = "User-agent: *\nDisallow: /early\n";
    text += repeat("# filler comment line to make the file very large ...............\n", 10 * 1024 * 1024 / 64);
    text += "Disallow: /late\n";
    ASSERT_GT(text.size(), 10'000'000u);
    const RobotsRules rules = RobotsRules::parse(text, CRAWLER);
    EXPECT_FALSE(rules.is_allowed("/early"));
    EXPECT_TRUE(rules.is_allowed("/late"));
}

TEST(RobotsRulesBadInput, HundredThousandRulesAreCappedAtTheRuleLimit) {
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 100'000; ++i) text += "Disallow: /" + std::to_string(i) + "/\n";
    ASSERT_LT(text.size(), MAX_TEXT_BYTES);
    const RobotsRules rules = RobotsRules::parse(text, CRAWLER);
    EXPECT_EQ(rules.rules.size(), MAX_RULES);
    EXPECT_FALSE(rules.is_allowed("/0/"));
    EXPECT_FALSE(rules.is_allowed("/" + std::to_string(MAX_RULES - 1) + "/"));
    EXPECT_TRUE(rules.is_allowed("/" + std::to_string(MAX_RULES) + "/"));
    EXPECT_TRUE(rules.is_allowed("/99999/"));
}

TEST(RobotsRulesBadInput, RulesOfOtherCrawlersDoNotUseUpTheLimit) {
    std::string text = "User-agent: otherbot\n";
    for (std::size_t i = 0; i < MAX_RULES + 10; ++i) text += "Disallow: /o" + std::to_string(i) + "\n";
    text += "User-agent: quillmark\nDisallow: /mine\n";
    const RobotsRules rules = RobotsRules::parse(text, CRAWLER);
    ASSERT_EQ(rules.rules.size(), 1u);
    EXPECT_FALSE(rules.is_allowed("/mine"));
}

TEST(RobotsRulesBadInput, PatternsOfThousandsOfStarsAreMatched) {
    const std::string long_path = "/" + repeat("a", 200'000);
    const Case cases[] = {
        {"ten thousand stars then x",
         "User-agent: *\nDisallow: /" + repeat("*", 10'000) + "x\n",
         {{"/abcx", false}, {"/x", false}, {"/abc", true}, {long_path, true}, {long_path + "x", false}}},
        {"star-a pieces that defeat a backtracking matcher",
         "User-agent: *\nDisallow: /" + repeat("*a", 5'000) + "*b$\n",
         {{long_path, true}, {long_path + "b", false}, {"/ab", true}}},
        {"long pieces between stars",
         "User-agent: *\nDisallow: /*" + repeat("a", 5'000) + "b*" + repeat("a", 5'000) + "$\n",
         {{long_path, true}, {"/" + repeat("a", 6'000) + "b" + repeat("a", 5'000), false}}},
    };
    for (const auto& c : cases) expect_verdicts(c);
}

TEST(RobotsRulesBadInput, OverlongPatternIsSkipped) {
    const std::string pattern = "/" + repeat("a", MAX_PATTERN_BYTES);
    const RobotsRules skipped = RobotsRules::parse("User-agent: *\nDisallow: " + pattern + "\n", CRAWLER);
    EXPECT_TRUE(skipped.rules.empty());
    EXPECT_TRUE(skipped.is_allowed(pattern));

    // The limit is on the normalised pattern: a space becomes three bytes.
    const std::string spaces = "/" + repeat(" x", MAX_PATTERN_BYTES / 4);
    EXPECT_TRUE(RobotsRules::parse("User-agent: *\nDisallow: " + spaces + "\n", CRAWLER).rules.empty());

    const std::string longest = repeat("a", MAX_PATTERN_BYTES);
    EXPECT_EQ(RobotsRules::parse("User-agent: *\nDisallow: " + longest + "$\n", CRAWLER).rules.size(), 1u);
}

TEST(RobotsRulesBadInput, BinaryGarbageIsSkipped) {
    std::mt19937 random(20240611);
    std::string garbage(1 << 20, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random() & 0xFF);
    const RobotsRules only_garbage = RobotsRules::parse(garbage, CRAWLER);
    EXPECT_TRUE(only_garbage.rules.empty());
    EXPECT_TRUE(only_garbage.is_allowed(garbage.substr(0, 4096)));

    const RobotsRules mixed = RobotsRules::parse(garbage + "\nUser-agent: *\nDisallow: /x\n" + garbage, CRAWLER);
    EXPECT_FALSE(mixed.is_allowed("/x"));

    // NUL and invalid UTF-8 inside a line are bytes like any other.
    const RobotsRules nul = RobotsRules::parse(
        std::string("User-agent: *\nDisallow: /a") + '\0' + "b\xFF\n", CRAWLER);
    ASSERT_EQ(nul.rules.size(), 1u);
    EXPECT_EQ(nul.rules[0].pattern, "/a%00b%FF");
    EXPECT_FALSE(nul.is_allowed(std::string("/a\0b\xFF", 5)));
}

TEST(RobotsRulesBadInput, HugePathAgainstManyRules) {
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 2'000; ++i) text += "Disallow: /*" + std::to_string(i) + "*z\n";
    const RobotsRules rules = RobotsRules::parse(text, CRAWLER);
    EXPECT_TRUE(rules.is_allowed("/" + repeat("0123456789", 20'000)));
    EXPECT_FALSE(rules.is_allowed("/" + repeat("0123456789", 20'000) + "z"));
}

}  // namespace
}  // namespace sitelens::crawler::robots
