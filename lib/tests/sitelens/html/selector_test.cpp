/*
 * Pins the selector language: which texts parse, the message for those that don't, and which
 * elements a parsed selector picks. Most tests are tables of selector and expected ids run against
 * one small page, with ids_of turning a selection into a string. Two routes to an answer are
 * compared: select, which collects matches below a document or element, and Selector::matches,
 * which judges one element. expect_matches_agree holds them against each other over every element
 * of large generated trees.
 */
#include "sitelens/html/selector.h"

#include <gtest/gtest.h>

#include "sitelens/html/document.h"

namespace sitelens::html {
namespace {

// The ids of the matches, in the order select returns them; elements without id show as "?".
std::string ids_of(const Document& document, std::string_view text) {
    // A parse failure comes back as text, so a table row with a bad selector shows up as a
    // mismatch that carries the message, and the dereference below is reached only with a valid
    // selector.
    auto selector = Selector::parse(text);
    if (!selector) return "error: " + selector.error().message();
    std::string out;
    // This loop checks matches only on elements that select returned. An element select wrongly
    // leaves out shows up in the expected ids, or in expect_matches_agree for the large trees.
    for (const auto& element : document.select(*selector)) {
        if (!out.empty()) out += ' ';
        out += element.attr("id").value_or("?");
        // Both matchers must agree on every element they return.
        EXPECT_TRUE(selector->matches(element)) << text << " on " << element.outer_html();
    }
    return out;
}

TEST(HtmlSelector, EverySelectorTheAnalyzersUseParses) {
    const char* selectors[] = {
        "title", "body", "a[href]", "img[src]", "script[src]", "*[onclick]", "*", "[itemprop]", "[itemscope]",
        "[itemscope][itemprop]", "[itemtype]", "[property]", "[typeof]", "link[rel='stylesheet']", "link[rel][href]",
        "script[type='application/ld+json']", R"(script[type="application/ld+json"])", R"(meta[name="description"])",
        R"(meta[name^="twitter:"])", R"(meta[property="og:image"])", R"(meta[property^="og:"])",
        "[data-dynamic], [id*='dynamic']", "[data-src], [data-srcset]", "[dir='rtl']", "[onclick], [onload], [onscroll]",
        "[onclick], [onload], [onsubmit], [onchange]", "[style*='color'], [style*='background']",
        "head > link[rel='stylesheet'], head > script:not([async]):not([defer])",
        "head > link[rel='stylesheet']:not([media='print']), head > script:not([async]):not([defer])",
        "head > link[rel='stylesheet']:not([media])", "html[lang]", "iframe[src^='http:']", "img:not([loading='lazy'])",
        "img[srcset], source[srcset]",
        "input:not([type='hidden']):not([type='submit']):not([type='button']):not([type='image'])",
        "input[name='csrf_token']", "link[href*='.css'], script[src*='.js'], img[src]",
        "img[src], script[src], link[rel='stylesheet'][href], link[rel='preload'][href]",
        "link[rel='preload'][as='font']", "link[rel='preload'], link[rel='prefetch']",
        "link[rel='stylesheet'][media], style[media]",
        "link[rel='stylesheet']:not([media='print']), script:not([async]):not([defer])",
        R"(meta[charset], meta[http-equiv="Content-Type"])", "meta[name='viewport']",
        "img, video, h1, h2, .hero img, .banner img, [class*='hero'], [class*='banner']",
        "p, h1, h2, h3, h4, h5, h6, li, td, th, figcaption, article, section, main, .content, .main-content",
        "script, style, code, pre, noscript, template, svg, iframe", "nav", "footer", "aside", ".ads", "#comments",
        "#root, #app, #__next, #__nuxt, [data-reactroot], [data-server-rendered], [ng-app], [ng-version], astro-island",
        R"([rel="author"], [itemprop="author"], .author, .byline, .post-author, address)", "ul, ol, table, dl",
        "label[for='name-field']", "link[rel='preload'][href='/a.js']"};
    for (const char* text : selectors) {
        // The failure is recorded with EXPECT and the body guarded by if, so one selector that
        // doesn't parse does not hide the state of those after it.
        const auto selector = Selector::parse(text);
        EXPECT_TRUE(selector) << text << ": " << (selector ? "" : selector.error().message());
        if (selector) {
            // text() gives back the source as written, with its quotes and spacing, not a
            // normalised form.
            EXPECT_EQ(selector->text(), text);
        }
    }
}

TEST(HtmlSelector, MatchesTheSupportedForms) {
    // The line breaks in this literal become text nodes between the elements. "p + ul > li" still
    // has to match, so the sibling combinators must count elements only. The double space in class
    // must not yield an empty class, and data-x holds two words so that ~= can be tried with a
    // value that contains a space.
    const auto document = Document::parse(R"(
        <div id=d1 class="post  featured" lang="en-US" data-x="alpha beta">
          <p id=p1 class=intro title="Hello World">one</p>
          <p id=p2><a id=a1 href="http://x/a.css?v=1" rel="nofollow noopener">a</a></p>
          <ul id=u1><li id=l1></li><li id=l2 class=hero-banner></li><li id=l3></li></ul>
        </div>
        <p id=p3 lang="en"></p>)");
    // ids is the exact string ids_of returns, in document order; an empty string means the
    // selector is valid but matches nothing.
    struct Case {
        std::string_view selector;
        std::string ids;
    };
    // Rules the rows pin: ~= compares whole words, so 'noop' misses "nofollow noopener"; |= takes
    // the value itself or the value followed by a hyphen, so en finds both en and en-US; ^= and *=
    // with an empty value match nothing. A list gives each element once in document order, so
    // "#l3, #l1, #l3" yields "l1 l3". In "#\\70 1" the hex 70 is the letter p and the space ends
    // the escape, which makes the id p1.
    const Case cases[] = {
        {"p", "p1 p2 p3"},
        {"P", "p1 p2 p3"},
        {"*[id^='p']", "p1 p2 p3"},
        {"#p2", "p2"},
        {"p#p2.intro", ""},
        {".featured", "d1"},
        {".post.featured", "d1"},
        {".Featured", ""},
        {"[title]", "p1"},
        {"[TITLE]", "p1"},
        {"[title='Hello World']", "p1"},
        {"[title=\"Hello World\"]", "p1"},
        {"[title='hello world']", ""},
        {"[title='hello world' i]", "p1"},
        {"[title='Hello World' s]", "p1"},
        {"[rel~=noopener]", "a1"},
        {"[rel~='noop']", ""},
        {"[data-x~='alpha beta']", ""},
        {"[lang|=en]", "d1 p3"},
        {"[lang|='en-US']", "d1"},
        {"[href^='http:']", "a1"},
        {"[href$='v=1']", "a1"},
        {"[href*='.css']", "a1"},
        {"[href*='']", ""},
        {"[href^='']", ""},
        {"[class*='hero']", "l2"},
        {"div p", "p1 p2"},
        {"div > p", "p1 p2"},
        {"body > p", "p3"},
        {"div a", "a1"},
        {"div > a", ""},
        {"div>p>a", "a1"},
        {"html body div ul li", "l1 l2 l3"},
        {"li + li", "l2 l3"},
        {"li ~ li", "l2 l3"},
        {"#l1 + li", "l2"},
        {"#l1 ~ #l3", "l3"},
        {"p + ul > li", "l1 l2 l3"},
        {"div ~ p", "p3"},
        {"li:not(.hero-banner)", "l1 l3"},
        {"li:not(#l1):not(#l3)", "l2"},
        {"li:not(#l1, #l3)", "l2"},
        {"p:not([title])", "p2 p3"},
        {"li:not(:not(#l2))", "l2"},
        {"ul *", "l1 l2 l3"},
        {"#d1 li, #l2, p#p1", "p1 l1 l2 l3"},
        {"#l3, #l1, #l3", "l1 l3"},
        {"li, ul > li, div li", "l1 l2 l3"},
        {"  p  ,  li  ", "p1 p2 l1 l2 l3 p3"},
        {"p/* comment */#p1", "p1"},
        {"#\\70 1", "p1"},
        {"[id=\\70 1]", "p1"},
        {"table", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ids_of(document, c.selector), c.ids) << c.selector;
}

// Attribute values, ids and classes are compared exactly; only names fold case.
TEST(HtmlSelector, AttributeValuesCompareCaseSensitively) {
    // Each pair differs only in the case of one value, so a matcher that folded values would
    // return both ids of the pair.
    const auto document = Document::parse(R"(
        <meta id=m1 property="OG:Title" content="x"><meta id=m2 property="og:title" content="y">
        <link id=s1 rel="Stylesheet" href="a.css"><link id=s2 rel="stylesheet" href="b.css">
        <input id=i1 type="HIDDEN"><input id=i2 type="hidden">
        <script id=j1 type="Application/LD+JSON"></script><div id=Main class=Box></div>)");
    EXPECT_EQ(ids_of(document, R"(meta[property="og:title"])"), "m2");
    EXPECT_EQ(ids_of(document, "link[rel='stylesheet']"), "s2");
    EXPECT_EQ(ids_of(document, "input:not([type='hidden'])"), "i1");
    // The type value is not folded either: the page writes it in mixed case, so the lower-case
    // selector finds nothing. Folding has to be asked for with the i flag, as in "[title='hello
    // world' i]" above.
    EXPECT_EQ(ids_of(document, R"(script[type="application/ld+json"])"), "");
    EXPECT_EQ(ids_of(document, "#main, .box"), "");
    // Both halves of the list match the same <div>, which is still returned once.
    EXPECT_EQ(ids_of(document, "#Main, .Box"), "Main");
    EXPECT_EQ(ids_of(document, "META[PROPERTY='og:title'], Link[Rel=stylesheet]"), "m2 s2");
}

TEST(HtmlSelector, ParseErrorsDescribeTheProblem) {
    struct Case {
        std::string_view text;
        std::string message;
    };
    // Positions count bytes from 0 and point at the offending character: in "a,,b" the second
    // comma is at 2. For a pseudo-class they point at the name after the colon, so "a:hover"
    // reports 2. Text that runs out gives "at the end" or a message without a position. "a:not(b
    // c)" fails at the c because :not takes no combinators, and a non-ASCII character is quoted
    // whole, not by its first byte.
    const Case cases[] = {
        {"", "empty selector"},
        {"   ", "empty selector"},
        {"a,", "expected a selector at the end"},
        {",a", "expected a selector at position 0"},
        {"a,,b", "expected a selector at position 2"},
        {"> a", "expected a selector at position 0"},
        {"a >", "expected a selector at the end"},
        {"a > > b", "expected a selector at position 4"},
        {"a[", "expected an attribute name at the end"},
        {"a[href", "unexpected end of selector"},
        {"a[href=]", "expected an attribute value at position 7"},
        {"a[href='x]", "unterminated string"},
        {"a[href='x' q]", "unexpected 'q' at position 11"},
        {"a[href=1]", "expected an attribute value at position 7"},
        {"a[href!=x]", "unexpected '!' at position 6"},
        {"a{", "unexpected '{' at position 1"},
        {"a:hover", "unsupported pseudo-class ':hover' at position 2"},
        {"li:first-child", "unsupported pseudo-class ':first-child' at position 3"},
        {"a::before", "pseudo-elements are not supported at position 2"},
        {"a:not()", "expected a selector at position 6"},
        {"a:not(b c)", "unexpected 'c' at position 8"},
        {"a:not(b", "unexpected end of selector"},
        {".", "expected a class name after '.' at the end"},
        {".1a", "expected a class name after '.' at position 1"},
        {"#", "expected an identifier after '#' at the end"},
        {"svg|a", "namespace prefixes are not supported at position 3"},
        {"[xlink|href]", "namespace prefixes are not supported at position 6"},
        {"a;", "unexpected ';' at position 1"},
        {"a[b='c' \xC3\xA9]", "unexpected '\xC3\xA9' at position 8"},
        {"'a'", "expected a selector at position 0"},
    };
    for (const auto& c : cases) {
        const auto selector = Selector::parse(c.text);
        // ASSERT, because error() on the next line may be asked only of a failed parse.
        ASSERT_FALSE(selector) << c.text;
        EXPECT_EQ(selector.error().message(), c.message) << c.text;
    }
}

TEST(HtmlSelector, IdentifiersTakeEscapesAndNonAsciiCharacters) {
    // &eacute; is decoded by the HTML parser, so the class holds the two UTF-8 bytes C3 A9. The
    // selector has to arrive at the same bytes whether the character is written directly or as an
    // escape.
    const auto document = Document::parse(
        R"(<p id=a1 class="md:flex"></p><p id=a2 class="caf&eacute;"></p><p id=a3 class="-x"></p><p id=a4 class="a b"></p>)");
    EXPECT_EQ(ids_of(document, ".md\\:flex"), "a1");
    EXPECT_EQ(ids_of(document, ".caf\xC3\xA9"), "a2");
    EXPECT_EQ(ids_of(document, ".caf\\e9"), "a2");
    // A hex escape runs to at most six digits. The zeros here use up all six, and the result is
    // the same character as the short \e9 above.
    EXPECT_EQ(ids_of(document, ".caf\\0000e9"), "a2");
    EXPECT_EQ(ids_of(document, ".-x"), "a3");
    // Escapes work inside quoted strings too: 3a is the colon, and the space after it ends the
    // escape without becoming part of the value, leaving "md:flex".
    EXPECT_EQ(ids_of(document, "[class='md\\3a flex']"), "a1");
    EXPECT_EQ(ids_of(document, "[class=\"a\\\nb\"]"), "");  // a line continuation joins "ab"
    EXPECT_EQ(ids_of(document, "[class='a b']"), "a4");
}

TEST(HtmlSelector, LimitsKeepHostileSelectorsBounded) {
    std::string nested = "a";
    // Nine rounds wrap the a in nine levels of :not, one more than the parser accepts. The eight
    // levels built below are the deepest that parse.
    for (int i = 0; i < 9; ++i) nested = "a:not(" + nested + ")";
    EXPECT_FALSE(Selector::parse(nested));
    std::string eight = "a";
    for (int i = 0; i < 8; ++i) eight = "a:not(" + eight + ")";
    EXPECT_TRUE(Selector::parse(eight));

    std::string long_chain = "a";
    // The chain starts with one a and gains 63, so it holds 64 compound selectors, the most
    // accepted. Adding one more below makes 65 and the parse fails.
    for (int i = 0; i < 63; ++i) long_chain += " a";
    EXPECT_TRUE(Selector::parse(long_chain));
    EXPECT_FALSE(Selector::parse(long_chain + " a"));
}

TEST(HtmlSelector, MatchesUsesAncestorsAndSiblings) {
    const auto document = Document::parse("<div class=a><p><span id=s></span></p></div><b id=b1></b><i id=i1></i>");
    const auto span = *document.select_first(Selector::must_parse("#s"));
    EXPECT_TRUE(Selector::must_parse(".a span").matches(span));
    EXPECT_TRUE(Selector::must_parse("div > p > span").matches(span));
    // The parent of the span is the <p>, so the child combinator can't reach the div that the
    // descendant form above finds.
    EXPECT_FALSE(Selector::must_parse("div > span").matches(span));
    EXPECT_TRUE(Selector::must_parse("table, span").matches(span));
    const auto italic = *document.select_first(Selector::must_parse("#i1"));
    EXPECT_TRUE(Selector::must_parse("div ~ i").matches(italic));
    EXPECT_TRUE(Selector::must_parse("b + i").matches(italic));
    // Between the div and the <i> stands the <b>. "~" accepts any earlier sibling, but "+" accepts
    // only the element directly before, which is the <b>.
    EXPECT_FALSE(Selector::must_parse("div + i").matches(italic));
}

// Combinators that reach outside the element a query starts from: ancestors, their earlier
// siblings, and siblings of the element itself all count, as in querySelectorAll.
TEST(HtmlSelector, ScopedQueriesSeeSiblingsOutsideTheScope) {
    // Two scopes with different neighbours: d comes right after an <h1>, while e comes right after
    // an <h2> with the <h1> further back. That separates "h1 + div" from "h1 ~ div".
    const auto document = Document::parse(
        "<h1 id=h></h1><div id=d><p id=p1></p><ul id=u><li id=l1></li><li id=l2><p id=p2></p></li></ul></div>"
        "<h2 id=h2></h2><div id=e><p id=p3></p></div>");
    const auto scope = [&](std::string_view id) { return *document.select_first(*Selector::parse("#" + std::string(id))); };
    struct Case {
        std::string_view scope;
        std::string_view selector;
        std::string ids;
    };
    // Traced: from d, "h1 + div li + li p" takes d as the div after the h1, l2 as the li after l1,
    // and p2 inside it. From e, "h1 + div p" is empty because the element before e is the h2. Both
    // halves of "h2 + div > p, #d ~ div *" find p3, which is listed once. From l2, "li + p" is
    // empty because p2 has no sibling before it.
    const Case cases[] = {
        {"d", "h1 ~ div p", "p1 p2"},
        {"d", "h1 + div > p", "p1"},
        {"d", "h1 + div li + li p", "p2"},
        {"d", "p ~ ul li", "l1 l2"},
        {"u", "p + ul > li + li", "l2"},
        {"u", "div > p ~ ul p", "p2"},
        {"e", "h1 ~ div p", "p3"},
        {"e", "h1 + div p", ""},
        {"e", "h2 + div > p, #d ~ div *", "p3"},
        {"l2", "li ~ li > p", "p2"},
        {"l2", "li + p", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // The query runs on the scope element and not on the document, so ids_of can't be used and
        // the ids are joined here in the same form.
        for (const auto& element : scope(c.scope).select(*Selector::parse(c.selector))) {
            if (!out.empty()) out += ' ';
            out += element.attr("id").value_or("?");
        }
        EXPECT_EQ(out, c.ids) << c.scope << ": " << c.selector;
    }
}

// Per-element matching agrees with selection on every element of the document.
void expect_matches_agree(const Document& document, std::string_view text) {
    // The text must parse; the result is dereferenced without a check.
    const auto selector = *Selector::parse(text);
    const auto found = document.select(selector);
    std::size_t next = 0;
    for (const auto& element : document.select(Selector::must_parse("*"))) {
        // Both lists are in document order, so one index is enough: found[next] is the next match
        // expected, and each element either is that one or must be rejected by matches. A result
        // listed twice or out of order leaves the index stuck.
        const bool selected = next < found.size() && found[next] == element;
        if (selected) ++next;
        // ASSERT leaves only this helper, which is why it returns void; the calling test goes on.
        ASSERT_EQ(selector.matches(element), selected) << text;
    }
    // Catches results that were never met during the pass, for example a duplicate at the very end
    // of the list.
    EXPECT_EQ(next, found.size()) << text;
}

// Puts head once in front of count copies of piece. No end tags are added, so copies of "<p></p>"
// become siblings, while copies of "<div>" nest one inside the other.
std::string repeated(std::string_view head, std::string_view piece, int count) {
    std::string out(head);
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// Shapes on which a matcher that looks back over every earlier sibling or every ancestor of each
// element takes seconds. The answers are pinned here; bench/html_bench.cpp measures the time.
TEST(HtmlSelector, HostileShapesGiveExactAnswers) {
    // The body holds p#first, an <h1> and then 10,000 paragraphs. "p + p" gives 9,999, as the
    // first paragraph after the <h1> follows no p. "p ~ p" gives 10,000, since p#first precedes
    // them all. "h1 ~ p + p ~ p" loses the first two and gives 9,998.
    const auto wide = Document::parse(repeated("<body><p id=first></p><h1></h1>", "<p></p>", 10000));
    struct Case {
        std::string_view selector;
        std::size_t count;
    };
    for (const auto& c : {Case{"h1 ~ p", 10000}, Case{"h1 + p", 1}, Case{"p + p", 9999}, Case{"p ~ p", 10000},
                          Case{"body > p ~ h1 ~ p", 10000}, Case{"h1 ~ p + p ~ p", 9998}, Case{"p ~ h1", 1}}) {
        const auto found = wide.select(*Selector::parse(c.selector));
        EXPECT_EQ(found.size(), c.count) << c.selector;
        // Results come in document order, so an element returned twice would stand next to itself
        // and comparing neighbours is enough.
        for (std::size_t i = 1; i < found.size(); ++i) {
            ASSERT_FALSE(found[i - 1] == found[i]) << c.selector;
        }
    }
    expect_matches_agree(wide, "h1 ~ p + p");

    // Here each div is inside the one before, and only the outermost is a sibling of <x>. So "x ~
    // div" gives 1, "x ~ div div" gives the other 3,999, and "x ~ div ~ div" gives none, because
    // the outermost div has no later sibling.
    const auto deep = Document::parse(repeated("<body><x></x>", "<div>", 4000));
    for (const auto& c : {Case{"x ~ div div", 3999}, Case{"x ~ div", 1}, Case{"x + div > div", 1},
                          Case{"div div div", 3998}, Case{"body > div div > div", 3998}, Case{"x ~ div ~ div", 0}}) {
        EXPECT_EQ(deep.select(*Selector::parse(c.selector)).size(), c.count) << c.selector;
    }
    expect_matches_agree(deep, "x ~ div div");

    const auto nested = Document::parse(repeated("<body>", "<div>", 2500));
    expect_matches_agree(nested, "body div div");
    // In a list, the second half adds the body to the divs, so the pass also covers results that
    // come from different alternatives.
    expect_matches_agree(nested, "div > div > div, html > body");
    // The last div, asked on its own, and the divs below one near the tree's depth bound (the
    // divs past the bound are its descendants too, attached at the deepest level).
    const auto divs = nested.select(Selector::must_parse("div"));
    // matches gets no help from a walk that started at the root: it has to find the div that is a
    // child of the body from the innermost end of the tree.
    EXPECT_TRUE(Selector::must_parse("body > div div").matches(divs.back()));
    // divs[505] is the 506th div, so the 506 up to and including it are not its descendants and
    // the rest are. With all 2,500 in the tree that leaves 1,994, each with the body and another
    // div above it.
    EXPECT_EQ(divs[505].select(Selector::must_parse("body div div")).size(), divs.size() - 506);
}

}  // namespace
}  // namespace sitelens::html
