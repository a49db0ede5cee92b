// Metadata analyzer fixtures: a page that passes every check, varied one part at a time, and the
// exact findings (key and English text, in order) each variant must produce.
#include "sitelens/analyzers/metadata/metadata_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/analyzers/item_nesting.h"
#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::metadata {
namespace {

using Finding = std::pair<std::string, std::string>;  // key, message

// The parts of a page that passes every check; each case replaces one or two of them.
struct PageParts {
    // Builds small HTML pages, runs them through the analyzer and compares the complete list of
    // findings with the expected one. The defaults of these parts make a page without findings, so
    // whatever a changed part produces comes from that change. The page text goes through the
    // analyze helpers, which parse it, run the checks and reduce each warning to its key and
    // message. Tests that look at recorded data or set switches pass in their own analyzer, and
    // the others get a new one per page.
    std::string meta =
        R"(<meta name="description" content="A description long enough to pass the fifty character minimum.">)"
        R"(<meta name="viewport" content="width=device-width, initial-scale=1">)";
    std::string title = "<title>A good title</title>";
    std::string canonical = R"(<link rel="canonical" href="https://example.com/page">)";
    // Has no og:type, so no list of required properties applies to it.
    std::string open_graph = R"(<meta property="og:title" content="Title">)";
    // A summary card is complete with a title and a description; the summary_large_image type also
    // asks for an image.
    std::string twitter = R"(<meta name="twitter:card" content="summary"><meta name="twitter:title" content="T">)"
                          R"(<meta name="twitter:description" content="D">)";
    // Comes last in the head, so tags added here are recorded after the default ones.
    std::string head_extra = "";
    // Exactly one h1, because both none and several are findings.
    std::string body = "<h1>Heading</h1>";

    // The order of joining is the document order. Tests that index the recorded meta tags rely on
    // it, so moving a part here shifts those positions.
    std::string html() const {
        return "<!DOCTYPE html><html><head>" + meta + title + canonical + open_graph + twitter + head_extra +
               "</head><body>" + body + "</body></html>";
    }
};

// Inserts both values without escaping, so a double quote in either would end the attribute early.
std::string meta(const std::string& name, const std::string& content) {
    return "<meta name=\"" + name + "\" content=\"" + content + "\">";
}

// Cases that replace the whole meta part use this and description_ok to put back the tag they are
// not about; without it, a missing-essential finding would join the expected ones.
std::string viewport_ok() { return meta("viewport", "width=device-width, initial-scale=1"); }
// Sixty characters lie inside the accepted range of 50 to 160.
std::string description_ok() { return meta("description", std::string(60, 'd')); }

// The body goes in unchanged. HTML does not decode the content of a script element, so JSON quotes
// need no escaping, but a closing script tag inside it would end the element.
std::string json_ld(const std::string& body) { return R"(<script type="application/ld+json">)" + body + "</script>"; }

// Keeps the order of the warnings, since most comparisons depend on it. A warning without a key
// becomes one with an empty key, so it still shows up in the comparison and is not dropped.
std::vector<Finding> findings_of(const std::vector<WarningOutput>& warnings) {
    std::vector<Finding> out;
    for (const auto& w : warnings) out.emplace_back(w.key.value_or(""), w.message);
    return out;
}

// Takes the analyzer by reference so that a caller can set its switches first and read what it
// recorded afterwards. The page URL is the base for relative canonical links.
std::vector<Finding> analyze(MetadataAnalyzer& analyzer, const std::string& html,
                             const std::string& page_url = "https://example.com/page") {
    const auto document = html::Document::parse(html);
    const auto url = url::parse(page_url);
    // The ASSERT macros return without a value and so work only in void functions, which is why
    // EXPECT stands here.
    EXPECT_TRUE(url);
    const auto warnings = analyzer.analyze(document, *url);
    EXPECT_TRUE(warnings);
    return findings_of(*warnings);
}

// A new analyzer for each page keeps one page's records out of the next.
std::vector<Finding> analyze(const std::string& html) {
    MetadataAnalyzer analyzer;
    return analyze(analyzer, html);
}

class MetadataAnalyzerTest : public ::testing::Test {
protected:
    // The expected findings contain English message text, so the language must be loaded before a
    // test body runs. A failed load stops the test here instead of showing up as many text
    // mismatches.
    void SetUp() override { ASSERT_TRUE(i18n::I18n::init("en")); }
};

TEST_F(MetadataAnalyzerTest, BarePageLacksEveryEssential) {
    const auto found = analyze("<html><head></head><body><p>Text</p></body></html>");
    // Must hold before the list is split at its second element below.
    ASSERT_EQ(found.size(), 7u);
    // The two essential-tag findings come in no particular order.
    std::vector<Finding> essentials(found.begin(), found.begin() + 2);
    // Both keys are equal, so the pairs sort by message and description comes before viewport.
    std::sort(essentials.begin(), essentials.end());
    EXPECT_EQ(essentials, (std::vector<Finding>{{"meta.missing_essential", "Missing essential meta tag: description"},
                                                {"meta.missing_essential", "Missing essential meta tag: viewport"}}));
    // From the third finding on the order is fixed: title, h1, canonical, OpenGraph, Twitter Card.
    EXPECT_EQ(std::vector<Finding>(found.begin() + 2, found.end()),
              (std::vector<Finding>{
                  {"meta.missing_title", "Page has no title, or an empty one"},
                  {"content.missing_h1", "Page has no h1 heading"},
                  {"meta.missing_canonical",
                   "No canonical URL declared: add <link rel=\"canonical\"> pointing at the preferred URL for this page"},
                  {"meta.no_opengraph", "No OpenGraph metadata found"},
                  {"meta.no_twitter_card", "No Twitter Card metadata found"},
              }));
}

// Each row names the parts it changes and leaves the others at their passing defaults. The
// comparison covers the whole list in order, so an extra, missing or moved finding fails the row.
TEST_F(MetadataAnalyzerTest, FixturesGiveExactlyTheirFindings) {
    // These findings occur in several rows, so their text is written once. The description limits
    // are inclusive: 50 and 160 characters pass, 49 and 161 do not.
    const Finding description_short{"meta.description_too_short",
                                    "Description meta tag too short (recommended minimum: 50 characters)"};
    const Finding description_long{"meta.description_too_long",
                                   "Description meta tag too long (recommended maximum: 160 characters)"};
    const Finding noindex{"meta.page_noindex", "Page is set to noindex, so search engines leave it out of their results"};
    const Finding not_https{"meta.canonical_not_https", "Canonical URL should use HTTPS"};
    // A thousand opening brackets that are never closed. The parser must stop at the 128th with
    // its depth error, well before it could meet the end of the input, so nesting cannot use up
    // the stack.
    std::string deep_json_ld;
    for (int i = 0; i < 1000; ++i) deep_json_ld += "[";

    struct Case {
        const char* name;
        PageParts page;
        std::vector<Finding> expected;
    };
    // One tag can give two findings: the description "abcd" fails the general length check and
    // then the check for descriptions. Robots values are compared without regard to case, and NONE
    // counts as noindex, while viewport values are case-sensitive. Titles are trimmed before they
    // are counted, so 61 letters between two spaces are reported as 61. A missing JSON-LD property
    // means an absent name: a null headline counts as present. Microdata is reported when no valid
    // JSON-LD item stands beside it, which is why the broken blocks do not silence it.
    const Case cases[] = {
        {"baseline", {}, {}},
        // Meta tags.
        {"capitalised name, empty content",
         {.meta = R"(<meta name="Description" content="">)" + viewport_ok()},
         {{"meta.missing_content", "Missing content for description"}, description_short}},
        {"property attribute stands in for name",
         {.meta = R"(<meta property="description" content=")" + std::string(60, 'x') + "\">" + viewport_ok()},
         {}},
        {"description of 50 characters", {.meta = meta("description", std::string(50, 'x')) + viewport_ok()}, {}},
        {"description of 49 characters",
         {.meta = meta("description", std::string(49, 'x')) + viewport_ok()},
         {description_short}},
        {"description of 160 characters", {.meta = meta("description", std::string(160, 'x')) + viewport_ok()}, {}},
        {"description of 161 characters",
         {.meta = meta("description", std::string(161, 'x')) + viewport_ok()},
         {description_long}},
        {"60 three-byte characters count as 60",
         [] {
             // Called on the spot because the text needs a loop. The 60 characters take 180 bytes,
             // so a count of bytes would exceed the limit of 160 and report the description as too
             // long.
             std::string text;
             for (int i = 0; i < 60; ++i) text += "\xE6\x97\xA5";
             return PageParts{.meta = meta("description", text) + viewport_ok()};
         }(),
         {}},
        {"short description",
         {.meta = meta("description", "abcd") + viewport_ok()},
         {{"meta.content_too_short", "Content too short for meta tag: description"}, description_short}},
        {"short author", {.head_extra = meta("author", "abc")}, {{"meta.content_too_short", "Content too short for meta tag: author"}}},
        {"blank author", {.head_extra = meta("author", "  ")}, {{"meta.missing_content", "Missing content for author"}}},
        {"unvalidated short tag", {.head_extra = meta("keywords", "a")}, {}},
        {"robots noindex, nofollow", {.head_extra = meta("robots", "noindex, nofollow")}, {noindex}},
        {"robots index and noindex",
         {.head_extra = meta("robots", "index, NoIndex")},
         {{"meta.robots_conflicting_index", "Conflicting robots directives: both index and noindex present"}, noindex}},
        {"robots follow and nofollow",
         {.head_extra = meta("robots", "follow,nofollow")},
         {{"meta.robots_conflicting_follow", "Conflicting robots directives: both follow and nofollow present"}}},
        {"robots NONE", {.head_extra = meta("robots", "NONE")}, {{"meta.content_too_short", "Content too short for meta tag: robots"}, noindex}},
        {"robots index, follow", {.head_extra = meta("robots", "index, follow")}, {}},
        {"viewport with width only",
         {.meta = description_ok() + meta("viewport", "width=device-width")},
         {{"meta.viewport_missing_scale", "Viewport meta tag missing initial-scale property"}}},
        {"viewport tests are case-sensitive",
         {.meta = description_ok() + meta("viewport", "Width=device-width, initial-scale=1")},
         {{"meta.viewport_missing_width", "Viewport meta tag missing width property"}}},
        {"viewport without zoom",
         {.meta = description_ok() + meta("viewport", "width=device-width, initial-scale=1, user-scalable=no")},
         {{"meta.viewport_no_zoom", "Viewport meta tag prevents zooming which impacts accessibility"}}},
        {"no viewport",
         {.meta = description_ok()},
         {{"meta.missing_essential", "Missing essential meta tag: viewport"}}},
        // Title and h1.
        {"title of 60 characters", {.title = "<title>" + std::string(60, 't') + "</title>"}, {}},
        {"title of 61 characters",
         {.title = "<title> " + std::string(61, 't') + " </title>"},
         {{"meta.title_too_long", "Title is 61 characters; search results cut it off after about 60"}}},
        {"blank title", {.title = "<title> \n </title>"}, {{"meta.missing_title", "Page has no title, or an empty one"}}},
        {"two h1", {.body = "<h1>A</h1><div><h1>B</h1></div>"}, {{"content.multiple_h1", "Page has 2 h1 headings"}}},
        // Canonical.
        {"two canonical links, first examined",
         {.canonical = R"(<link rel="canonical" href="http://example.com/a"><link rel="canonical" href="https://example.com/b">)"},
         {{"meta.multiple_canonical", "Page declares 2 canonical URLs; search engines may ignore all of them"}, not_https}},
        {"relative canonical resolves against the page",
         {.canonical = R"(<link rel="canonical" href="/other?x=1">)"},
         {{"meta.canonical_has_query", "Canonical URL should generally not contain query parameters"}}},
        {"relative canonical without query", {.canonical = R"(<link rel="canonical" href="other">)"}, {}},
        {"canonical ending in #",
         {.canonical = R"(<link rel="canonical" href="https://example.com/page#">)"},
         {{"meta.canonical_has_fragment", "Canonical URL should not contain fragments"}}},
        {"rel token in capitals among others",
         {.canonical = R"(<link rel="alternate Canonical" href="https://example.com/page">)"},
         {}},
        {"quoted canonical with backslashes",
         {.canonical = R"(<link rel="canonical" href='"https://example.com/pa\ge"'>)"},
         {}},
        {"blank canonical", {.canonical = R"(<link rel="canonical" href="  ">)"}, {{"meta.canonical_empty", "Empty canonical URL"}}},
        {"unparsable canonical",
         {.canonical = R"(<link rel="canonical" href="https://exa mple.com/">)"},
         {{"meta.canonical_invalid_format", "Invalid canonical URL format"}}},
        {"canonical without href",
         {.canonical = R"(<link rel="canonical">)"},
         {{"meta.missing_canonical",
           "No canonical URL declared: add <link rel=\"canonical\"> pointing at the preferred URL for this page"}}},
        // OpenGraph and Twitter Card.
        {"article lacks its properties",
         {.open_graph = R"(<meta property="og:type" content="article"><meta property="og:title" content="T">)"
                        R"(<meta property="article:published_time" content="2024-01-01">)"},
         {{"meta.og_missing_property", "Missing required OpenGraph property for type article: published_time"},
          {"meta.og_missing_property", "Missing required OpenGraph property for type article: modified_time"},
          {"meta.og_missing_property", "Missing required OpenGraph property for type article: author"}}},
        {"og type outside the table",
         {.open_graph = R"(<meta property="og:type" content="website">)"},
         {}},
        {"og property without content",
         {.open_graph = R"(<meta property="og:title">)"},
         {{"meta.no_opengraph", "No OpenGraph metadata found"}}},
        {"large-image card without image",
         {.twitter = R"(<meta name="twitter:card" content="summary_large_image"><meta name="twitter:title" content="T">)"
                     R"(<meta name="twitter:description" content="D">)"},
         {{"meta.twitter_missing_field", "Missing required Twitter Card field for type summary_large_image: image"}}},
        {"no twitter card", {.twitter = ""}, {{"meta.no_twitter_card", "No Twitter Card metadata found"}}},
        // JSON-LD and microdata.
        {"valid JSON-LD", {.head_extra = json_ld(R"({"@context":"https://schema.org","@type":"Person","name":"A"})")}, {}},
        {"JSON-LD with a byte-order mark",
         {.head_extra = json_ld("\xEF\xBB\xBF{\"@type\":\"Person\",\"name\":\"A\"}")},
         {{"meta.schema_invalid_json", "Invalid Schema.org JSON-LD: expected value at line 1 column 1"}}},
        {"JSON-LD cut short",
         {.head_extra = json_ld("{\n  \"@type\": \"Person\"\n")},
         {{"meta.schema_invalid_json", "Invalid Schema.org JSON-LD: EOF while parsing an object at line 3 column 0"}}},
        {"JSON-LD nested 1,000 deep",
         {.head_extra = json_ld(deep_json_ld)},
         {{"meta.schema_invalid_json", "Invalid Schema.org JSON-LD: recursion limit exceeded at line 1 column 128"}}},
        {"JSON-LD without @type",
         {.head_extra = json_ld(R"({"name":"A"})")},
         {{"meta.schema_missing_type", "Schema.org data missing @type property"}}},
        {"Event lacks its properties",
         {.head_extra = json_ld(R"({"@type":[1,"Event"],"name":"E"})")},
         {{"meta.schema_missing_property", "Missing required Schema.org property for type Event: startDate"},
          {"meta.schema_missing_property", "Missing required Schema.org property for type Event: location"}}},
        {"null counts as present", {.head_extra = json_ld(R"({"@type":"Article","headline":null})")}, {}},
        {"script type is matched exactly", {.head_extra = R"(<script type="application/LD+json">{</script>)"}, {}},
        {"microdata without JSON-LD",
         {.body = R"(<h1>H</h1><div itemscope itemtype="https://schema.org/Product"><span itemprop="name">X</span></div>)"},
         {{"meta.schema_using_microdata", "Using microdata instead of recommended JSON-LD"}}},
        {"microdata beside valid JSON-LD",
         {.head_extra = json_ld(R"({"@type":"Thing"})"),
          .body = R"(<h1>H</h1><div itemscope itemtype="https://schema.org/Product"></div>)"},
         {}},
        {"microdata beside broken JSON-LD",
         {.head_extra = json_ld("{") + json_ld(R"({"name":"no type"})"),
          .body = R"(<h1>H</h1><div itemtype="http://schema.org/Product"></div><div itemscope itemtype="Product"></div>)"},
         {{"meta.schema_invalid_json", "Invalid Schema.org JSON-LD: EOF while parsing an object at line 1 column 1"},
          {"meta.schema_missing_type", "Schema.org data missing @type property"},
          {"meta.schema_using_microdata", "Using microdata instead of recommended JSON-LD"}}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, as the findings alone do not tell which row
        // they came from.
        SCOPED_TRACE(c.name);
        // Every row gets a new analyzer through this overload, so the rows do not depend on their
        // order.
        EXPECT_EQ(analyze(c.page.html()), c.expected);
    }
}

TEST_F(MetadataAnalyzerTest, CanonicalOnAnHttpPageResolvesToHttp) {
    MetadataAnalyzer analyzer;
    const auto found = analyze(analyzer, PageParts{.canonical = R"(<link rel="canonical" href="other">)"}.html(),
                               "http://example.com/dir/page");
    EXPECT_EQ(found, (std::vector<Finding>{{"meta.canonical_not_https", "Canonical URL should use HTTPS"}}));
}

// The first page has a fault for each switched-off check: an article without its properties, no
// Twitter Card and JSON-LD that breaks off. An empty result therefore shows that the checks were
// skipped, not that there was nothing to find.
TEST_F(MetadataAnalyzerTest, SwitchesLeaveChecksOut) {
    MetadataAnalyzer analyzer;
    analyzer.check_open_graph = false;
    analyzer.check_twitter = false;
    analyzer.check_schema = false;
    analyzer.check_required = false;
    const auto found = analyze(analyzer, PageParts{.open_graph = R"(<meta property="og:type" content="article">)",
                                                   .twitter = "",
                                                   .head_extra = json_ld("{")}
                                             .html());
    EXPECT_EQ(found, std::vector<Finding>{});

    MetadataAnalyzer required_off;
    // With the other switches left on, this covers the required properties alone. The OpenGraph
    // article and the JSON-LD Article both name a type and nothing else, and neither may be
    // reported as incomplete.
    required_off.check_required = false;
    EXPECT_EQ(analyze(required_off, PageParts{.open_graph = R"(<meta property="og:type" content="article">)",
                                              .head_extra = json_ld(R"({"@type":"Article"})")}
                                        .html()),
              std::vector<Finding>{});
}

TEST_F(MetadataAnalyzerTest, RecordsWhatItSaw) {
    MetadataAnalyzer analyzer;
    // The findings are ignored here; the call is made for what it leaves in the analyzer, which
    // the checks below read.
    analyze(analyzer, PageParts{.open_graph = R"(<meta property="og:type" content="article">)"
                                              R"(<meta property="og:og:title" content="first">)"
                                              R"(<meta property="og:title" content="second">)",
                                .head_extra = R"(<meta name=" Author " content="Ann">)" +
                                              json_ld(R"([{"@type":"Person","@context":"x","name":"A"},)"
                                                      R"({"@type":"Organization","name":"B"}])") +
                                              json_ld(R"({"@graph":[{"@type":"Article","headline":"H"},{"name":"x"}]})") +
                                              json_ld(R"({"@graph":{"@graph":{"@type":"Event"}}})")}
                          .html());

    // Two default meta tags, three OpenGraph tags, three Twitter tags and the author tag make
    // nine. OpenGraph and Twitter tags are thus kept in this general list as well as in their own.
    ASSERT_EQ(analyzer.meta_tags().size(), 9u);
    EXPECT_EQ(analyzer.meta_tags()[0].name, "description");
    // An OpenGraph tag has no name attribute, so its property is recorded as the name.
    EXPECT_EQ(analyzer.meta_tags()[2].name, "og:type");
    // Written as " Author " in the page: names are trimmed and put in lower case before they are
    // stored.
    EXPECT_EQ(analyzer.meta_tags()[8].name, "author");
    EXPECT_EQ(analyzer.meta_tags()[8].content, "Ann");

    // All OpenGraph tags of a page are gathered into one entry, not one entry per tag.
    ASSERT_EQ(analyzer.open_graph().size(), 1u);
    EXPECT_EQ(analyzer.open_graph()[0].og_type, "article");
    // Prefixes are removed even when repeated, so og:og:title and og:title both become title, and
    // the later value replaces the earlier one.
    EXPECT_EQ(analyzer.open_graph()[0].properties,
              (std::map<std::string, std::string>{{"type", "article"}, {"title", "second"}}));
    // The article has its title but lacks published_time, modified_time and author.
    EXPECT_EQ(analyzer.open_graph()[0].issues.size(), 3u);
    ASSERT_EQ(analyzer.twitter_cards().size(), 1u);
    EXPECT_EQ(analyzer.twitter_cards()[0].card_type, "summary");

    std::vector<std::string> types;
    for (const auto& item : analyzer.schema_data()) types.push_back(item.schema_type);
    // Items come in document order. An array gives one item per element, and @graph is followed
    // whether it holds an array or another object with its own @graph. The graph entry without a
    // type leaves no item.
    EXPECT_EQ(types, (std::vector<std::string>{"Person", "Organization", "Article", "Event"}));
    // The members @type and @context describe the item and are left out of its properties.
    EXPECT_EQ(analyzer.schema_data()[0].properties, (std::map<std::string, nlohmann::json>{{"name", "A"}}));
    // With only a type, the Event lacks name, startDate and location.
    EXPECT_EQ(analyzer.schema_data()[3].issues.size(), 3u);
}

TEST_F(MetadataAnalyzerTest, MicrodataItemsKeepTheirOwnProperties) {
    MetadataAnalyzer analyzer;
    // The offer is both a property of the product and an item of its own, which makes it the case
    // where properties could end up with the wrong owner.
    analyze(analyzer, R"(<div itemscope itemtype="https://schema.org/Product">
          <span itemprop="name">Lamp</span>
          <div itemprop="offers" itemscope itemtype="https://schema.org/Offer">
            <span itemprop="price">5</span><meta itemprop="priceCurrency" content="EUR">
          </div>
        </div>)");
    // The outer item comes first, followed by the one nested in it, so the indices below follow
    // the document.
    ASSERT_EQ(analyzer.schema_data().size(), 2u);
    const auto& product = analyzer.schema_data()[0];
    EXPECT_EQ(product.schema_type, "Product");
    // Only name and offers belong to the product. The price and its currency sit inside the nested
    // item and must not be counted here too.
    ASSERT_EQ(product.properties.size(), 2u);
    EXPECT_EQ(product.properties.at("name"), "Lamp");
    // Checks that the property is there and leaves its value open.
    EXPECT_TRUE(product.properties.count("offers"));
    // The nested offer also gets its own entry, so its type and properties can be checked like
    // those of a top-level item.
    const auto& offer = analyzer.schema_data()[1];
    EXPECT_EQ(offer.schema_type, "Offer");
    EXPECT_EQ(offer.properties, (std::map<std::string, nlohmann::json>{{"price", "5"}, {"priceCurrency", ""}}));
}

TEST_F(MetadataAnalyzerTest, HostileInputEndsWithTheFindings) {
    std::string many;
    // The meta tags sit between headings in the body, where they are read as well.
    for (int i = 0; i < 100000; ++i) many += "<h1>x</h1><meta name=\"m\" content=\"c\">";
    MetadataAnalyzer analyzer;
    const auto found = analyze(analyzer, PageParts{.body = many}.html());
    // Searches for one finding instead of comparing the list, because the count of headings is the
    // point here.
    EXPECT_NE(std::find(found.begin(), found.end(), Finding{"content.multiple_h1", "Page has 100000 h1 headings"}),
              found.end());
    // The 100,000 added tags plus the six of the default page: two meta, one OpenGraph and three
    // Twitter tags.
    EXPECT_EQ(analyzer.meta_tags().size(), 100006u);

    // About a million characters, used for both the description and the canonical path. The
    // description gives its usual length finding, and the long URL is accepted without one.
    const std::string huge(1 << 20, 'd');
    EXPECT_EQ(analyze(PageParts{.meta = meta("description", huge) + viewport_ok(),
                                .canonical = "<link rel=\"canonical\" href=\"https://example.com/" + huge + "\">"}
                          .html()),
              (std::vector<Finding>{{"meta.description_too_long",
                                     "Description meta tag too long (recommended maximum: 160 characters)"}}));

    // Microdata nested thousands deep is read only down to the nesting cap.
    std::string nested;
    // The div elements are left open, so each one lies inside the one before it. An itemtype is
    // enough to make an item, even without itemscope.
    for (int i = 0; i < 5000; ++i) nested += R"(<div itemprop="p" itemtype="https://schema.org/Thing">t)";
    MetadataAnalyzer deep;
    const auto deep_found = analyze(deep, PageParts{.body = "<h1>H</h1>" + nested}.html());
    // Nesting is counted from zero for the outermost item and the cap itself is still read, which
    // gives one level more than the cap.
    const auto levels = static_cast<std::size_t>(MAX_ITEM_NESTING) + 1;
    EXPECT_EQ(deep.schema_data().size(), levels);
    // Each item that was read adds one finding and the rest of the page adds none, so the list of
    // findings is bounded by the cap too.
    EXPECT_EQ(deep_found.size(), levels);
    // Properties are kept by name and every nested element is called p, so the outermost item has
    // a single entry despite the thousands of levels below it.
    EXPECT_EQ(deep.schema_data()[0].properties.size(), 1u);
}

}  // namespace
}  // namespace sitelens::analyzers::metadata
