// Structured-data analyzer fixtures: small pages in JSON-LD, microdata and RDFa, the exact
// findings each must produce, the items recorded, and their JSON form.
#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::structured_data {
namespace {

using Finding = std::pair<std::string, std::string>;  // key, message

// Runs the structured-data analyzer over small pages and compares findings, recorded items and
// JSON output with fixed expectations. json_ld() wraps JSON text in a script element, analyze()
// parses a page and reduces each warning to a pair of key and message, and required(),
// recommended() and the constants build the pairs to expect. Tests that look at items create their
// own analyzer, pass it to analyze() and then read get_analysis_result(). The fixture initialises
// the translations first, which link_text() also reads its help links from.
std::string json_ld(const std::string& body) { return "<script type='application/ld+json'>" + body + "</script>"; }

// The caller owns the analyzer, so it can set the switches before this call and read the recorded
// items after it.
std::vector<Finding> analyze(StructuredDataAnalyzer& analyzer, const std::string& html) {
    const auto document = html::Document::parse(html);
    const auto page_url = url::parse("https://example.com/");
    const auto warnings = analyzer.analyze(document, *page_url);
    EXPECT_TRUE(warnings);
    std::vector<Finding> out;
    // A warning without a key gets an empty one, which matches none of the expected pairs.
    for (const auto& w : *warnings) out.emplace_back(w.key.value_or(""), w.message);
    return out;
}

// For tests that need only the findings; the analyzer and its items are gone when this returns.
std::vector<Finding> analyze(const std::string& html) {
    StructuredDataAnalyzer analyzer;
    return analyze(analyzer, html);
}

// Repeats the full English message, so a change of wording in the translations has to be made here
// as well.
Finding required(const std::string& prop, const std::string& type) {
    return {"structured_data.missing_required_property", "Missing required property '" + prop + "' for type '" + type + "'."};
}

Finding recommended(const std::string& prop, const std::string& type) {
    return {"structured_data.missing_recommended_property",
            "Missing recommended property '" + prop + "' for type '" + type + "'."};
}

const Finding INVALID{"structured_data.invalid_json_ld",
                      "Invalid JSON-LD structured data found. Please check the syntax of your JSON-LD scripts."};
// For a script whose JSON parses but holds something else, such as a string, and also for an
// "@graph" that is a string.
const Finding NOT_OBJECT{"structured_data.json_ld_not_an_object_or_array",
                         "JSON-LD content is not a valid object or array"};
// Expected once per item without a usable type, so an array may give it several times.
const Finding MISSING_TYPE{"structured_data.json_ld_item_missing_type", "JSON-LD item missing @type property"};

// The help link of a key as it appears in JSON text.
std::string link_text(const char* key) {
    const auto link = i18n::I18n::get_instance()->get_link(key);
    // Dumping the string as JSON adds the quotes and escapes, so the result can be pasted straight
    // into expected output. A key without a link becomes the JSON null.
    return link ? nlohmann::json(*link).dump() : "null";
}

class StructuredDataAnalyzerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without the
    // translations.
    void SetUp() override { ASSERT_TRUE(i18n::I18n::init("en")); }
};

TEST_F(StructuredDataAnalyzerTest, FixturesGiveExactlyTheirFindings) {
    // A thousand opening brackets, which must end as an ordinary invalid-JSON finding and not
    // exhaust the stack.
    std::string deep(1000, '[');
    struct Case {
        const char* name;
        std::string html;
        // The findings in exact order: for one item the missing required properties come first,
        // then the recommended ones.
        std::vector<Finding> expected;
    };
    // A property counts as present once its key exists, whatever its value: an empty "review"
    // array and a null "aggregateRating" give no finding. In a type array the first string
    // decides, so [1,"Event","Thing"] is checked as an Event. Array members that are not objects
    // count as items without a type, which is why [[{...}], "s", 3] gives three findings. An
    // invalid script does not stop the scripts after it.
    const Case cases[] = {
        {"no structured data", "<p>Hello</p>", {}},
        {"product with only a name",
         json_ld(R"({"@type":"Product","name":"Lamp"})"),
         {recommended("image", "Product"), recommended("description", "Product"), recommended("offers", "Product"),
          recommended("brand", "Product"), recommended("review", "Product"),
          recommended("aggregateRating", "Product")}},
        {"product without a name",
         json_ld(R"({"@type":"Product","image":"i","description":"d","offers":{},"brand":"b","review":[],)"
                 R"("aggregateRating":null})"),
         {required("name", "Product")}},
        {"type from an array",
         json_ld(R"({"@type":[1,"Event","Thing"],"name":"E","startDate":"2024","location":"L","endDate":"e",)"
                 R"("performer":"p","offers":"o"})"),
         {recommended("description", "Event")}},
        {"array of two items",
         json_ld(R"([{"@type":"Person","name":"A","url":"u","image":"i"},{"@type":"Organization","name":"B"}])"),
         {recommended("jobTitle", "Person"), recommended("logo", "Organization"), recommended("url", "Organization"),
          recommended("sameAs", "Organization")}},
        {"graph of items", json_ld(R"({"@context":"https://schema.org","@graph":[{"@type":"Thing"},{"x":1}]})"), {MISSING_TYPE}},
        {"graph that is a string", json_ld(R"({"@graph":"x","@type":"Thing"})"), {NOT_OBJECT}},
        {"script holding a string", json_ld(R"("just text")"), {NOT_OBJECT}},
        {"nested arrays and scalars", json_ld(R"([[{"@type":"Thing"}], "s", 3])"), {MISSING_TYPE, MISSING_TYPE, MISSING_TYPE}},
        {"type array without strings", json_ld(R"({"@type":[1,null]})"), {MISSING_TYPE}},
        {"deprecated property",
         json_ld(R"({"@type":"Thing","map":"m","hasMap":"h"})"),
         {{"structured_data.deprecated_property_usage", "Usage of deprecated Schema.org property: map"}}},
        {"invalid script then a valid one", json_ld("{\"@type\": }") + json_ld(R"({"@type":"Thing"})"), {INVALID}},
        {"byte-order mark", json_ld("\xEF\xBB\xBF{\"@type\":\"Thing\"}"), {INVALID}},
        {"nesting 1,000 deep", json_ld(deep), {INVALID}},
        {"empty script", json_ld(""), {INVALID}},
        // Microdata.
        {"microdata product without a name",
         R"(<div itemscope itemtype="https://schema.org/Product"><span itemprop="brand">B</span></div>)",
         {required("name", "Product")}},
        {"microdata itemscope without itemtype", R"(<div itemscope><span itemprop="x">1</span></div>)", {}},
        {"microdata outside schema.org", R"(<div itemscope itemtype="https://example.com/Product"></div>)", {}},
        {"microdata type name is case-sensitive", R"(<div itemscope itemtype="https://schema.org/product"></div>)", {}},
        {"microdata event",
         R"(<div itemscope itemtype="http://schema.org/Event"><time itemprop="startDate" datetime="2024-05-01">May</time>)"
         R"(<div itemprop="location" itemscope itemtype="http://schema.org/Place"></div></div>)",
         {required("name", "Event")}},
        // RDFa.
        {"RDFa person without a name",
         R"(<div vocab="https://schema.org/" typeof="https://schema.org/Person"><span property="jobTitle">Dev</span></div>)",
         {required("name", "Person")}},
        {"RDFa with a short type", R"(<div typeof="Person"></div>)", {}},
        // Passes come in order: JSON-LD, microdata, RDFa.
        {"all three syntaxes",
         R"(<div typeof="schema.org/Organization"></div><div itemscope itemtype="schema.org/Person"></div>)" +
             json_ld(R"({"@type":"Review"})"),
         {required("itemReviewed", "Review"), required("reviewRating", "Review"), required("author", "Review"),
          recommended("datePublished", "Review"), recommended("reviewBody", "Review"),
          recommended("publisher", "Review"), required("name", "Person"), required("name", "Organization")}},
    };
    // The microdata and RDFa rows expect only missing required properties: the Product with a
    // brand alone is reported for its name, not for its image or offers. In these syntaxes a type
    // outside schema.org, one in other case or a short one such as "Person" gives no finding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyze(c.html), c.expected);
    }
}

TEST_F(StructuredDataAnalyzerTest, DeprecatedPropertiesAreReportedEach) {
    // Several deprecated members: each is reported once, in no order the findings promise.
    auto found = analyze(json_ld(R"({"@type":"Thing","usedCondition":1,"map":2,"refundType":3})"));
    // Sorting both sides alike takes the order out of the comparison while still catching a
    // missing or repeated finding.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<Finding>{
                         {"structured_data.deprecated_property_usage", "Usage of deprecated Schema.org property: map"},
                         {"structured_data.deprecated_property_usage",
                          "Usage of deprecated Schema.org property: refundType"},
                         {"structured_data.deprecated_property_usage",
                          "Usage of deprecated Schema.org property: usedCondition"},
                     }));
}

TEST_F(StructuredDataAnalyzerTest, SwitchesLeaveChecksOut) {
    StructuredDataAnalyzer analyzer;
    analyzer.check_json_ld_properties = false;
    analyzer.check_deprecated = false;
    analyzer.check_microdata = false;
    analyzer.check_rdfa = false;
    // Contains a Product without a name in all three syntaxes plus a deprecated "map", so each
    // switch turned off above has something to hold back.
    const auto found = analyze(analyzer, json_ld(R"({"@type":"Product","map":1})") +
                                             R"(<div itemscope itemtype="https://schema.org/Product"></div>)"
                                             R"(<div typeof="https://schema.org/Product"></div>)");
    EXPECT_EQ(found, std::vector<Finding>{});
    const auto result = analyzer.get_analysis_result();
    // The JSON-LD switch drops only the property checks, and the item is still recorded. The
    // microdata and RDFa switches leave out the items as well.
    EXPECT_EQ(result.json_ld_items.size(), 1u);
    EXPECT_TRUE(result.microdata_items.empty());
    EXPECT_TRUE(result.rdfa_items.empty());
}

TEST_F(StructuredDataAnalyzerTest, JsonLdItemsKeepTheirPlainMembers) {
    StructuredDataAnalyzer analyzer;
    // Covers the members that need care: the "@" keywords, which must not appear among the
    // properties, an empty name, which must, and a nested object with a type of its own.
    analyze(analyzer, json_ld(R"({"@context":"https://schema.org","@id":"#a","@type":"Thing","":0,"name":"N",)"
                              R"("offers":{"@type":"Offer","price":5}})") +
                          json_ld(R"({"@graph":[{"@type":"A"},{"@type":"B"}]})"));
    const auto result = analyzer.get_analysis_result();
    // One item from the first script and two from the "@graph" of the second, in page order. The
    // nested Offer is not an item of its own.
    ASSERT_EQ(result.json_ld_items.size(), 3u);
    const auto& item = result.json_ld_items[0];
    EXPECT_EQ(item.schema_type, "Thing");
    // The Offer stays inside "offers" as a plain JSON value, and its own "@type" is kept there.
    EXPECT_EQ(item.properties, (std::map<std::string, nlohmann::json>{
                                   {"", 0}, {"name", "N"}, {"offers", {{"@type", "Offer"}, {"price", 5}}}}));
    EXPECT_EQ(result.json_ld_items[1].schema_type, "A");
    EXPECT_EQ(result.json_ld_items[2].schema_type, "B");
    // The result is a copy: asking again gives the same.
    EXPECT_EQ(analyzer.get_analysis_result().json_ld_items.size(), 3u);
}

TEST_F(StructuredDataAnalyzerTest, MicrodataValuesDependOnTheElement) {
    StructuredDataAnalyzer analyzer;
    // Each element hides its value in another place: src for an image, href for a link, content
    // for meta, datetime for time, and the text for a span. The link without an href tests the
    // missing attribute.
    analyze(analyzer, R"(<div itemscope itemtype="https://schema.org/Product">
        <img itemprop="image" src='"\/img\/lamp.png"'>
        <a itemprop="url" href="/lamp">Lamp page</a>
        <link itemprop="sameAs">
        <meta itemprop="sku" content="L-1">
        <time itemprop="releaseDate" datetime="2024-05-01">May</time>
        <span itemprop="name"> Lamp <b>XL</b></span>
        <span itemprop="name">Lamp 2</span>
      </div>)");
    const auto result = analyzer.get_analysis_result();
    ASSERT_EQ(result.microdata_items.size(), 1u);
    // The src value loses its quotes and the backslashes before its slashes. A missing href gives
    // an empty value, not a missing property. "name" occurs twice and the later one wins, so "Lamp
    // 2" replaces "Lamp XL".
    EXPECT_EQ(result.microdata_items[0].properties, (std::map<std::string, std::string>{
                                                        {"image", "/img/lamp.png"},
                                                        {"url", "/lamp"},
                                                        {"sameAs", ""},
                                                        {"sku", "L-1"},
                                                        {"releaseDate", "2024-05-01"},
                                                        {"name", "Lamp 2"},
                                                    }));
    EXPECT_TRUE(result.microdata_items[0].nested_items.empty());
    EXPECT_TRUE(result.microdata_items[0].issues.empty());
}

TEST_F(StructuredDataAnalyzerTest, NestedMicrodataItemsFormATree) {
    StructuredDataAnalyzer analyzer;
    // Three typed items inside one another, plus an untyped itemscope whose property must not
    // drift up into the Organization.
    analyze(analyzer, R"(<div itemscope itemtype="https://schema.org/Organization"><span itemprop="name">Org</span>
        <div itemprop="member" itemscope itemtype="https://schema.org/Person"><span itemprop="name">Ann</span>
          <div itemprop="address" itemscope itemtype="https://schema.org/PostalAddress">
            <span itemprop="streetAddress">Main St</span>
          </div>
        </div>
        <div itemscope><span itemprop="orphan">o</span></div>
      </div>)");
    const auto items = analyzer.get_analysis_result().microdata_items;
    // The list is flat and in document order: Organization, Person, PostalAddress. The untyped
    // itemscope gets no entry here.
    ASSERT_EQ(items.size(), 3u);

    const auto& organization = items[0];
    EXPECT_EQ(organization.properties.at("name"), "Org");
    // A property belongs to the nearest itemscope around it, so neither the address two levels
    // down nor the untyped block adds to the Organization.
    EXPECT_EQ(organization.properties.count("streetAddress"), 0u);
    EXPECT_EQ(organization.properties.count("orphan"), 0u);
    // An element with both itemprop and itemscope counts twice: as a property of the outer item
    // and as a nested item.
    EXPECT_TRUE(organization.properties.count("member"));
    ASSERT_EQ(organization.nested_items.size(), 1u);  // the Person only, not the address too
    const auto& member = organization.nested_items[0];
    EXPECT_EQ(member.properties.at("name"), "Ann");
    ASSERT_EQ(member.nested_items.size(), 1u);
    EXPECT_EQ(member.nested_items[0].properties,
              (std::map<std::string, std::string>{{"streetAddress", "Main St"}}));

    // The Person appears again as an entry of its own with its address below it, so the tree and
    // the flat list overlap on purpose.
    EXPECT_EQ(items[1].properties.at("name"), "Ann");
    ASSERT_EQ(items[1].nested_items.size(), 1u);
    EXPECT_EQ(items[2].properties.at("streetAddress"), "Main St");
    EXPECT_TRUE(items[2].nested_items.empty());
}

TEST_F(StructuredDataAnalyzerTest, RdfaResourcesKeepTheirOwnProperties) {
    StructuredDataAnalyzer analyzer;
    // Covers a content attribute beside shown text, a text split by an inner element, and a
    // property that is itself a typed resource.
    const auto found = analyze(analyzer, R"(<div typeof="https://schema.org/Event">
        <span property="name" content="Concert">Shown text</span>
        <span property="startDate">May <i>1</i></span>
        <div property="location" typeof="https://schema.org/Place"><span property="name">Hall</span></div>
      </div>)");
    // Both resources have their required properties, and RDFa reports nothing about recommended
    // ones.
    EXPECT_TRUE(found.empty());
    const auto items = analyzer.get_analysis_result().rdfa_items;
    // As with microdata, the nested Place is listed separately. It also gives the Event a
    // "location" whose value is the text inside it, "Hall".
    ASSERT_EQ(items.size(), 2u);
    // The content attribute wins over the text; the nested Place's name stays with the Place.
    EXPECT_EQ(items[0].properties, (std::map<std::string, std::string>{
                                       {"name", "Concert"}, {"startDate", "May 1"}, {"location", "Hall"}}));
    EXPECT_EQ(items[1].properties, (std::map<std::string, std::string>{{"name", "Hall"}}));
}

TEST_F(StructuredDataAnalyzerTest, ResultJsonKeepsTheRecordLayout) {
    StructuredDataAnalyzer analyzer;
    // Leaves the deprecated-property check as the only one that can put an issue on the JSON-LD
    // item.
    analyzer.check_json_ld_properties = false;
    // The members are given out of order, "z" before "a" and "y" before "b", and come out sorted
    // by name. The number -0 is written as -0.0.
    analyze(analyzer, json_ld(R"({"@type":"Thing","z":[1,2.5,-0],"a":{"y":null,"b":"é"},"map":true})") +
                          R"(<div itemscope itemtype="https://schema.org/Thing"><span itemprop="p">v</span>)"
                          R"(<div itemprop="n" itemscope><span itemprop="q">w</span></div></div>)"
                          R"(<p typeof="Thing"><span property="r">x</span></p>)");
    // Only the JSON-LD records carry a "schema_type". The untyped itemscope appears under
    // "nested_items" although it has no top-level entry, and the RDFa element with the short type
    // "Thing" is recorded too.
    const std::string expected = R"({
  "json_ld_items": [
    {
      "schema_type": "Thing",
      "properties": {
        "a": {
          "b": "é",
          "y": null
        },
        "map": true,
        "z": [
          1,
          2.5,
          -0.0
        ]
      },
      "issues": [
        {
          "message": "Usage of deprecated Schema.org property: map",
          "key": "structured_data.deprecated_property_usage",
          "link": )" + link_text("structured_data.deprecated_property_usage") + R"(,
          "severity": "high"
        }
      ]
    }
  ],
  "microdata_items": [
    {
      "properties": {
        "n": "w",
        "p": "v"
      },
      "nested_items": [
        {
          "properties": {
            "q": "w"
          },
          "nested_items": [],
          "issues": []
        }
      ],
      "issues": []
    }
  ],
  "rdfa_items": [
    {
      "properties": {
        "r": "x"
      },
      "issues": []
    }
  ]
})";
    // Compares the whole text, so indentation, member order and empty arrays are all part of what
    // is fixed here.
    EXPECT_EQ(json::dump(to_ordered_json(analyzer.get_analysis_result()), json::Style::Pretty), expected);
}

TEST_F(StructuredDataAnalyzerTest, HostileInputStaysBounded) {
    // Chains of items nested hundreds deep (the tree's depth bound allows both chains, one inside
    // the other): only the outer levels are read, and each item lists the items below it only that
    // far.
    std::string microdata;
    std::string rdfa;
    // The elements are never closed, so each lies inside the one before and both strings become
    // chains 250 levels deep.
    for (int i = 0; i < 250; ++i) {
        microdata += R"(<div itemprop="p" itemscope itemtype="https://schema.org/Person">t)";
        rdfa += R"(<div property="p" typeof="https://schema.org/Person">t)";
    }
    StructuredDataAnalyzer analyzer;
    // The RDFa chain starts inside the innermost microdata element, so its nesting limit must
    // count its own items and not the depth of the page.
    const auto found = analyze(analyzer, microdata + "<section>" + rdfa);
    // The outermost item is level 0, so levels 0 to MAX_ITEM_NESTING are read, one more than the
    // constant.
    const auto levels = static_cast<std::size_t>(analyzers::MAX_ITEM_NESTING) + 1;
    // Every item read lacks a name and gives one finding, so the number of findings equals the
    // levels read in both chains.
    EXPECT_EQ(found.size(), 2 * levels);
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [](const Finding& f) { return f == required("name", "Person"); }));
    const auto result = analyzer.get_analysis_result();
    ASSERT_EQ(result.microdata_items.size(), levels);
    int depth = 0;
    // Follows the single child at each step from the outermost item and counts the steps, which
    // measures how deep the tree below it goes.
    for (const MicrodataItem* item = &result.microdata_items[0]; !item->nested_items.empty();
         item = &item->nested_items[0])
        ++depth;
    EXPECT_EQ(depth, analyzers::MAX_ITEM_NESTING);
    // The deepest item read has further items inside it on the page, but they lie past the limit
    // and are not listed.
    EXPECT_TRUE(result.microdata_items.back().nested_items.empty());
    EXPECT_EQ(result.rdfa_items.size(), levels);

    // Properties nested in properties: read only as deep as items are.
    std::string properties = R"(<div itemscope itemtype="x">)";
    // Each span opens inside the one before. The names p0, p1 and so on differ, so no entry
    // replaces another and the size of the map tells how many levels were read.
    for (int i = 0; i < 5000; ++i) properties += "<span itemprop=\"p" + std::to_string(i) + "\">t";
    StructuredDataAnalyzer property_analyzer;
    analyze(property_analyzer, properties);
    const auto property_items = property_analyzer.get_analysis_result().microdata_items;
    ASSERT_EQ(property_items.size(), 1u);
    // The properties start one level below the item, so exactly MAX_ITEM_NESTING of them are
    // reached, without the extra one that items have.
    EXPECT_EQ(property_items[0].properties.size(), static_cast<std::size_t>(analyzers::MAX_ITEM_NESTING));

    // 100,000 items side by side, and a megabyte attribute value.
    std::string wide;
    // The types here lie outside schema.org, so the items are recorded without findings and the
    // test is about number and size alone.
    for (int i = 0; i < 100000; ++i) wide += R"(<span itemscope itemtype="x"><b itemprop="a">1</b></span>)";
    wide += R"(<div itemscope itemtype="y"><meta itemprop="big" content=")" + std::string(1 << 20, 'v') + "\"></div>";
    StructuredDataAnalyzer wide_analyzer;
    EXPECT_TRUE(analyze(wide_analyzer, wide).empty());
    const auto wide_items = wide_analyzer.get_analysis_result().microdata_items;
    // The 100,000 small items and the large one behind them: width is not limited, only depth.
    ASSERT_EQ(wide_items.size(), 100001u);
    // The value keeps all of its 1,048,576 characters; nothing is cut off.
    EXPECT_EQ(wide_items.back().properties.at("big").size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace sitelens::analyzers::structured_data
