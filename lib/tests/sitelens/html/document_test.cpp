#include "sitelens/html/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace sitelens::html
