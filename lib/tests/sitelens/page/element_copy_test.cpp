// Copies of an element's markup or text in a page's analysis: nested elements each hold all those
// inside them, so the copy of an outer one is cut at the bound, at a character boundary, and an
// element whose copy is shorter is copied whole.
#include "sitelens/page/element_copy.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/page/output/page_output.h"
#include "sitelens/page/page.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::page {
namespace {

constexpr std::size_t MAX = element_copy::MAX_BYTES;

// `count` three-byte characters: 65,536 is no multiple of three, so a text of them is cut inside one.
std::string euros(int count) {
    // Each character takes three bytes, so euros(700) is 2,100 bytes. Forty nested elements with
    // that much text hold 84,000 bytes, above the bound, while the innermost stays far below it.
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xE2\x82\xAC";
    return text;
}

std::string repeated(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// Runs the full page analysis on the given HTML and takes its output. The certificate lookup is
// replaced before analyze runs by one that finds no certificate, so the result does not depend on
// a real one.
output::PageOutput analyse(const std::string& html) {
    auto config = std::make_shared<crawler::crawler_state::CrawlerConfig>();
    config->disable_external_links = true;
    auto page = Page::create("https://www.example.com/", "https://www.example.com/", true, true, "utf-8", config);
    EXPECT_TRUE(page);
    page->certificate_lookup = [](std::string_view) -> Result<std::optional<analyzers::security::CertificateInfo>> {
        return std::nullopt;
    };
    EXPECT_TRUE(page->analyze(html).has_value());
    return page->take_output();
}

// The form in which a field of the analysis copies its element. For TrimmedText the white space
// goes first and the cut comes after, so the bound applies to the trimmed text.
enum class Copied { Markup, Text, TrimmedText };

// What the element's copy would be without a bound, read from the parsed page.
std::string whole_copy(const html::Element& element, Copied copied) {
    // The text is only a view; the cases below return strings that own their bytes.
    const std::string_view text = html::ElementIndex::of(element).text_of(element);
    switch (copied) {
    case Copied::Markup:
        return element.outer_html();
    case Copied::Text:
        return std::string(text);
    case Copied::TrimmedText:
        return std::string(unicode::trim_white_space(text));
    }
    return {};
}

TEST(ElementCopy, NestedElementsAreCutAtTheBoundAndShorterOnesCopiedWhole) {
    struct Case {
        // Used only as the label in failure output, never to look up the field.
        const char* field;
        std::string html;
        const char* selector;  // the copied elements, outermost first
        // Must match the form the analysis uses for this field, because the expected copy is built
        // from it.
        Copied copied;
        // The copies in the analysis, in the order of the elements.
        std::function<std::vector<std::string>(const output::PageOutput&)> copies;
    };
    // The spans are left open, so each property contains all the later ones. The outermost holds
    // five times 21,000 bytes, 105,000 in all, and the innermost 21,000.
    const std::string microdata_props = [] {
        std::string html = "<div itemscope itemtype='https://schema.org/Thing'>";
        for (int i = 0; i < 5; ++i) html += "<span itemprop=p" + std::to_string(i) + ">" + euros(7000);
        return html;
    }();
    // Builds the reader for one list of structured data items. It takes the first item's
    // properties p0 to p4 by name, which is also their nesting order from the outside in. The
    // captured pointer refers to a string literal, so it stays valid after this call.
    const auto item_properties = [](const char* list) {
        return [list](const output::PageOutput& out) {
            std::vector<std::string> values;
            const auto& properties = (*out.structured_data_analysis)[list].at(0)["properties"];
            for (int i = 0; i < 5; ++i) values.push_back(properties["p" + std::to_string(i)].get<std::string>());
            return values;
        };
    };
    // Most tags are left open so that each repetition nests in the one before. Two need help from
    // the HTML parsing rules: a second "a" would close the first, which the svg around it
    // prevents, and a heading directly inside a heading closes the outer one, which the div in
    // between prevents.
    const Case cases[] = {
        {"accessibility violation element", repeated("<svg><a data-x='" + euros(700) + "'>", 40), "a", Copied::Markup,
         [](const output::PageOutput& out) {
             std::vector<std::string> elements;
             for (const auto& v : (*out.accessibility_analysis)["violations"]) {
                 // These anchors carry their bulk in an attribute and have no text, so each is
                 // reported as an empty link. Violations with other keys would upset the count
                 // compared with the selected elements.
                 if (v["key"] == "acc.empty_link") elements.push_back(v["element"].get<std::string>());
             }
             return elements;
         }},
        {"link anchor text", repeated("<svg><a href=/l>" + euros(700), 40), "a", Copied::Text,
         [](const output::PageOutput& out) {
             std::vector<std::string> texts;
             for (const auto& link : *out.link_analysis) texts.push_back(link.anchor_text);
             return texts;
         }},
        {"blockquote text", repeated("<blockquote>" + euros(700), 40), "blockquote", Copied::TrimmedText,
         [](const output::PageOutput& out) { return out.additional_info->at("blockquote"); }},
        {"pre text", repeated("<pre>" + euros(700), 40), "pre", Copied::TrimmedText,
         [](const output::PageOutput& out) { return out.additional_info->at("pre"); }},
        {"em text", repeated("<em>" + euros(700), 40), "em", Copied::TrimmedText,
         [](const output::PageOutput& out) { return out.additional_info->at("em"); }},
        {"heading text", repeated("<h2>" + euros(700) + "<div>", 40), "h2", Copied::TrimmedText,
         [](const output::PageOutput& out) { return out.headings->at("h2"); }},
        {"microdata property", microdata_props, "[itemprop]", Copied::Text, item_properties("microdata_items")},
        {"RDFa property", "<div typeof='https://schema.org/Thing'>" + [] {
             // The same nesting and sizes as the microdata case, written with RDFa attributes.
             std::string html;
             for (int i = 0; i < 5; ++i) html += "<span property=p" + std::to_string(i) + ">" + euros(7000);
             return html;
         }(),
         "[property]", Copied::Text, item_properties("rdfa_items")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto document = html::Document::parse(c.html);
        // The elements come from a separate parse of the same HTML, in document order, so the
        // first is the outermost and the last the innermost.
        const auto elements = document.select(html::Selector::must_parse(c.selector));
        const auto out = analyse(c.html);
        const auto copies = c.copies(out);
        // The first and last copies are matched with the first and last elements, which only makes
        // sense if both lists have the same length. The copies in between are counted but not
        // compared.
        ASSERT_EQ(copies.size(), elements.size());

        const std::string outer = whole_copy(elements.front(), c.copied);
        // Guards the test input: if the bound were raised above this size, nothing would be cut
        // and the comparison below would show nothing.
        ASSERT_GT(outer.size(), MAX);
        EXPECT_EQ(copies.front(), utf8::truncate(outer, MAX));
        EXPECT_LE(copies.front().size(), MAX);
        EXPECT_TRUE(utf8::is_valid(copies.front()));
        // Text of three-byte characters: one straddles the bound.
        if (c.copied != Copied::Markup) {
            // 65,536 is 3 times 21,845 plus 1, so 21,845 whole characters fit and fill 65,535
            // bytes. Markup is left out because its tags and attribute names shift where the
            // characters fall.
            EXPECT_EQ(copies.front().size(), MAX - 1);
        }

        // The innermost element is below the bound, so its copy must equal the whole text or
        // markup with nothing removed.
        const std::string inner = whole_copy(elements.back(), c.copied);
        ASSERT_LT(inner.size(), MAX);
        EXPECT_EQ(copies.back(), inner);
    }
}

}  // namespace
}  // namespace sitelens::page
