// Page data extraction: metadata, content statistics and resources read from markup.
#include <gtest/gtest.h>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/page/content.h"
#include "sitelens/page/metadata.h"
#include "sitelens/page/resources.h"
#include "sitelens/utils/word_count.h"

namespace sitelens::page {
namespace {

// Checks what the page extractors read from short HTML samples: metadata tags, text counts and
// headings, links and resources, and the cleaning of raw link values. Most tests parse markup into
// an html::Document, hand it to an extractor that fills its own public fields, and compare those
// fields; word counting and URL cleaning are called directly on strings. The metadata helper
// reports a failed extraction through EXPECT_TRUE, which does not stop the test, so a caller then
// compares whatever fields were filled.
metadata::PageMetadata metadata_of(const char* html, const char* url = "https://www.example.com/a") {
    metadata::PageMetadata m;
    EXPECT_TRUE(m.extract(html::Document::parse(html), url));
    return m;
}

TEST(PageMetadata, TitleDescriptionAndSocialCards) {
    // With no title element the title falls back to og:title, and both fields hold the trimmed
    // value.
    auto m = metadata_of(R"(<head><meta property="og:title" content=" OG Title "></head>)");
    EXPECT_EQ(m.title, "OG Title");
    EXPECT_EQ(m.og_title, "OG Title");
    EXPECT_EQ(m.hostname, "www.example.com");

    // A title of white space alone counts as absent, so the field stays empty instead of holding
    // an empty string.
    m = metadata_of("<title>  </title>");
    EXPECT_FALSE(m.title);

    // Names match in any letter case, and a description tag without content is passed over in
    // favour of the next one.
    m = metadata_of(R"(<meta name="Description"><meta name="DESCRIPTION" content="  word  "><meta name="author" content="Ann">)");
    EXPECT_EQ(m.description, "word");
    EXPECT_EQ(m.author, "Ann");

    // Property tags follow stricter rules: the first og:title decides even without content, so
    // "second" is not used, and the upper-case property does not match. The image address is kept
    // as written, not resolved against the page.
    m = metadata_of(R"(<meta property="og:title"><meta property="og:title" content="second">
                       <meta property="OG:DESCRIPTION" content="case differs">
                       <meta name="twitter:image:src" content="/img.png">)");
    EXPECT_FALSE(m.og_title);
    EXPECT_FALSE(m.og_description);
    EXPECT_EQ(m.twitter_image, "/img.png");

    // An address that does not parse costs only the hostname; extraction still succeeds.
    m = metadata_of("<title>T</title>", "not a url");
    EXPECT_EQ(m.title, "T");
    EXPECT_FALSE(m.hostname);
}

TEST(ContentData, WordsHeadingsAndInlineTags) {
    auto data = content::ContentData::create(true, true);
    const auto doc = html::Document::parse(
        "<body><h1>Main<br>Title</h1><h2> </h2><h2><img src=x></h2><h3>Sub</h3>"
        "<p>Hello world, caf\xC3\xA9 abc123 don't <strong>bold</strong></p><nav>menu words</nav></body>");
    // The last argument names selectors to leave out. Without it "menu words" would raise the
    // count from 9 to 11.
    ASSERT_TRUE(data.process(doc, std::nullopt, std::vector<std::string>{"nav"}));
    // Main, Title (text nodes are joined with a space here), Sub, Hello, world, café, don, t,
    // bold; the digit-glued run does not count.
    EXPECT_EQ(data.total_word_count, 9u);
    ASSERT_TRUE(data.headings);
    // Headings join their text nodes without a separator, unlike the word count, so the line break
    // leaves "MainTitle".
    EXPECT_EQ(data.headings->at("h1"), std::vector<std::string>{"MainTitle"});
    // Neither h2 has text, so the tag gets no key at all, not an empty list.
    EXPECT_EQ(data.headings->count("h2"), 0u);
    EXPECT_EQ(data.headings->at("h3"), std::vector<std::string>{"Sub"});
    EXPECT_EQ(data.additional_info->at("strong"), std::vector<std::string>{"bold"});
    EXPECT_FALSE(data.content_hash);

    auto bare = content::ContentData::create(false, false);
    ASSERT_TRUE(bare.process(doc, std::nullopt, std::nullopt));
    EXPECT_FALSE(bare.headings);
    const auto bad = bare.process(doc, std::vector<std::string>{"[["}, std::nullopt);
    ASSERT_FALSE(bad);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the selector parser's own wording open.
    EXPECT_EQ(bad.error().display().rfind("Failed to extract text for keyword analysis: Invalid selector '[[': ", 0), 0u);
}

TEST(ContentData, WordCountFollowsUnicodeBoundaries) {
    struct Case {
        const char* text;
        std::size_t words;
    };
    // A digit or underscore disqualifies the whole run it touches, while a superscript two merely
    // ends the word before it. An apostrophe or hyphen splits, so "a-b c" gives 3, and a combining
    // accent stays inside its word.
    const Case cases[] = {{"", 0},          {"one two", 2},      {"abc123", 0},      {"caf\xC3\xA9", 1},
                          {"don't", 2},     {"snake_case", 0},   {"x\xC2\xB2", 1},    {"e\xCC\x81t\xC3\xA9", 1},
                          {"\xE4\xB8\xAD abc", 2}, {"a-b c", 3}};
    for (const auto& c : cases) EXPECT_EQ(utils::count_words(c.text), c.words) << c.text;
}

TEST(ResourceData, LinksAreResolvedAndSplitByHost) {
    resources::ResourceData data(*url::parse("https://example.com/dir/page"));
    const auto doc = html::Document::parse(R"(
        <a href="/about#team">a</a><a href="/about">again</a>
        <a href="https://www.example.com/x">www</a><a href="http://example.com/plain">http</a>
        <a href="https://blog.example.com/">sub</a><a href="mailto:ann@example.com">mail</a>
        <a href="\&quot;/quoted\&quot;">q</a>
        <link rel="stylesheet" href="s.css"><link rel="Stylesheet" href="ignored.css"><link rel="stylesheet">
        <script src="app.js"></script><img src="i.png"><img src="i.png">)");
    ASSERT_TRUE(data.extract(doc));
    // Dropping the fragment makes the two /about links one entry. A www prefix does not matter for
    // being internal, but another scheme or subdomain makes a link external. The escaped quotes
    // around /quoted are removed before resolving.
    EXPECT_EQ(data.internal_links, (std::vector<std::string>{"https://example.com/about", "https://www.example.com/x",
                                                             "https://example.com/quoted"}));
    EXPECT_EQ(data.external_links, (std::vector<std::string>{"http://example.com/plain", "https://blog.example.com/",
                                                             "mailto:ann@example.com"}));
    // The rel value is compared with its letter case, so "Stylesheet" is ignored, and a link
    // without href adds nothing.
    EXPECT_EQ(data.stylesheets, std::vector<std::string>{"https://example.com/dir/s.css"});
    EXPECT_EQ(data.scripts, std::vector<std::string>{"https://example.com/dir/app.js"});
    // Images keep duplicates, unlike links.
    EXPECT_EQ(data.images.size(), 2u);
    EXPECT_EQ(data.get_all_links().size(), 6u);
    EXPECT_TRUE(data.is_internal_url("relative/path"));
    EXPECT_FALSE(data.is_internal_url("weird://"));
}

TEST(ResourceData, RelativeLinksResolveAgainstThePageNotTheSiteRoot) {
    resources::ResourceData data(*url::parse("https://example.com/"));
    // Set apart from the site address given to the constructor: next.html becomes
    // /guides/next.html, where resolving against the site root would give /next.html.
    data.document_url = *url::parse("https://example.com/guides/intro.html");
    const auto doc = html::Document::parse(R"(<a href="next.html">n</a><a href="../up">u</a><a href="/root">r</a>)");
    ASSERT_TRUE(data.extract(doc));
    EXPECT_EQ(data.internal_links, (std::vector<std::string>{"https://example.com/guides/next.html",
                                                             "https://example.com/up", "https://example.com/root"}));
}

TEST(CleanUrl, RemovesBackslashesThenOuterQuotes) {
    using analyzers::mobile::MobileAnalyzer;
    // The order matters: the text starts with a backslash, so stripping quotes first would miss
    // the opening one.
    EXPECT_EQ(MobileAnalyzer::clean_url(R"(\"/a\\b\")"), "/ab");
    // Repeated outer quotes go too, not just one pair.
    EXPECT_EQ(MobileAnalyzer::clean_url(R"(""x"")"), "x");
    EXPECT_EQ(MobileAnalyzer::clean_url(R"(""")"), "");
}

}  // namespace
}  // namespace sitelens::page
