/*
 * Pins what an Element handle reports about a parsed page: attributes, names and namespaces, text,
 * neighbours, traversal and selection below it. Each test parses a short literal page, reaches an
 * element through first or a select call, and compares the answers with values written out by
 * hand. The Document stays in a local for as long as its handles are used. An ASSERT on a size
 * guards the indexing that follows it, while EXPECT lets the remaining checks run.
 */
#include "sitelens/html/element.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "sitelens/html/document.h"

namespace sitelens::html {
namespace {

// Precondition: the selector matches something in the document. EXPECT_TRUE names a selector that
// found nothing but does not end the test, and the dereference needs a value.
Element first(const Document& document, std::string_view selector) {
    auto element = document.select_first(Selector::must_parse(selector));
    EXPECT_TRUE(element) << selector;
    return *element;
}

TEST(HtmlElement, AttributeLookupIgnoresNameCaseAndKeepsValueAsWritten) {
    // One attribute for each way of writing a value: double quotes, empty quotes, single quotes
    // around a character reference, and a bare name.
    const auto document = Document::parse(R"(<img SRC="Photo.JPG" alt="" Data-X='a&amp;b' loading>)");
    const Element img = first(document, "img");
    EXPECT_EQ(img.attr("src"), "Photo.JPG");
    EXPECT_EQ(img.attr("SRC"), "Photo.JPG");
    EXPECT_EQ(img.attr("alt"), "");
    // A bare name reads as an empty string, which callers can tell from the nullopt of an absent
    // name such as title below.
    EXPECT_EQ(img.attr("loading"), "");
    EXPECT_EQ(img.attr("data-x"), "a&b");
    EXPECT_EQ(img.attr("title"), std::nullopt);
    EXPECT_TRUE(img.has_attr("alt"));
    EXPECT_FALSE(img.has_attr("width"));
}

TEST(HtmlElement, AttributesInSourceOrderFirstOfARepeatedNameWins) {
    const auto document = Document::parse(R"(<div b="1" a="2" B="3" c a="4">)");
    const Element div = first(document, "div");
    const auto attributes = div.attributes();
    // Five attributes are written and three remain: B="3" folds to the name b and a="4" repeats a,
    // so both are dropped and the first values, 1 and 2, stay.
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0].name, "b");
    EXPECT_EQ(attributes[0].value, "1");
    EXPECT_EQ(attributes[1].name, "a");
    EXPECT_EQ(attributes[1].value, "2");
    EXPECT_EQ(attributes[2].name, "c");
    EXPECT_EQ(attributes[2].value, "");
    EXPECT_EQ(div.attr("a"), "2");
    EXPECT_EQ(div.attr("b"), "1");
}

// A stray "/" inside a tag is skipped by HTML5; the parser leaves a nameless attribute for it.
TEST(HtmlElement, StraySlashInATagAddsNoAttribute) {
    const auto document = Document::parse(R"(<p a / b>x</p>)");
    const Element p = first(document, "p");
    ASSERT_EQ(p.attributes().size(), 2u);
    EXPECT_EQ(p.attributes()[1].name, "b");
    // Looking up the empty name must not reach the nameless attribute that the slash leaves
    // behind, and the serialised tag below must not show it either.
    EXPECT_EQ(p.attr(""), std::nullopt);
    EXPECT_EQ(p.outer_html(), R"(<p a="" b="">x</p>)");
}

TEST(HtmlElement, ManyRepeatedAttributesStayUnique) {
    std::string html = "<p";
    // The names cycle through a0 to a39, in upper case from i = 50, so i = 50 writes A10=50, a
    // repeat of a10=10. The first 40 rounds supply every distinct name, which is why a39 keeps the
    // value 39 and not the 79 of A39.
    for (int i = 0; i < 100; ++i) html += (i < 50 ? " a" : " A") + std::to_string(i % 40) + "=" + std::to_string(i);
    html += ">";
    const auto document = Document::parse(html);
    const auto attributes = first(document, "p").attributes();
    ASSERT_EQ(attributes.size(), 40u);
    EXPECT_EQ(attributes[39].name, "a39");
    EXPECT_EQ(attributes[39].value, "39");
}

TEST(HtmlElement, BodyTagMergesOnlyNewAttributes) {
    // HTML5 does not open a second body for a later <body> tag; it adds to the existing one those
    // attributes it lacks. So class keeps "a" and only id is taken over.
    const auto document = Document::parse(R"(<body class="a"><p>x</p><body class="b" id="late">)");
    const Element body = first(document, "body");
    EXPECT_EQ(body.attr("class"), "a");
    EXPECT_EQ(body.attr("id"), "late");
    EXPECT_EQ(body.attributes().size(), 2u);
}

TEST(HtmlElement, LocalNamesAreLowerCaseForHtmlAndAdjustedForSvg) {
    const auto document = Document::parse(
        "<DIV><My-Widget></My-Widget><svg viewBox='0 0 1 1'><foreignObject><clipPath></clipPath></foreignObject>"
        "<clipPath></clipPath></svg><math><mi>x</mi></math></DIV>");
    EXPECT_EQ(first(document, "div").local_name(), "div");
    EXPECT_EQ(first(document, "my-widget").local_name(), "my-widget");
    // A type selector folds case, so the lower-case text finds both the HTML clippath and the SVG
    // clipPath. Document order puts the one inside <foreignObject> first.
    const auto clip_paths = document.select(Selector::must_parse("clippath"));
    ASSERT_EQ(clip_paths.size(), 2u);
    EXPECT_EQ(clip_paths[0].local_name(), "clippath");  // HTML inside <foreignObject>
    EXPECT_EQ(clip_paths[0].element_namespace(), Namespace::Html);
    EXPECT_EQ(clip_paths[1].local_name(), "clipPath");
    EXPECT_EQ(clip_paths[1].element_namespace(), Namespace::Svg);
    EXPECT_EQ(first(document, "foreignobject").local_name(), "foreignObject");
    EXPECT_EQ(first(document, "svg").attr("viewBox"), "0 0 1 1");
    // All three spellings are the same name once case is folded, so only the first value, a,
    // survives, written back under the adjusted name viewBox.
    const auto repeated = Document::parse("<svg><rect viewBox=a VIEWBOX=b viewbox=c></svg>");
    EXPECT_EQ(first(repeated, "rect").outer_html(), R"(<rect viewBox="a"></rect>)");
    EXPECT_EQ(first(document, "mi").element_namespace(), Namespace::MathMl);
    // The camel-case adjustment belongs to SVG only; the same tag inside <math> stays lower case.
    // The child is selected by position, so the lookup does not depend on its name.
    const auto math = Document::parse("<math><foreignObject></foreignObject></math>");
    EXPECT_EQ(first(math, "math > *").local_name(), "foreignobject");
}

TEST(HtmlElement, ForeignAttributesKeepTheirPrefix) {
    const auto document = Document::parse(R"(<svg xmlns:xlink="x"><a xlink:href="#t" xml:lang="en"></a></svg>)");
    const Element link = first(document, "svg a");
    EXPECT_EQ(link.attr("xlink:href"), "#t");
    // The prefix is part of the name: a plain href does not find xlink:href.
    EXPECT_EQ(link.attr("href"), std::nullopt);
    EXPECT_EQ(link.outer_html(), R"(<a xlink:href="#t" xml:lang="en"></a>)");
    EXPECT_EQ(first(document, "svg").attributes()[0].name, "xmlns:xlink");
}

TEST(HtmlElement, TextJoinsDescendantTextNodesInDocumentOrder) {
    const auto document = Document::parse(
        "<h1>Hello<br>World <em>again</em><!-- not text -->&nbsp;!</h1><div><script>var a;</script>"
        "<style>p{}</style></div>");
    const Element heading = first(document, "h1");
    // <br> adds no separator, hence "HelloWorld", and the comment adds nothing. The no-break space
    // arrives decoded, as the two UTF-8 bytes C2 A0.
    EXPECT_EQ(heading.text(), "HelloWorld again\xC2\xA0!");
    const auto nodes = heading.text_nodes();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0], "Hello");
    EXPECT_EQ(nodes[1], "World ");
    EXPECT_EQ(nodes[2], "again");
    EXPECT_EQ(nodes[3], "\xC2\xA0!");
    // Script and style text is text too.
    EXPECT_EQ(first(document, "div").text(), "var a;p{}");
    EXPECT_EQ(first(document, "br").text(), "");
}

TEST(HtmlElement, NavigationAndChildren) {
    const auto document = Document::parse("<ul><li>a</li>text<!--c--><li>b</li></ul>");
    const Element list = first(document, "ul");
    const auto children = list.children();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].kind(), NodeKind::Element);
    EXPECT_EQ(children[1].kind(), NodeKind::Text);
    EXPECT_EQ(children[1].data(), "text");
    EXPECT_EQ(children[2].kind(), NodeKind::Comment);
    EXPECT_EQ(children[3].as_element()->text(), "b");
    // Of the four children only the two <li> are elements; the text and the comment are left out
    // here, though children() counts them.
    EXPECT_EQ(list.child_elements().size(), 2u);
    EXPECT_TRUE(list.first_child() == children[0]);
    EXPECT_TRUE(list.last_child() == children[3]);
    EXPECT_TRUE(children[1].previous_sibling() == children[0]);
    EXPECT_FALSE(children[3].next_sibling());
    EXPECT_EQ(children[0].as_element()->parent_element()->local_name(), "ul");
    EXPECT_FALSE(children[1].as_element());
    // A default-constructed Node refers to nothing, and asking for its parent gives an empty
    // result.
    EXPECT_FALSE(Node().parent());
    // Handles on the same node are equal and hash alike, however they were reached.
    std::unordered_set<Element> seen{*children[0].as_element(), *children[3].as_element()};
    // Inserts handles to the two items already in the set. The size stays 2 only if both equality
    // and the hash depend on the node and not on the path to it.
    for (const auto& item : document.select(Selector::must_parse("li"))) seen.insert(item);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(HtmlElement, WalkSkipsRefusedSubtreesAndLeavesEveryEnteredNode) {
    const auto document = Document::parse("<div><p>a<b>b</b></p><nav>skip</nav><p>c</p></div>");
    std::string trace;
    walk_descendants(
        first(document, "div"),
        [&](const Node& node) {
            if (node.is_text()) trace += node.data();
            const auto element = node.as_element();
            // Returning false keeps the walk out of <nav>: its text "skip" is not visited and the
            // second callback is not called for it, so no "</nav>" appears in the trace.
            if (element && element->local_name() == "nav") return false;
            if (element) trace += "<" + std::string(element->local_name()) + ">";
            return true;
        },
        [&](const Node& node) {
            // Text nodes are left as well as elements; as_element filters them out. The trace has
            // no <div> either, because the walk starts below the element it is given.
            if (const auto element = node.as_element()) trace += "</" + std::string(element->local_name()) + ">";
        });
    EXPECT_EQ(trace, "<p>a<b>b</b></p><p>c</p>");
}

TEST(HtmlElement, SelectSearchesDescendantsWithTheWholeDocumentAsContext) {
    const auto document = Document::parse(
        "<div id=outer><section><p id=one></p><div><p id=two></p></div></section></div><p id=three></p>");
    const Element section = first(document, "section");
    // "div p" counts the <div> outside the section as the ancestor.
    std::vector<std::string> ids;
    for (const auto& p : section.select(Selector::must_parse("div p"))) ids.emplace_back(*p.attr("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "two"}));
    // The element itself is not among the results.
    EXPECT_TRUE(section.select(Selector::must_parse("section")).empty());
    // The section itself may stand as an ancestor in the selector even though it can't be a
    // result. Only "two" fits, since "one" is a direct child of the section.
    EXPECT_EQ(section.select(Selector::must_parse("section > div > p")).size(), 1u);
    EXPECT_EQ(section.select_first(Selector::must_parse("p"))->attr("id"), "one");
    // The third paragraph exists in the document but lies outside the section, so it is not a
    // candidate.
    EXPECT_FALSE(section.select_first(Selector::must_parse("#three")));
}

}  // namespace
}  // namespace sitelens::html
