#include "sitelens/html/document.h"

#include <gtest/gtest.h>
#include <myhtml/myhtml.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sitelens/html/tokenizer_steps.h"

namespace sitelens::html {
namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/html/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each fixture shows one malformed shape; the tree the HTML5 rules build from it is pinned by
// its serialisation.
TEST(HtmlDocument, MalformedFixturesBuildTheHtml5Tree) {
    struct Case {
        const char* fixture;
        std::string tree;
    };
    const Case cases[] = {
        {"unclosed_tags.html",
         "<!DOCTYPE html><html><head><title>Unclosed</title>\n</head><body><div class=\"outer\"><span>one<div>two"
         "<b>bold <i>both</i></b><i> italic</i></div></span></div></body></html>"},
        {"p_auto_close.html",
         "<html><head></head><body><p>first</p><p>second</p><div>block</div>third<p></p></body></html>"},
        {"table_foster_parenting.html",
         "<html><head></head><body>stray text<p>stray paragraph</p><table><tbody><tr><td>cell</td></tr>"
         "<tr><td>second</td></tr></tbody></table></body></html>"},
        {"template_contents.html",
         "<html><head><template id=\"row\"><tr><td class=\"tpl\">inside</td></tr></template></head>"
         "<body><p>outside</p></body></html>"},
        {"implied_head_body.html",
         "<html><head><meta charset=\"utf-8\"><title>Implied</title><link rel=\"stylesheet\" href=\"a.css\">"
         "</head><body><p>body text</p></body></html>"},
        {"duplicate_attributes.html", "<html><head></head><body><a href=\"/first\" class=\"x\">link</a></body></html>"},
        {"script_with_markup.html",
         "<html><head></head><body><div id=\"before\"></div><script>var s = \"</div><p>not markup</p>\"; "
         "if (a < b && c > d) {}</script><div id=\"after\"></div></body></html>"},
        {"comments.html",
         "<!-- before html --><html><!-- in html --><head></head><body><p>text<!-- in p -->more</p>"
         "<!-- unterminated--></body></html>"},
        {"entities.html",
         "<html><head></head><body><p title=\"&quot;Q&quot; &amp; &lt;x&gt;\">&amp; &lt; &gt; &nbsp; \xC2\xA9 "
         "\xC2\xAC" "anentity; \xC2\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD &amp;</p></body></html>"},
        {"noscript.html",
         "<html><head><noscript><link rel=\"stylesheet\" href=\"no-js.css\"></noscript></head><body>"
         "<noscript><img src=\"pixel.gif\" alt=\"&amp;\"></noscript><p>after</p></body></html>"},
        {"bom.html", "<html><head><title>With BOM</title></head><body><p>text</p></body></html>"},
        {"unfinished_tag_at_end.html", "<html><head></head><body><p>text</p>\n</body></html>"},
        // NUL is dropped before parsing, not only from text as HTML5 says: the parser garbles it.
        {"nul_bytes.html", "<html><head></head><body><p title=\"ab\">xy</p><script>st</script></body></html>"},
    };
    for (const auto& c : cases) {
        const auto document = Document::parse(read_fixture(c.fixture));
        EXPECT_EQ(document.html_serialize(), c.tree) << c.fixture;
    }
}

TEST(HtmlDocument, ImpliedElementsAlwaysExist) {
    for (const std::string html : {"", "   ", "<!-- only a comment -->", "plain text", "\xEF\xBB\xBF"}) {
        const auto document = Document::parse(html);
        EXPECT_EQ(document.root().local_name(), "html") << html;
        EXPECT_EQ(document.select(Selector::must_parse("html, head, body")).size(), 3u) << html;
    }
}

TEST(HtmlDocument, ScriptAfterHeadGoesIntoHead) {
    const auto document = Document::parse("<head></head><script src=a.js></script><body><p>x");
    const auto script = document.select_first(Selector::must_parse("script"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->parent_element()->local_name(), "head");
}

TEST(HtmlDocument, NoscriptIsRawTextAsWithScriptingEnabled) {
    const auto document = Document::parse(read_fixture("noscript.html"));
    // The markup inside <noscript> builds no elements.
    EXPECT_TRUE(document.select(Selector::must_parse("img, link")).empty());
    const auto noscripts = document.select(Selector::must_parse("noscript"));
    ASSERT_EQ(noscripts.size(), 2u);
    // Raw text keeps its character references, in <head> as in <body>.
    EXPECT_EQ(noscripts[0].text(), "<link rel=\"stylesheet\" href=\"no-js.css\">");
    EXPECT_EQ(noscripts[1].text(), "<img src=\"pixel.gif\" alt=\"&amp;\">");
    const auto head_noscript = Document::parse("<head><noscript>a &amp; b\r\nc</noscript>");
    EXPECT_EQ(head_noscript.select_first(Selector::must_parse("noscript"))->text(), "a &amp; b\nc");
}

TEST(HtmlDocument, TemplateContentsAreChildrenOfTheTemplate) {
    const auto document = Document::parse(read_fixture("template_contents.html"));
    const auto cells = document.select(Selector::must_parse("template td.tpl"));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].text(), "inside");
    EXPECT_EQ(document.select_first(Selector::must_parse("template"))->inner_html(),
              "<tr><td class=\"tpl\">inside</td></tr>");
}

// Several NULs in one run of text made the parser lose and repeat bytes, even splitting characters.
TEST(HtmlDocument, NulCharactersNeverGarbleText) {
    using namespace std::string_literals;
    const std::string inputs[] = {"\0\0ab\0hijk"s, "\0\0\xC3\xA9\0h"s, "<p title=\"\0\0x\0y\">\0\0\xEF\xBF\xBD\0h"s,
                                  "\xFF\0a\r\n\0b"s};
    const std::string texts[] = {"abhijk", "\xC3\xA9h", "\xEF\xBF\xBDh", "\xEF\xBF\xBD" "a\nb"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto document = Document::parse(inputs[i]);
        EXPECT_EQ(document.select_first(Selector::must_parse("body"))->text(), texts[i]) << i;
    }
    EXPECT_EQ(Document::parse(inputs[2]).select_first(Selector::must_parse("p"))->attr("title"), "xy");
}

// HTML5 drops a tag that the end of the input interrupts; the parser would keep its name as text
// (corrupting memory on the way) or build the element. A '<' at the end is text; the parser would
// make an element of the text before it.
TEST(HtmlDocument, TagUnfinishedAtTheEndIsDropped) {
    struct Case {
        std::string html;
        std::string body;
    };
    const Case cases[] = {
        {"text<b", "text"},
        {"text</b", "text"},
        {"text<b c", "text"},
        {"text<b c=\"d", "text"},
        {"\n\n\xEF\xBF\xBD<t\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"a < b", "a &lt; b"},
        {"a <3", "a &lt;3"},
        {"a <b>c", "a <b>c</b>"},
        {"<title>x</title>y<", "y&lt;"},
        {"<p>y<<", "<p>y&lt;&lt;</p>"},
        {"a<<b", "a&lt;"},
        {"<", "&lt;"},
        // The parser builds no tree at all for this one.
        {"</dir x = \"<<!DOC", ""},
        {"</dir x='a", ""},
    };
    for (const auto& c : cases) {
        const auto document = Document::parse(c.html);
        EXPECT_EQ(document.select_first(Selector::must_parse("body"))->inner_html(), c.body) << c.html;
    }
}

// Line breaks are normalised before parsing, so the line break dropped after <pre> and
// <textarea> may be written as CR LF, and no CR reaches text or attributes.
TEST(HtmlDocument, LineBreaksAreNormalisedFirst) {
    const auto document = Document::parse("<pre>\r\nfirst\rsecond</pre><textarea>\r\nx</textarea><p title=\"a\r\nb\">c\r\n</p>");
    EXPECT_EQ(document.select_first(Selector::must_parse("pre"))->text(), "first\nsecond");
    EXPECT_EQ(document.select_first(Selector::must_parse("textarea"))->text(), "x");
    const auto p = document.select_first(Selector::must_parse("p"));
    EXPECT_EQ(p->attr("title"), "a\nb");
    EXPECT_EQ(p->text(), "c\n");
}

TEST(HtmlDocument, InvalidUtf8IsReplacedBeforeParsing) {
    const auto document = Document::parse("<p title=\"\xFF\">a\xC3z</p>");
    const auto p = document.select_first(Selector::must_parse("p"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->attr("title"), "\xEF\xBF\xBD");
    EXPECT_EQ(p->text(), "a\xEF\xBF\xBDz");
}

TEST(HtmlDocument, DocumentNodeHoldsDoctypeCommentsAndRoot) {
    const auto document = Document::parse("<!DOCTYPE html><!--c--><p>x");
    const auto children = document.node().children();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].kind(), NodeKind::Doctype);
    EXPECT_EQ(children[0].doctype_name(), "html");
    EXPECT_EQ(children[1].kind(), NodeKind::Comment);
    EXPECT_EQ(children[1].data(), "c");
    EXPECT_TRUE(children[2] == document.root());
    EXPECT_EQ(document.node().kind(), NodeKind::Document);
    EXPECT_TRUE(document.root().parent() == document.node());
    EXPECT_FALSE(document.root().parent_element());
}

TEST(HtmlDocument, SelectFirstStopsAtTheFirstMatchInDocumentOrder) {
    const auto document = Document::parse("<div><p id=a></p></div><p id=b></p>");
    const auto first = document.select_first(Selector::must_parse("p#b, div p"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attr("id"), "a");
    EXPECT_FALSE(document.select_first(Selector::must_parse("table")));
}

TEST(HtmlDocument, MovedDocumentKeepsItsElementsValid) {
    auto document = Document::parse("<p class=keep>text</p>");
    const auto p = document.select_first(Selector::must_parse(".keep"));
    Document moved = std::move(document);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(), "text");
    EXPECT_EQ(moved.select(Selector::must_parse("p")).size(), 1u);
}

std::size_t depth_of(const Element& element) {
    std::size_t depth = 1;
    for (auto parent = element.parent_element(); parent; parent = parent->parent_element()) ++depth;
    return depth;
}

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// Trees are at most 512 elements deep, as browsers build them: deeper elements attach at that
// depth, keeping their text and links, and their end tags close nothing above them, so what
// follows the deep part lands where it would without the bound.
TEST(HtmlDocument, NestingDeeperThanTheBoundAttachesAtTheBound) {
    struct Case {
        const char* name;
        std::string open;
        std::string close;
    };
    const Case cases[] = {
        {"div", "<div>", "</div>"},
        {"span", "<span>", "</span>"},
        {"formatting", "<b>", "</b>"},
        {"formatting with attributes", "<i class=x>", "</i>"},
        {"list", "<ul><li>", "</li></ul>"},
        {"table", "<table><tr><td>", "</td></tr></table>"},
        {"section with void", "<section><br>", "</section>"},
        {"template", "<template>", "</template>"},
    };
    for (const auto& c : cases) {
        for (const int levels : {600, 5000}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(levels));
            const std::string html = "<div id=outer>" + repeated(c.open, levels) + "deep text<a href=/deep>deep link</a>" +
                                     "<style>p{}</style>" + repeated(c.close, levels) + "<p id=after>after</p></div><p id=last>last</p>";
            const auto document = Document::parse(html);
            std::size_t deepest = 0;
            for (const auto& element : document.select(Selector::must_parse("*"))) deepest = std::max(deepest, depth_of(element));
            EXPECT_LE(deepest, 512u);
            if (std::string(c.name) == "template") continue;  // template content is not the document's text
            EXPECT_GE(deepest, 500u);
            const auto link = document.select_first(Selector::must_parse("a[href='/deep']"));
            ASSERT_TRUE(link);
            EXPECT_EQ(link->text(), "deep link");
            const auto body = document.select_first(Selector::must_parse("body"));
            EXPECT_NE(body->text().find("deep text"), std::string::npos);
            EXPECT_EQ(document.select(Selector::must_parse("style")).size(), 1u);
            const auto after = document.select_first(Selector::must_parse("#after"));
            ASSERT_TRUE(after);
            EXPECT_EQ(after->parent_element()->attr("id"), "outer");
            const auto last = document.select_first(Selector::must_parse("#last"));
            ASSERT_TRUE(last);
            EXPECT_EQ(last->parent_element()->local_name(), "body");
            // Its serialisation parses again within the bound (not always to the same tree: an
            // element attached at the bound may sit where no parse would put it, as in browsers).
            const auto again = Document::parse(document.html_serialize());
            for (const auto& element : again.select(Selector::must_parse("*"))) EXPECT_LE(depth_of(element), 512u);
        }
    }
}

// Two million nested elements (10 MB, the largest body a crawl takes) parse in time linear in the
// page, and the tree is walked, selected and serialised without recursion.
TEST(HtmlDocument, MillionsOfNestedElementsParse) {
    constexpr int LEVELS = 2'000'000;
    const std::string html = repeated("<div>", LEVELS) + "bottom<a href=x>link</a>";
    const auto document = Document::parse(html);
    EXPECT_EQ(document.select(Selector::must_parse("div")).size(), static_cast<std::size_t>(LEVELS));
    const auto link = document.select_first(Selector::must_parse("div > a[href]"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text(), "link");
    EXPECT_EQ(depth_of(*link), 512u);
    EXPECT_EQ(document.select_first(Selector::must_parse("body"))->text(), "bottomlink");
    EXPECT_GT(document.html_serialize().size(), html.size());
}

// Misnested formatting builds the tree a browser builds (the first two are the HTML standard's
// examples of misnested tags): an end tag that a block interrupts splits the formatting around
// the block, formatting left open across a block is reopened in the next, and formatting in a
// table cell stays in the cell.
TEST(HtmlDocument, MisnestedFormattingBuildsTheBrowserTree) {
    struct Case {
        const char* html;
        const char* body;
    };
    const Case cases[] = {
        {"<p>1<b>2<i>3</b>4</i>5</p>", "<p>1<b>2<i>3</i></b><i>4</i>5</p>"},
        {"<b>1<p>2</b>3</p>", "<b>1</b><p><b>2</b>3</p>"},
        {"<i>one<b>two</i>three</b>", "<i>one<b>two</b></i><b>three</b>"},
        {"<p><em>a<strong>b</em>c</strong>d</p><p>e", "<p><em>a<strong>b</strong></em><strong>c</strong>d</p><p>e</p>"},
        {"<a href=\"/a\">one<p>two</a>three", "<a href=\"/a\">one</a><p><a href=\"/a\">two</a>three</p>"},
        {"<a href=/x>1<div>2<a href=/y>3</a></div>", "<a href=\"/x\">1</a><div><a href=\"/x\">2</a><a href=\"/y\">3</a></div>"},
        {"<h1><a href=/h>Title</h1><p>Intro</p></a><p>Body</p>",
         "<h1><a href=\"/h\">Title</a></h1><p><a href=\"/h\">Intro</a></p><p>Body</p>"},
        {"<p><b><i>bold italic</p><p>again</p>", "<p><b><i>bold italic</i></b></p><p><b><i>again</i></b></p>"},
        {"<p><font color=red><b><a href=/l>text</p><p>next",
         "<p><font color=\"red\"><b><a href=\"/l\">text</a></b></font></p>"
         "<p><font color=\"red\"><b><a href=\"/l\">next</a></b></font></p>"},
        {"<ul><li><b>one<li>two</ul>three", "<ul><li><b>one</b></li><li><b>two</b></li></ul><b>three</b>"},
        {"<table><tr><td><b>cell</td></tr></table>after", "<table><tbody><tr><td><b>cell</b></td></tr></tbody></table>after"},
        {"<b>x<table><tr><td>y</td></tr></table>z</b>", "<b>x<table><tbody><tr><td>y</td></tr></tbody></table>z</b>"},
    };
    for (const auto& c : cases) {
        const auto document = Document::parse(c.html);
        EXPECT_EQ(document.select_first(Selector::must_parse("body"))->inner_html(), c.body) << c.html;
    }
}

// Text reopens at most the three newest formatting elements that a block closed, where a browser
// reopens them all. The second case is the HTML standard's example of unclosed formatting
// elements, whose second and third paragraphs reopen five in a browser; end tags of formatting
// elements no longer listed close nothing across the paragraph.
TEST(HtmlDocument, TextReopensAtMostThreeFormattingElements) {
    struct Case {
        const char* html;
        const char* body;
    };
    const Case cases[] = {
        {"<p><font face=a><font size=2><b><i>x<p>y",
         "<p><font face=\"a\"><font size=\"2\"><b><i>x</i></b></font></font></p>"
         "<p><font size=\"2\"><b><i>y</i></b></font></p>"},
        {"<p><b class=x><b class=x><b><b class=x><b class=x><b>X<p>X<p><b><b class=x><b>X<p></b></b></b></b></b></b>X",
         "<p><b class=\"x\"><b class=\"x\"><b><b class=\"x\"><b class=\"x\"><b>X</b></b></b></b></b></b></p>"
         "<p><b class=\"x\"><b class=\"x\"><b>X</b></b></b></p>"
         "<p><b class=\"x\"><b class=\"x\"><b><b><b class=\"x\"><b>X</b></b></b></b></b></b></p><p>X</p>"},
    };
    for (const auto& c : cases) {
        const auto document = Document::parse(c.html);
        EXPECT_EQ(document.select_first(Selector::must_parse("body"))->inner_html(), c.body) << c.html;
    }
}

// Formatting elements that differ in their attributes, left open across blocks, made the tree
// grow with the square of the page: each run of text reopened every earlier one (16,000 repeats
// of "<b id=N><p>x", 245 KB, took 47 s and 2.9 GB, and a larger page ended the process). Now a
// repeat builds its own elements and at most three reopened ones, so the page of 400,000 repeats
// (6.7 MB) parses in seconds.
TEST(HtmlDocument, ReopenedFormattingElementsStayLinearInThePage) {
    for (const int repeats : {1000, 4000, 8000, 16000, 400000}) {
        SCOPED_TRACE(repeats);
        std::string html;
        for (int n = 0; n < repeats; ++n) html += "<b id=" + std::to_string(n) + "><p>x";
        const auto document = Document::parse(html);
        // html, head and body; then per repeat a <b>, a <p> and three reopened elements.
        EXPECT_LE(document.select(Selector::must_parse("*")).size(), 3 + 5 * static_cast<std::size_t>(repeats));
        const auto paragraphs = document.select(Selector::must_parse("p"));
        ASSERT_EQ(paragraphs.size(), static_cast<std::size_t>(repeats));
        const auto id = [&](int back) { return std::to_string(repeats - back); };
        EXPECT_EQ(paragraphs.back().inner_html(),
                  "<b id=\"" + id(3) + "\"><b id=\"" + id(2) + "\"><b id=\"" + id(1) + "\">x</b></b></b>");
        EXPECT_EQ(document.select_first(Selector::must_parse("body"))->text(), std::string(repeats, 'x'));
    }
}

// A reopened element is a copy of its start tag, so one formatting element with a long attribute
// list, left open across many short paragraphs, was copied whole into each of them (a <b> of 2,000
// attributes and 10,000 paragraphs after it, 62 KB, took 70 s and 3.4 GB). Reopening copies start
// tags of a few times the page's size at most: the paragraphs after the <b> reopen it, as in a
// browser, until that is spent, and the rest hold their text alone.
TEST(HtmlDocument, ReopeningCopiesStartTagsInProportionToThePage) {
    std::string html = "<p><b";
    for (int n = 0; n < 2000; ++n) html += " a" + std::to_string(n) + "=v";
    html += ">x";
    constexpr std::size_t PARAGRAPHS = 20000;
    for (std::size_t n = 0; n < PARAGRAPHS; ++n) html += "<p>x";
    const auto document = Document::parse(html);
    const auto paragraphs = document.select(Selector::must_parse("p"));
    ASSERT_EQ(paragraphs.size(), PARAGRAPHS + 1);
    const auto reopened = paragraphs[1].select_first(Selector::must_parse("b"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->attributes().size(), 2000u);
    EXPECT_LT(document.select(Selector::must_parse("b")).size(), PARAGRAPHS / 20);
    EXPECT_EQ(paragraphs.back().inner_html(), "x");
    EXPECT_EQ(document.select_first(Selector::must_parse("body"))->text(), std::string(PARAGRAPHS + 1, 'x'));
}

// Other misnested shapes around formatting elements (blocks, table foster-parenting, select,
// foreign content, end tags that run the adoption agency) build trees linear in the page: each
// repeat adds a bounded number of elements however many came before.
TEST(HtmlDocument, MisnestedShapesBuildTreesLinearInThePage) {
    struct Case {
        const char* head;
        const char* unit;  // N stands for the repeat's number
        std::size_t elements_per_repeat;
    };
    const Case cases[] = {
        {"<ul>", "<li><b class=cN>x", 6},
        {"", "<table><b id=N>x<tr><td>y<i id=N>z</table>", 10},
        {"<table>", "<b id=N>x<tr><td>y", 4},
        {"", "<b id=N><select><option>x<b>y</select><p>z", 8},
        {"", "<b id=N><svg><g>x<p>y", 8},
        {"", "<i id=N><math><mi>x</i><mo>y<p>z", 6},
        {"", "<b id=N><i id=N><u id=N><s id=N><em id=N><div>x</b>y", 7},
        {"", "<a href=/N>x<div>y<a href=/N>z", 4},
        {"<p>", "<font size=N>x</p>", 3},
    };
    constexpr int REPEATS = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        std::string html = c.head;
        for (int n = 0; n < REPEATS; ++n) {
            std::string piece = c.unit;
            for (std::size_t at = piece.find('N'); at != std::string::npos; at = piece.find('N', at)) {
                piece.replace(at, 1, std::to_string(n));
            }
            html += piece;
        }
        const auto document = Document::parse(html);
        const std::size_t elements = document.select(Selector::must_parse("*")).size();
        EXPECT_LE(elements, 3 + c.elements_per_repeat * REPEATS);
    }
}

// Text that tags the builder ignores break up (end tags that close nothing, a second <body>, a
// doctype), that a table sends before itself piece by piece, or that CDATA sections split in SVG,
// is joined into one text node, as in a browser, in every place the builder puts text. Each piece
// copied the whole run before it, and kept the copy: a 400 KB page of "<p>" and "t</b>" repeated
// took 6.6 s and 1.2 GB, the same in a template's contents (where text sent out of a table row in
// a template goes) 5.8 s and 1.1 GB, and bigger pages ran the host out of memory. Each shape is
// parsed small, pinned by its serialisation, and at 100,000 repeats (half a megabyte; about 2 GB
// before), holding its whole text in one node.
TEST(HtmlDocument, TextSplitByIgnoredTokensJoinsIntoOneNode) {
    struct Case {
        const char* head;
        const char* unit;
        const char* holder;  // the element whose one text node holds the run
        const char* text;    // what each repeat adds to it
        std::string small;   // the serialisation of the head and three repeats
    };
    const auto page = [](const std::string& head, const std::string& body) {
        return "<html>" + head + "<body>" + body + "</body></html>";
    };
    const Case cases[] = {
        {"<p>", "t</b>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<p>", "t</x-y>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<p>", "t</div>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<p>", "t<!doctype html>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<p>", "t<body class=b>", "p", "t", "<html><head></head><body class=\"b\"><p>ttt</p></body></html>"},
        {"<p>", "t</body>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<p>", "t<head>", "p", "t", page("<head></head>", "<p>ttt</p>")},
        {"<select>", "t</x>", "select", "t", page("<head></head>", "<select>ttt</select>")},
        {"<template>", "t</x>", "template", "t", page("<head><template>ttt</template></head>", "")},
        {"<svg>", "t</x>", "svg", "t", page("<head></head>", "<svg>ttt</svg>")},
        {"<svg>", "t<![CDATA[x]]>", "svg", "tx", page("<head></head>", "<svg>txtxtx</svg>")},
        {"<table>", "t</b>", "body", "t", page("<head></head>", "ttt<table></table>")},
        {"<frameset>", " </x>", "frameset", " ", "<html><head></head><frameset>   </frameset></html>"},
        {"<html><body><template><tr>", "t</b>", "template", "t", page("<head></head>", "<template><tr></tr>ttt</template>")},
        {"<table><template><tr>", "t</b>", "template", "t",
         page("<head></head>", "<table><template><tr></tr>ttt</template></table>")},
        {"<template><tbody>", "t</x>", "template", "t", page("<head><template><tbody></tbody>ttt</template></head>", "")},
        {"<head><template><tr>", "t</b>", "template", "t", page("<head><template><tr></tr>ttt</template></head>", "")},
        {"<template><tr>", " </b>", "tr", " ", page("<head><template><tr>   </tr></template></head>", "")},
        {"<table><tr>", "t</b>", "body", "t", page("<head></head>", "ttt<table><tbody><tr></tr></tbody></table>")},
        {"<table><tr><td><table>", "t</b>", "td", "t",
         page("<head></head>", "<table><tbody><tr><td>ttt<table></table></td></tr></tbody></table>")},
        {"<table>", " </b>", "table", " ", page("<head></head>", "<table>   </table>")},
        {"<table><tr>", " </b>", "tr", " ", page("<head></head>", "<table><tbody><tr>   </tr></tbody></table>")},
        {"<select><option>", "t</b>", "option", "t", page("<head></head>", "<select><option>ttt</option></select>")},
        {"<table><tr><td><select>", "t</x>", "select", "t",
         page("<head></head>", "<table><tbody><tr><td><select>ttt</select></td></tr></tbody></table>")},
        {"<template><select>", "t</x>", "select", "t", page("<head><template><select>ttt</select></template></head>", "")},
        {"<svg><desc>", "t</x>", "desc", "t", page("<head></head>", "<svg><desc>ttt</desc></svg>")},
        {"<math><mi>", "t</x>", "mi", "t", page("<head></head>", "<math><mi>ttt</mi></math>")},
        {"<head>", " </b>", "head", " ", page("<head>   </head>", "")},
        {"<head></head>", " </b>", "html", " ", "<html><head></head>   <body></body></html>"},
        {"<body></body>", " <!doctype html>", "body", " ", page("<head></head>", "   ")},
        {"<body></body></html>", " <!doctype html>", "body", " ", page("<head></head>", "   ")},
        {"<frameset></frameset>", " </x>", "html", " ", "<html><head></head><frameset></frameset>   </html>"},
        {"<frameset></frameset></html>", " </x>", "html", " ", "<html><head></head><frameset></frameset>   </html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.head) + c.unit);
        std::string html = c.head;
        for (int n = 0; n < 3; ++n) html += c.unit;
        EXPECT_EQ(Document::parse(html).html_serialize(), c.small);

        constexpr int REPEATS = 100'000;
        html = c.head;
        std::string text;
        for (int n = 0; n < REPEATS; ++n) {
            html += c.unit;
            text += c.text;
        }
        const auto document = Document::parse(html);
        const auto holder = document.select_first(Selector::must_parse(c.holder));
        ASSERT_TRUE(holder);
        const auto texts = holder->text_nodes();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0] == text);
    }
}

// Names of letters only, as an end tag inside raw text needs them: "a", ..., "z", "ba", "bb", ...
std::string letters_for(std::size_t n) {
    std::string name;
    do {
        name.insert(name.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n > 0);
    return name;
}

// Element names that HTML, SVG and MathML do not define went to a table of the parser's own, whose
// lookups walked every name of the same length and which corrupted memory past 131,072 names: a
// page of 132,000 distinct names (1.2 MB) took 17 s and then ended the process. A document keeps
// the first 10,000; each further new name parses as the stand-in name, and what the names hold,
// and what follows them, stays. End tags of other names inside raw text are text: they never
// count, and cost nothing.
TEST(HtmlDocument, DistinctElementNamesPastTheBoundParseAsTheStandInName) {
    constexpr std::size_t NAMES = 132'000;
    const std::size_t kept = Document::MAX_ELEMENT_NAMES;
    const std::string tail = "<p id=after>after text<a href=/after>after link</a>";
    struct Case {
        const char* shape;
        std::string head;
        std::string (*unit)(std::size_t);
        std::string close;
        bool bounded;
        std::optional<Namespace> names_in;  // the namespace of the elements, when the names make any
    };
    const auto x_start = [](std::size_t n) { return "<x-" + std::to_string(n) + ">t"; };
    const auto y_end = [](std::size_t n) { return "</y-" + std::to_string(n) + ">"; };
    const auto letters_end = [](std::size_t n) { return "</" + letters_for(n) + ">t"; };
    const Case cases[] = {
        {"start tags", "", x_start, "", true, Namespace::Html},
        {"end tags", "", y_end, "", true, std::nullopt},
        {"svg", "<svg>", x_start, "</svg>", true, Namespace::Svg},
        {"mathml", "<math>", x_start, "</math>", true, Namespace::MathMl},
        {"escapable raw text", "<textarea>", letters_end, "</textarea>", false, std::nullopt},
        {"raw text", "<style>", letters_end, "</style>", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        std::string units;
        for (std::size_t n = 0; n < NAMES; ++n) units += c.unit(n);
        const auto document = Document::parse(c.head + units + c.close + tail);
        EXPECT_EQ(document.element_names_bounded(), c.bounded);

        const auto link = document.select_first(Selector::must_parse("a[href='/after']"));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->text(), "after link");
        // Raw text holds the end tags as they stand; elements hold their own text.
        const std::string text = !c.bounded ? units : c.names_in ? std::string(NAMES, 't') : "";
        EXPECT_TRUE(document.root().text() == text + "after textafter link");
        const auto stand_ins = document.select(Selector::must_parse(std::string(Document::STAND_IN_NAME)));
        if (!c.names_in) {
            EXPECT_TRUE(stand_ins.empty());
            continue;
        }
        ASSERT_EQ(stand_ins.size(), NAMES - kept);
        for (const auto& element : {stand_ins.front(), stand_ins.back()}) EXPECT_EQ(element.element_namespace(), *c.names_in);
        EXPECT_TRUE(document.select_first(Selector::must_parse("x-" + std::to_string(kept - 1))));
        EXPECT_FALSE(document.select_first(Selector::must_parse("x-" + std::to_string(kept))));
    }
}

// As many distinct names as a document keeps, each written in two cases, parse as written.
TEST(HtmlDocument, DistinctElementNamesUpToTheBoundParseAsWritten) {
    std::string html;
    std::string body;
    for (std::size_t n = 0; n < Document::MAX_ELEMENT_NAMES; ++n) {
        const std::string number = std::to_string(n);
        html += "<x-" + number + ">" + number + "</X-" + number + ">";
        body += "<x-" + number + ">" + number + "</x-" + number + ">";
    }
    const auto document = Document::parse(html);
    EXPECT_FALSE(document.element_names_bounded());
    EXPECT_EQ(document.html_serialize(), "<html><head></head><body>" + body + "</body></html>");
}

TEST(HtmlDocument, DocumentsParseAndQueryOnManyThreadsAtOnce) {
    const std::string page = read_fixture("unclosed_tags.html") + read_fixture("table_foster_parenting.html");
    const std::string expected = Document::parse(page).html_serialize();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            static const Selector CELLS = Selector::must_parse("td, .outer b");
            for (int i = 0; i < 200; ++i) {
                const auto document = Document::parse(page);
                if (document.html_serialize() != expected || document.select(CELLS).size() != 3) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Documents of more than a MiB, one after another on this thread, as a crawl's huge pages come:
// the later ones are parsed into the tree an earlier one left, and come out as from a new tree.
TEST(HtmlDocument, HugeDocumentsOneAfterAnotherParseAsNew) {
    const auto body_of = [](const std::string& tag, int count, const std::string& word) {
        std::string body;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            body += "<" + tag + " id=\"" + word + n + "\"><h2>" + word + " " + n + "</h2><p>" + word + " text " + n +
                    " <a href=\"/" + word + "/" + n + "\">link " + n + "</a></p></" + tag + ">";
        }
        return body;
    };
    const std::vector<std::pair<std::string, std::string>> pages{
        {"section", body_of("section", 24'000, "first")},   // about 2.1 MB
        {"article", body_of("article", 14'000, "second")},  // about 1.3 MB
        {"section", body_of("section", 30'000, "third")},   // larger than the first
    };
    for (const auto& [tag, body] : pages) {
        ASSERT_GT(body.size(), 1u << 20);
        const auto document = Document::parse(body);
        EXPECT_EQ(document.html_serialize(), "<html><head></head><body>" + body + "</body></html>") << tag;
        EXPECT_EQ(document.select(Selector::must_parse(tag)).size(), document.select(Selector::must_parse("a[href]")).size());
        EXPECT_EQ(document.select(Selector::must_parse(tag == "section" ? "article" : "section")).size(), 0u) << tag;
    }
}

// The tokenizer slots the wrapper writes into, and its table of steps as the library made it.
constexpr std::array<std::size_t, 3> NAME_STEP_SLOTS = {MyHTML_TOKENIZER_STATE_TAG_NAME,
                                                       MyHTML_TOKENIZER_STATE_RCDATA_END_TAG_NAME,
                                                       MyHTML_TOKENIZER_STATE_RAWTEXT_END_TAG_NAME};

struct LibraryParser {
    myhtml_t* parser = myhtml_create();
    LibraryParser() { EXPECT_EQ(myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0), MyHTML_STATUS_OK); }
    ~LibraryParser() { myhtml_destroy(parser); }
    LibraryParser(const LibraryParser&) = delete;
    LibraryParser& operator=(const LibraryParser&) = delete;
    std::vector<myhtml_tokenizer_state_f> steps() const {
        return {parser->parse_state_func, parser->parse_state_func + MyHTML_TOKENIZER_STATE_LAST_ENTRY};
    }
};

// The wrapper writes its own tag-name steps into the library's tokenizer by state number. A build
// of the library laid out otherwise (the package keeps its soname when its internals change) would
// be misread; each slot must hold the step the library exports under that name, or nothing is
// written and the error names the library.
TEST(HtmlDocument, NameStepsReplaceOnlyTheLibrarysOwnSteps) {
    LibraryParser fresh;
    const auto library = fresh.steps();
    ASSERT_TRUE(replace_name_steps(fresh.parser));
    const auto replaced = fresh.steps();
    for (std::size_t state = 0; state < library.size(); ++state) {
        const bool slot = std::find(NAME_STEP_SLOTS.begin(), NAME_STEP_SLOTS.end(), state) != NAME_STEP_SLOTS.end();
        EXPECT_EQ(replaced[state] != library[state], slot) << state;
    }
    // The wrapper's own steps are not the library's.
    const auto again = replace_name_steps(fresh.parser);
    ASSERT_FALSE(again);
    EXPECT_EQ(fresh.steps(), replaced);

    // One slot holding a neighbour's step, as a build whose states were renumbered would.
    for (std::size_t i = 0; i < NAME_STEP_SLOTS.size(); ++i) {
        SCOPED_TRACE(NAME_STEP_SLOTS[i]);
        LibraryParser shifted;
        shifted.parser->parse_state_func[NAME_STEP_SLOTS[i]] = shifted.parser->parse_state_func[NAME_STEP_SLOTS[i] + 1];
        const auto before = shifted.steps();
        const auto refused = replace_name_steps(shifted.parser);
        ASSERT_FALSE(refused);
        EXPECT_EQ(shifted.steps(), before);
        const std::string text = refused.error().display();
        EXPECT_NE(text.find("The HTML library "), std::string::npos) << text;
        EXPECT_NE(text.find("libmodest"), std::string::npos) << text;
        const char* names[] = {"myhtml_tokenizer_state_tag_name", "myhtml_tokenizer_state_rcdata_end_tag_name",
                               "myhtml_tokenizer_state_rawtext_end_tag_name"};
        EXPECT_NE(text.find(names[i]), std::string::npos) << text;
    }
}

// With such a library no page is parsed: parsing fails with that error (thrown where no error can
// be returned), never a tree misread. Parsers made before stay usable.
TEST(HtmlDocument, ParsingWithAnotherLibraryBuildFailsNamingTheLibrary) {
    Document::release_spare_trees();
    on_new_parser = [](myhtml* parser) {
        parser->parse_state_func[MyHTML_TOKENIZER_STATE_TAG_NAME] = parser->parse_state_func[MyHTML_TOKENIZER_STATE_DATA];
    };
    const auto refused = Document::try_parse("<p>text</p>");
    EXPECT_THROW(Document::parse("<p>text</p>"), std::runtime_error);
    on_new_parser = nullptr;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("The HTML library ", 0), 0u) << refused.error().display();

    const auto parsed = Document::try_parse("<p>text</p>");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->html_serialize(), "<html><head></head><body><p>text</p></body></html>");
}

}  // namespace
}  // namespace sitelens::html
