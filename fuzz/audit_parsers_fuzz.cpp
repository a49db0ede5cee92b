// Fuzzes the srcset parser and the inline-style readers of the mobile and CSS analyzers. The
// input is parsed as a srcset directly, then put into a style attribute, a srcset attribute and a
// style element of a small page that both analyzers read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sitelens/analyzers/css/css_analyzer.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace {

#define check(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

// The text as an attribute value inside double quotes.
std::string quoted(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sitelens::analyzers;
    static const auto page_url = *sitelens::url::parse("https://fuzz.test/");
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every candidate is a non-empty run of the input; there are never more than the input has
    // bytes.
    const auto candidates = mobile::parse_srcset(text);
    check(candidates.size() <= size);
    for (const auto& candidate : candidates) {
        check(candidate.url.data() >= text.data() && candidate.url.data() + candidate.url.size() <= text.data() + size);
    }

    const std::string value = quoted(text);
    // The style element's text cannot close the element and add markup of its own.
    std::string sheet(text);
    for (char& c : sheet)
        if (c == '<') c = ' ';
    const std::string html = "<html><head><style>" + sheet + "</style></head><body>" +
                             "<button style=\"" + value + "\">b</button><p style=\"font-size:" + value + "\">p</p>" +
                             "<img src=\"a.png\" srcset=\"" + value + "\"></body></html>";
    const auto document = sitelens::html::Document::parse(html);
    mobile::MobileAnalyzer mobile;
    check(mobile.analyze(document, page_url).has_value());
    check(mobile.image_sets.size() == 1);
    check(mobile.touch_targets.size() == 1);
    css::CSSAnalyzer css;
    check(css.analyze(document, page_url).has_value());
    check(css.result && css.result->inline_styles_count == 2);
    return 0;
}
