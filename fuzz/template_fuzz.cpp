// Parses arbitrary bytes as a template (an override template is user input) and renders it
// against a fixed context, escaped and unescaped, under render limits. Failures must come back
// as the engine's errors, never as crashes or unbounded work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sitelens/templating/engine.h"

namespace templating = sitelens::templating;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

const templating::Value& fixed_context() {
    static const templating::Value context = [] {
        templating::List pages;
        for (int i = 0; i < 200; ++i) {
            templating::Map page;
            page.set("url", templating::Value("https://shop.test/" + std::to_string(i)));
            page.set("issues", templating::Value(i % 7));
            pages.emplace_back(std::move(page));
        }
        templating::Map location;
        location.set("line", templating::Value(3));
        templating::Map context;
        context.set("title", templating::Value("</script>{{ x }}{% if %}{json_data}]]>"));
        context.set("url", templating::Value("javascript:alert(1)"));
        context.set("none_value", templating::Value::none());
        context.set("score", templating::Value(87.5));
        context.set("count", templating::Value(std::int64_t{-4}));
        context.set("big", templating::Value(std::uint64_t{18446744073709551615ULL}));
        context.set("flag", templating::Value(true));
        context.set("empty", templating::Value(templating::List{}));
        context.set("pages", templating::Value(std::move(pages)));
        context.set("location", templating::Value(std::move(location)));
        context.set("html", templating::Value::safe_text("<b>bold</b>"));
        context.set("text", templating::Value("été ünïcödé 😀"));
        return templating::Value(std::move(context));
    }();
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"fuzz.html", "fuzz.txt"}) {
        templating::Engine engine;
        engine.set_limits({1 << 20, 100'000});
        const auto added = engine.add_template(name, source);
        if (!added) {
            check(added.error().message() == std::string("syntax error in template ") + name);
            check(!added.error().causes().empty());
            continue;
        }
        const auto rendered = engine.render(name, fixed_context());
        if (!rendered) {
            check(rendered.error().message() == std::string("could not render template ") + name);
            continue;
        }
        // The limit is checked after each piece, and no piece is longer than the limit or the source.
        check(rendered->size() <= 2 * (1u << 20) + source.size());
    }
    return 0;
}
