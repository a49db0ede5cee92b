#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sitelens/html/document.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::html {
namespace {

Element first_match(const Document& document, std::string_view selector) {
    auto element = document.select_first(Selector::must_parse(selector));
    EXPECT_TRUE(element) << selector;
    return *element;
}

TEST(HtmlSerializer, OuterHtmlFollowsTheFragmentSerialisationRules) {
    struct Case {
        std::string_view html;
        std::string_view selector;
        std::string outer;
    };
    const Case cases[] = {
        // Lower-case names, attributes in source order, values always quoted.
        {"<DIV Class=a ID='b' hidden>x</DIV>", "div", R"(<div class="a" id="b" hidden="">x</div>)"},
        // Attribute values escape & U+00A0 " < >; single quotes stay.
        {R"(<p title='a&amp;b&nbsp;"c" <d> e&apos;f'></p>)", "p",
         R"(<p title="a&amp;b&nbsp;&quot;c&quot; &lt;d&gt; e'f"></p>)"},
        // Text escapes & U+00A0 < >; quotes stay.
        {R"(<p>a &amp; b&nbsp;&lt;c&gt; "d" 'e'</p>)", "p", R"(<p>a &amp; b&nbsp;&lt;c&gt; "d" 'e'</p>)"},
        // Void elements have no end tag, not even when written with one.
        {"<p><img src=a.png></img><br/><input type=text><wbr></p>", "p",
         R"(<p><img src="a.png"><br><input type="text"><wbr></p>)"},
        {"<meta charset=utf-8>", "meta", R"(<meta charset="utf-8">)"},
        // Raw-text elements write their text as it is.
        {"<script>if (a < b && c > d) { s = \"</p>&amp;\"; }</script>", "script",
         "<script>if (a < b && c > d) { s = \"</p>&amp;\"; }</script>"},
        {"<style>a > b { content: \"&\"; }</style>", "style", "<style>a > b { content: \"&\"; }</style>"},
        {"<xmp><b>&amp;</b></xmp>", "xmp", "<xmp><b>&amp;</b></xmp>"},
        // An end tag of another element inside raw text keeps the text raw, line breaks normalised.
        {"<style>a{content:'&amp;'}\r\n</b></style>", "style", "<style>a{content:'&amp;'}\n</b></style>"},
        {"<iframe><p>&lt;</p></iframe>", "iframe", "<iframe><p>&lt;</p></iframe>"},
        {"<noembed><i>&</i></noembed>", "noembed", "<noembed><i>&</i></noembed>"},
        {"<body><noframes><i>&</i></noframes>", "noframes", "<noframes><i>&</i></noframes>"},
        {"<noscript><i>&amp;</i></noscript>", "noscript", "<noscript><i>&amp;</i></noscript>"},
        {"<plaintext><a>&", "plaintext", "<plaintext><a>&</plaintext>"},
        // RCDATA elements escape their text again.
        {"<textarea><b>&amp;</b></textarea>", "textarea", "<textarea>&lt;b&gt;&amp;&lt;/b&gt;</textarea>"},
        {"<title>a&amp;b<i></title>", "title", "<title>a&amp;b&lt;i&gt;</title>"},
        // Comments keep their text.
        {"<div><!-- a & <b> --></div>", "div", "<div><!-- a & <b> --></div>"},
        // Template contents are serialised as the template's children.
        {"<template><td>cell</td></template>", "template", "<template><td>cell</td></template>"},
        // Foreign elements are never void and keep their adjusted names.
        {"<svg><image href=x /><foreignObject><br></foreignObject><path/></svg>", "svg",
         R"(<svg><image href="x"></image><foreignObject><br></foreignObject><path></path></svg>)"},
        {"<svg><style>a&amp;b</style></svg>", "svg", "<svg><style>a&amp;b</style></svg>"},
    };
    for (const auto& c : cases) {
        const auto document = Document::parse(c.html);
        EXPECT_EQ(first_match(document, c.selector).outer_html(), c.outer) << c.html;
    }
}

TEST(HtmlSerializer, InnerHtmlIsTheChildrenOnly) {
    const auto document = Document::parse(
        R"(<div id=x><p>one</p>two<!--c--></div><script type="application/ld+json">{"a":"<b>&amp;"}</script><img src=a>)");
    EXPECT_EQ(first_match(document, "#x").inner_html(), "<p>one</p>two<!--c-->");
    EXPECT_EQ(first_match(document, "script").inner_html(), R"({"a":"<b>&amp;"})");
    EXPECT_EQ(first_match(document, "img").inner_html(), "");
    EXPECT_EQ(first_match(document, "p").inner_html(), "one");
}

TEST(HtmlSerializer, WholeDocumentKeepsDoctypeAndOuterComments) {
    const auto document = Document::parse("<!doctype HTML><!--top--><html lang=en><p>x</p></html><!--after-->");
    EXPECT_EQ(document.html_serialize(),
              R"(<!DOCTYPE html><!--top--><html lang="en"><head></head><body><p>x</p></body></html><!--after-->)");
    const auto nameless = Document::parse("<!DOCTYPE><p>x");
    EXPECT_EQ(nameless.html_serialize(), "<!DOCTYPE ><html><head></head><body><p>x</p></body></html>");
}

TEST(HtmlSerializer, SerialisingTwiceGivesTheSameText) {
    const auto document = Document::parse(
        "<!DOCTYPE html><title>a&amp;b</title><table><tr><td>c&nbsp;</td></tr></table><p title=\"&quot;\">q");
    const std::string once = document.html_serialize();
    EXPECT_EQ(Document::parse(once).html_serialize(), once);
}

// The counted length is the length of the text, escapes, raw text, void elements and foreign
// content included.
TEST(HtmlSerializer, SerialisedLengthIsCountedWithoutTheText) {
    std::string docs;
    {
        std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/html/python_docs_csv.html", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        docs = bytes.str();
    }
    ASSERT_FALSE(docs.empty());
    for (const std::string& html :
         {docs, std::string(R"(<!doctype html><!--c--><p title='a&amp;"&nbsp;'>x &lt; y&nbsp;</p><br><img src=a>)"
                            R"(<script>if (a < b && c) {}</script><style>p > a {}</style><svg viewBox="0 0 1 1">)"
                            R"(<foreignObject><b>t</b></foreignObject></svg><template><td>z</td></template>)"),
          // Repeated names in another case, a long attribute list, raw text in foreign content.
          std::string(R"(<p ID=a id=b Class="&" CLASS=d>q</p><noscript>a<b</noscript><xmp>&</xmp><br></br>)"
                      R"(<i a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 k=11 l=12 m=13 n=14 o=15 p=16 q=17 A=18 r="&">)"
                      R"(</i><svg><style>a<b&</style><title>x&</title></svg><math><mi>1&lt;2</mi></math>)"),
          std::string()}) {
        const auto document = Document::parse(html);
        EXPECT_EQ(document.html_serialized_length(), document.html_serialize().size());
    }
}

// A bounded copy is the start of the whole serialisation, cut where a character begins: every
// bound over a page of escapes, U+00A0, two-, three- and four-byte characters in text, attribute
// values and raw text, void and foreign elements.
TEST(HtmlSerializer, BoundedOuterHtmlIsTheWholeCutAtACharacterBoundary) {
    const auto document = Document::parse(
        "<div title='\xC3\xA9&amp;\xC2\xA0\xE2\x82\xAC\"'>a\xC2\xA0" "b&lt;\xF0\x9F\x98\x80" "c<br>"
        "<svg><a href=x>\xE2\x82\xAC</a></svg><script>\xC3\xA9<</script><!--\xE2\x82\xAC--><img src=\xC3\xA9></div>");
    const Element div = first_match(document, "div");
    const std::string whole = div.outer_html();
    for (std::size_t bound = 0; bound <= whole.size() + 2; ++bound) {
        const std::string cut = div.outer_html(bound);
        EXPECT_EQ(cut, utf8::truncate(whole, bound)) << bound;
        EXPECT_TRUE(utf8::is_valid(cut)) << bound;
    }
    EXPECT_EQ(div.outer_html(whole.size()), whole);
    EXPECT_EQ(first_match(document, "img").outer_html(1000), first_match(document, "img").outer_html());
}

// Nested elements each hold the markup of all those inside them; a bounded copy of the outermost
// is cut at 65,536 bytes, before a three-byte character that straddles that bound, and the
// innermost, shorter than the bound, is copied whole.
TEST(HtmlSerializer, BoundedOuterHtmlOfNestedElementsStopsAtTheBound) {
    constexpr std::size_t BOUND = 65536;
    std::string html;
    std::string euros;
    for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
    for (int i = 0; i < 100; ++i) html += "<svg><a data-x='" + euros + "'>";
    const auto document = Document::parse(html);
    const auto links = document.select(Selector::must_parse("a"));
    ASSERT_EQ(links.size(), 100u);
    const std::string whole = links.front().outer_html();
    ASSERT_GT(whole.size(), BOUND);
    const std::string cut = links.front().outer_html(BOUND);
    EXPECT_EQ(cut, utf8::truncate(whole, BOUND));
    EXPECT_EQ(cut.size(), BOUND - 2);  // two bytes of a character come before the bound
    EXPECT_TRUE(utf8::is_valid(cut));
    EXPECT_EQ(links.back().outer_html(BOUND), links.back().outer_html());
}

}  // namespace
}  // namespace sitelens::html
