// Fuzzes the HTML layer: arbitrary bytes are repaired to UTF-8, parsed, queried with the selectors
// the analyzers use, serialised and walked. Selection must agree with per-element matching (same
// elements, document order, each once), a bounded copy of an element's markup must be the start of
// the whole, a second parse must give the same tree, and the document must serialise to valid
// UTF-8 that parses again.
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
using sitelens::html::Node;
using sitelens::html::Selector;

namespace {

const std::vector<Selector>& selectors() {
    static const std::vector<Selector> all = [] {
        std::vector<Selector> list;
        for (const char* text : {
                 "title", "body", "a[href]", "*[onclick]", "script:not([src])", "[itemscope][itemprop]",
                 R"(meta[property^="og:"], meta[name^="twitter:"])", "link[rel='stylesheet']:not([media='print'])",
                 "head > link[rel='stylesheet'], head > script:not([async]):not([defer])",
                 "img, video, h1, h2, .hero img, .banner img, [class*='hero'], [class*='banner']",
                 "p, h1, h2, h3, h4, h5, h6, li, td, th, figcaption, article, section, main, .content",
                 "script, style, code, pre, noscript, template, svg, iframe", "#root, #app, [data-reactroot]",
                 "div p a", "ul > li + li", "h1 ~ p", "[lang|=en], [rel~=author], [src$='.js'], [href*=x i]",
             }) {
            list.push_back(Selector::must_parse(text));
        }
        return list;
    }();
    return all;
}

// A broken invariant names itself before the abort that libFuzzer reports.
#define check(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

void exercise(const Element& element) {
    volatile std::size_t sink = 0;
    const std::string outer = element.outer_html();
    sink = sink + outer.size() + element.inner_html().size() + element.text().size();
    // A bounded copy is the start of the whole, cut where a character begins.
    for (const std::size_t bound : {0, 1, 2, 61, 4096, 65536}) {
        check(element.outer_html(bound) == sitelens::utf8::truncate(outer, bound));
    }
    // attr() looks a name up through the whole list: asking it for each of an element's tens of
    // thousands of attributes took minutes, so the first ones and the last one are asked.
    const auto attributes = element.attributes();
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i >= 32 && i + 1 < attributes.size()) continue;
        const auto value = element.attr(attributes[i].name);
        check(value.has_value() && *value == attributes[i].value);
    }
    sink = sink + element.text_nodes().size() + element.local_name().size();
    if (const auto parent = element.parent_element()) sink = sink + parent->child_elements().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = sitelens::utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const Document document = Document::parse(html);

    static const Selector ANY = Selector::must_parse("*");
    const std::vector<Element> all = document.select(ANY);
    check(!all.empty() && all.front() == document.root());

    for (const auto& selector : selectors()) {
        const auto found = document.select(selector);
        std::size_t next = 0;
        for (const auto& element : all) {
            const bool matches = selector.matches(element);
            if (next < found.size() && found[next] == element) {
                check(matches);
                ++next;
            } else {
                check(!matches);
            }
        }
        check(next == found.size());
        for (std::size_t i = 0; i < found.size() && i < 8; ++i) exercise(found[i]);
        const auto first = document.select_first(selector);
        check(first.has_value() == !found.empty());
        check(!first || *first == found.front());
    }

    if (const auto body = document.select_first(selectors()[1])) {
        const auto inside = body->select(selectors()[2]);
        for (const auto& element : inside) check(selectors()[2].matches(element));
    }

    const std::string serialised = document.html_serialize();
    check(sitelens::utf8::is_valid(serialised));
    // Trees are recycled between documents; a tree with another history must build the same.
    const Document twin = Document::parse(html);
    check(twin.html_serialize() == serialised);
    const Document again = Document::parse(serialised);
    volatile std::size_t sink = again.html_serialize().size();
    (void)sink;
    return 0;
}
