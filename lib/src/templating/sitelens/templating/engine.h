// A small template engine with Jinja-like syntax: {{ output }}, if/elif/else, for with `loop`,
// set, comments, raw, "-" whitespace control; literals, attribute, item and slice access,
// and/or/not, comparisons, "~"; the filters default, length, replace, round, safe and truncate;
// the tests defined, undefined, none, true, false, string, sequence and mapping.
// Templates whose name ends in ".html" escape every printed value unless it is marked safe.
// Printing, iterating or reading an attribute of an undefined value is a render error; testing
// it is not. There is no include, import, file or call feature: a template sees its context only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sitelens/templating/value.h"
#include "sitelens/types/error.h"

namespace sitelens::templating {

namespace syntax {
struct Template;
}

// Bounds on one render, for templates that come from users or fuzzers; 0 means no bound.
struct RenderLimits {
    std::size_t max_output_bytes = 0;
    std::uint64_t max_loop_iterations = 0;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    // Parses `source` and keeps it under `name`, replacing a template of that name. A syntax
    // error comes back as "syntax error in template <name>" with the line and what is wrong as
    // its causes, and the engine keeps what it held before.
    Result<void> add_template(const std::string& name, std::string_view source);
    bool has_template(std::string_view name) const;

    // Renders `name` with the variables of `context` (a map; anything else gives no variables).
    // Errors read "could not render template <name>" with the line and the reason as causes.
    Result<std::string> render(std::string_view name, const Value& context) const;

    void set_limits(RenderLimits limits) { limits_ = limits; }

private:
    std::map<std::string, std::unique_ptr<syntax::Template>, std::less<>> templates_;
    RenderLimits limits_;
};

// The HTML escaping of printed values: & < > " ' become &amp; &lt; &gt; &quot; &#39;.
void append_escaped(std::string& out, std::string_view text);

}  // namespace sitelens::templating
