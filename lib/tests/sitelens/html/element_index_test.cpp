/*
 * Parses small HTML snippets and fixture pages, then checks the answers of the ElementIndex that
 * each Document hands out through index(). Lists coming from the index are mostly flattened by
 * ids() into one string, so a single comparison covers membership, order and duplicates. Expected
 * values are either written out by hand or recomputed the slow way, from selectors, attributes and
 * text nodes. The later tests turn to the index's lifetime: sharing between threads, moves of the
 * document, and reuse after an earlier document is gone, where the order of destroying and parsing
 * is part of the test.
 */
#include "sitelens/html/element_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "sitelens/html/document.h"

namespace sitelens::html {
namespace {

// Binary mode keeps line endings as they are on disk. The open check doesn't stop the test: with a
// missing file it records a failure naming the fixture, and the caller goes on with an empty
// string.
std::string read_index_fixture(const std::string& name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/html/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The text of an element gathered from its text nodes, without the index.
std::string joined_text_nodes(const Element& element) {
    std::string out;
    for (const auto piece : element.text_nodes()) out += piece;
    return out;
}

// Gives the ids in list order, separated by single spaces, and an empty string for an empty list.
// An element without an id shows up as its tag name, which is how implied elements such as html
// and head appear in expected values.
std::string ids(const ElementList& list) {
    std::string out;
    for (const Element element : list) {
        if (!out.empty()) out += ' ';
        out += element.attr("id").value_or(element.local_name());
    }
    return out;
}

// The markup mixes letter case, a repeated attribute, foreign elements inside svg and a template,
// whose contents are expected in the lists too: p4 follows p3.
TEST(HtmlElementIndex, ListsElementsByTagAndAttributeInDocumentOrder) {
    const auto document = Document::parse(R"html(<title id=t>T</title>
        <p id=p1 Class=a><a id=a1 href="/x" HREF="/y">x</a></p><P id=p2 class=""></P>
        <svg id=s><foreignObject id=f><p id=p3 data-x></p></foreignObject><a id=a2 xlink:href="#z"></a></svg>
        <template id=tp><p id=p4 onclick="go()"></p></template><custom-tag id=c></custom-tag>)html");
    const ElementIndex& index = document.index();
    struct Case {
        std::string_view name;
        std::string by_tag;
        std::string with_attribute;
    };
    // Each name is asked both as a tag and as an attribute, so an empty column is a check as well:
    // "p" must find no attribute, and "href" no tag. Tag and attribute lookups ignore case, and
    // the empty name finds nothing.
    const Case cases[] = {
        {"p", "p1 p2 p3 p4", ""},
        {"P", "p1 p2 p3 p4", ""},
        {"foreignobject", "f", ""},
        {"custom-tag", "c", ""},
        {"href", "", "a1"},  // written twice, listed once
        {"class", "", "p1 p2"},
        {"xlink:href", "", "a2"},
        {"data-x", "", "p3"},
        {"ONCLICK", "", "p4"},
        {"id", "", "t p1 a1 p2 s f p3 a2 tp p4 c"},
        {"nothing", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(index.by_tag(c.name)), c.by_tag) << c.name;
        EXPECT_EQ(ids(index.with_attribute(c.name)), c.with_attribute) << c.name;
    }
    // The html element is not in the markup; the parser supplies it, and having no id it prints as
    // its tag name.
    EXPECT_EQ(ids(index.by_tag("html")), "html");
    EXPECT_EQ(index.elements().size(), document.select(Selector::must_parse("*")).size());
}

// Ids and class names are taken as written, as selectors compare them.
TEST(HtmlElementIndex, ListsElementsByIdAndClassName) {
    // Class names here are split by spaces, a newline and a tab. Two elements repeat an attribute
    // in another case, and the first one written wins: "other" is no class of the second inner p,
    // and the last p has the id main, not x.
    const auto document = Document::parse(R"(<div id=main class="box  wide
        box"><p id="Main" class="Box"></p><p class=" wide	x" CLASS="other"></p><p id="a b"></p><p ID=main id=x></p></div>)");
    const ElementIndex& index = document.index();
    std::string out;
    for (const std::string_view name : {"box", "Box", "wide", "x", "other", ""}) {
        out += std::string(name) + ":" + ids(index.with_class(name)) + ";";
    }
    EXPECT_EQ(out, "box:main;Box:Main;wide:main p;x:p;other:;:;");
    // A duplicate id lists both holders, the div and the last p, rather than the first alone.
    EXPECT_EQ(ids(index.with_id("main")), "main main");
    EXPECT_EQ(ids(index.with_id("Main")), "Main");
    EXPECT_EQ(ids(index.with_id("a b")), "a b");
    EXPECT_EQ(ids(index.with_id("x")), "");
}

// Many names of the same length and ends, in both cases, each listed with exactly its elements.
TEST(HtmlElementIndex, CrowdedNamesKeepTheirOwnLists) {
    std::string html;
    // Class numbers repeat every 97 elements and attribute numbers every 89, so each name has
    // several holders far apart. For example, data-0y belongs to e0, e89, e178, e267 and e356,
    // written alternately as DATA- and data-, and all five must land in one list because attribute
    // names ignore case. Classes k0x and K0x must stay separate.
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i % 97);
        html += "<b id=e" + std::to_string(i) + " class=\"k" + n + "x K" + n + "x\" " + (i % 2 ? "data-" : "DATA-") +
                std::to_string(i % 89) + "y=1></b>";
    }
    const auto document = Document::parse(html);
    const ElementIndex& index = document.index();
    const auto all = index.elements().to_vector();
    for (int n = 0; n < 97; ++n) {
        for (const std::string name : {"k" + std::to_string(n) + "x", "K" + std::to_string(n) + "x"}) {
            std::string expected;
            for (const Element element : all) {
                const auto classes = element.attr("class");
                // Padding both sides with spaces makes the search match whole class names only.
                // Elements without a class, such as html and body, are skipped here, before their
                // absent id would be dereferenced below.
                if (!classes || (" " + std::string(*classes) + " ").find(" " + name + " ") == std::string::npos) continue;
                expected += (expected.empty() ? "" : " ") + std::string(*element.attr("id"));
            }
            EXPECT_EQ(ids(index.with_class(name)), expected) << name;
        }
    }
    for (int n = 0; n < 89; ++n) {
        const std::string name = "data-" + std::to_string(n) + "y";
        std::string expected;
        for (const Element element : all) {
            if (element.has_attr(name)) expected += (expected.empty() ? "" : " ") + std::string(*element.attr("id"));
        }
        EXPECT_EQ(ids(index.with_attribute(name)), expected) << name;
    }
}

// Every element of a real page and of the malformed fixtures: its text, its place and the extent
// of its inside agree with what the tree gives.
TEST(HtmlElementIndex, AgreesWithTheTreeOnEveryElement) {
    for (const char* fixture : {"python_docs_csv.html", "unclosed_tags.html", "table_foster_parenting.html",
                                "template_contents.html", "script_with_markup.html", "noscript.html"}) {
        const auto document = Document::parse(read_index_fixture(fixture));
        const ElementIndex& index = document.index();
        const auto all = document.select(Selector::must_parse("*"));
        // Fatal on a mismatch, because the loop below uses the same position in both lists.
        ASSERT_EQ(index.elements().size(), all.size()) << fixture;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Element element = all[i];
            ASSERT_EQ(index.elements()[i], element) << fixture;
            EXPECT_EQ(index.position(element), i);
            EXPECT_EQ(index.text_of(element), joined_text_nodes(element)) << fixture << " " << element.local_name();
            EXPECT_EQ(element.text(), index.text_of(element));
            // end_of is the position just past the last descendant, so subtracting the element's
            // own position and one more leaves the number of descendants. An element at 3 whose
            // end is 5 has one; an element with none ends at its own position plus one.
            EXPECT_EQ(index.end_of(element) - i - 1, element.select(Selector::must_parse("*")).size()) << fixture;
        }
        EXPECT_EQ(index.text(), joined_text_nodes(document.root())) << fixture;
    }
}

TEST(HtmlElementIndex, InsideKeepsTheRunWithinAnElement) {
    const auto document = Document::parse(
        "<p id=p1><a id=a1></a><b><a id=a2></a></b></p><p id=p2></p>"
        "<div id=d><a id=a3></a><p id=p3><a id=a4></a></p></div>");
    const ElementIndex& index = document.index();
    // Dereferences both results unchecked, so it may only be called with an id that exists in the
    // markup above.
    const auto element = [&](std::string_view id) {
        return *document.select_first(*Selector::parse("#" + std::string(id)));
    };
    EXPECT_EQ(ids(index.inside(index.by_tag("a"), element("p1"))), "a1 a2");
    EXPECT_EQ(ids(index.inside(index.by_tag("a"), element("p2"))), "");
    EXPECT_EQ(ids(index.inside(index.by_tag("a"), element("d"))), "a3 a4");
    EXPECT_EQ(ids(index.inside(index.by_tag("p"), element("d"))), "p3");
    // The run excludes the element itself: p3 is in elements(), yet only a4 comes back. is_inside
    // below is strict in the same way, so d is not inside d.
    EXPECT_EQ(ids(index.inside(index.elements(), element("p3"))), "a4");
    EXPECT_TRUE(index.is_inside(element("a4"), element("d")));
    EXPECT_FALSE(index.is_inside(element("d"), element("d")));
    EXPECT_FALSE(index.is_inside(element("a3"), element("p3")));
}

TEST(HtmlElementIndex, MatchingSetsHoldTheSelectionOfTheirDocumentOnly) {
    const auto document = Document::parse("<nav><a id=a1></a></nav><main><a id=a2></a><p><a id=a3></a></p></main>");
    const auto other = Document::parse("<nav><a id=a1></a></nav>");
    // a1 matches the first alternative and a2 the second; a3 is left out since its parent is p,
    // not main.
    const ElementSet set = document.index().matching(Selector::must_parse("nav a, main > a"));
    EXPECT_EQ(set.size(), 2u);
    std::string in;
    for (const Element element : document.index().elements()) {
        if (set.contains(element)) in += std::string(element.attr("id").value_or("")) + " ";
    }
    EXPECT_EQ(in, "a1 a2 ");
    // This link has the same id and the same position, 4, as a1 in the first document, so a set
    // that compared positions alone would wrongly accept it.
    EXPECT_FALSE(set.contains(*other.select_first(Selector::must_parse("a"))));
    EXPECT_FALSE(ElementSet().contains(*document.select_first(Selector::must_parse("a"))));
}

// Readers on several threads get the one index the first of them built.
TEST(HtmlElementIndex, IsBuiltOnceForAllReaders) {
    const auto document = Document::parse(read_index_fixture("python_docs_csv.html"));
    // Both vectors get their full size before any thread starts, so each reader writes to its own
    // slot and nothing is reallocated meanwhile. index() is not called beforehand, which leaves
    // the first build to the competing readers.
    std::vector<const ElementIndex*> seen(8, nullptr);
    std::vector<std::size_t> links(8, 0);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        readers.emplace_back([&, i] {
            seen[i] = &document.index();
            links[i] = document.select(Selector::must_parse("a[href]")).size();
        });
    }
    // All readers must be joined before the slots are compared.
    for (auto& reader : readers) reader.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen.front());
        EXPECT_EQ(links[i], links.front());
    }
    // Keeps the equality checks from passing on selections that are all empty.
    EXPECT_GT(links.front(), 100u);
}

// A document moved to another handle keeps its index; a later document on a recycled tree gets
// a fresh one.
TEST(HtmlElementIndex, FollowsItsDocument) {
    auto first = Document::parse("<p id=x>one</p>");
    EXPECT_EQ(ids(first.index().by_tag("p")), "x");
    Document moved = std::move(first);
    EXPECT_EQ(ids(moved.index().by_tag("p")), "x");
    EXPECT_TRUE(Selector::must_parse("body > p").matches(*moved.select_first(Selector::must_parse("p"))));
    // Assigning over a document whose index is already built must not leave the old lists behind.
    // The first p now sits in a div, so "body > p", which matched before, has to fail at the end.
    moved = Document::parse("<div><p id=y>two</p><p id=z></p></div>");
    EXPECT_EQ(ids(moved.index().by_tag("p")), "y z");
    EXPECT_EQ(moved.index().text(), "two");
    EXPECT_FALSE(Selector::must_parse("body > p").matches(*moved.select_first(Selector::must_parse("p"))));
}

// A tree reused for a later document keeps its index's memory: lists and names of the earlier
// document must not leak into the later one's answers.
TEST(HtmlElementIndex, RebuiltIndexAnswersOnlyForItsOwnDocument) {
    {
        const auto earlier = Document::parse(
            "<div id=a class='x y'><span id=b class=y data-one=1>t</span><em id=c data-two=2 class=z></em>"
            "<b class=v></b><i class=q></i></div>");
        (void)earlier.index();
    }
    // Parsed on this thread right after the earlier one was released: on its tree, with its index.
    const auto later = Document::parse("<p id=d class='z x'><em id=e class=w data-two=3>u</em></p><span id=f class=y></span>");
    const ElementIndex& index = later.index();
    // Covers names found only in the earlier document, which must give nothing, names found in
    // both, which must give only the new holder (data-two was on c and is now on e), and names
    // that are new, such as w.
    const std::vector<std::pair<std::string, std::string>> answers{
        {ids(index.elements()), "html head body d e f"},
        {ids(index.by_tag("div")), ""},
        {ids(index.by_tag("span")), "f"},
        {ids(index.by_tag("em")), "e"},
        {ids(index.by_tag("p")), "d"},
        {ids(index.by_tag("b")), ""},
        {ids(index.with_attribute("data-one")), ""},
        {ids(index.with_attribute("data-two")), "e"},
        {ids(index.with_attribute("class")), "d e f"},
        {ids(index.with_id("a")), ""},
        {ids(index.with_id("b")), ""},
        {ids(index.with_id("e")), "e"},
        {ids(index.with_class("x")), "d"},
        {ids(index.with_class("y")), "f"},
        {ids(index.with_class("z")), "d"},
        {ids(index.with_class("w")), "e"},
        {ids(index.with_class("v")), ""},
        {ids(index.with_class("q")), ""},
        {std::string(index.text()), "u"},
    };
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].first, answers[i].second) << i;
    // Positions run html 0, head 1, body 2, d 3, e 4, f 5, so the inside of d ends at 5.
    EXPECT_EQ(index.end_of(*later.select_first(Selector::must_parse("p"))), 5u);
}

}  // namespace
}  // namespace sitelens::html
