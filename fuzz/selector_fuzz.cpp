// Fuzzes the selector parser and matcher. The input is a selector text, optionally followed by a
// NUL byte and a document to match it against (otherwise a fixed document). A selector that parses
// must give the same elements through selection, per-element matching and element-scoped queries,
// and a first match found by walking a fresh document must be the first the element index gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/html/document.h"
#include "sitelens/utils/utf8.h"

using sitelens::html::Document;
using sitelens::html::Element;
using sitelens::html::Selector;

namespace {

constexpr std::string_view FIXED_DOCUMENT = R"(<!DOCTYPE html><html lang="en-GB"><head>
<meta charset="utf-8"><meta property="og:title" content="T"><link rel="stylesheet" href="a.css" media="print">
<script src="a.js" async></script></head><body class="home page"><nav id="top"><ul><li><a href="/">Home</a></li>
<li class="active"><a href="/b" rel="next author">B</a></li><li><a href="#c" data-x="-y">C</a></li></ul></nav>
<main><article id="post-1" class="post hero"><h1>Title</h1><p>One <em>two</em></p><p lang="en-US">Three</p>
<img src="x.webp" alt=""><table><tr><td>1</td><td class="n">2</td></tr></table></article>
<svg viewBox="0 0 1 1"><a xlink:href="#z"><text>t</text></a></svg></main><footer><p>f</p></footer></body></html>)";

// A broken invariant names itself before the abort that libFuzzer reports.
#define check(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string text = sitelens::utf8::decode_lossy(input.substr(0, split));
    const auto selector = Selector::parse(text);
    if (!selector) {
        check(!selector.error().message().empty() && sitelens::utf8::is_valid(selector.error().message()));
        return 0;
    }
    check(selector->text() == text);

    const std::string html = split == std::string_view::npos
                                 ? std::string(FIXED_DOCUMENT)
                                 : sitelens::utf8::decode_lossy(input.substr(split + 1));
    static const Selector ANY = Selector::must_parse("*");
    // Before any index exists, a query that may stop early walks the tree.
    const Document fresh = Document::parse(html);
    const auto first = fresh.select_first(*selector);
    std::size_t first_at = 0;
    if (first) {
        const auto elements = fresh.select(ANY);
        while (first_at < elements.size() && !(elements[first_at] == *first)) ++first_at;
    }

    const Document document = Document::parse(html);
    const auto all = document.select(ANY);
    const auto found = document.select(*selector);
    std::size_t next = 0;
    for (const auto& element : all) {
        const bool matches = selector->matches(element);
        if (next < found.size() && found[next] == element) {
            check(matches);
            ++next;
        } else {
            check(!matches);
        }
    }
    check(next == found.size());
    check(first.has_value() == !found.empty());
    if (first) {
        std::size_t found_at = 0;
        while (found_at < all.size() && !(all[found_at] == found.front())) ++found_at;
        check(first_at == found_at);
    }

    // Scoped to the body: the document's matches inside the body, in the same order.
    const Element body = *document.select_first(Selector::must_parse("body"));
    const auto inside = body.select(*selector);
    std::vector<Element> expected;
    for (const auto& element : found) {
        for (auto up = element.parent_element(); up; up = up->parent_element()) {
            if (*up == body) {
                expected.push_back(element);
                break;
            }
        }
    }
    check(inside.size() == expected.size());
    for (std::size_t i = 0; i < inside.size(); ++i) check(inside[i] == expected[i]);
    return 0;
}
