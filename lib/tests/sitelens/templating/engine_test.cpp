// The template engine: one table of template / context / expected text for everything it
// renders, one of templates it refuses or cannot render, and the few behaviours a table
// cannot show (limits, replacing a template, large loops).
#include "sitelens/templating/engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::templating {
namespace {

// The ordered JSON type keeps keys as written, which the loop over {"z":1,"a":2} depends on: it
// expects z=1;a=2; and the default nlohmann type would sort a first. Malformed JSON throws here,
// so a typing slip in a table shows up as an exception and not as a template error.
Value context_of(const char* json) { return Value::from_json(nlohmann::ordered_json::parse(json)); }

// Each call builds its own engine, so no template or limit carries over between table rows. A
// parse error comes back through the same result as a render error, and only the display text
// tells them apart. The name matters as well, since its ending decides whether output is escaped.
Result<std::string> render_once(const std::string& name, const std::string& source, const char* context) {
    Engine engine;
    if (auto added = engine.add_template(name, source); !added) return tl::unexpected(added.error());
    return engine.render(name, context_of(context));
}

struct Case {
    const char* source;
    const char* context;
    const char* expected;
};

// Undefined names are accepted by if, or, default and the defined tests, though printing one is an
// error. Both and and or return an operand, not a boolean: with a=1 and b="x", a and b prints x.
// The filter default('d') leaves an empty string alone, and only default('d', true) replaces it. A
// name set inside a loop body is gone after the loop. Text that comes from the context is not
// parsed again, so a value containing {{ x }} is printed with its braces.
TEST(TemplateEngine, RendersTheCaseTable) {
    // Some expected values look odd until traced. Rounding goes away from zero at a half and
    // yields a float: 0.125 to two places is 0.13, -2.5 is -3.0 and the integer 5 is 5.0. Text is
    // counted in characters, not bytes, so the first three of "été-ok" are "été" although they
    // take five bytes. A limit of 10 in truncate includes the dots: seven letters plus three. In
    // the list case the dash in the for and endfor tags removes the newline and indent before
    // them, leaving one line per item.
    const std::vector<Case> cases = {
        // text, output, comments, raw, whitespace control
        {"plain text", "{}", "plain text"},
        {"{{ name }}!", R"({"name":"Ada"})", "Ada!"},
        {"a{# note #}b", "{}", "ab"},
        {"{% raw %}{{ x }}{#main{color:red}{% if %}{% endraw %}", "{}", "{{ x }}{#main{color:red}{% if %}"},
        {"a  {{- x -}}  b", R"({"x":1})", "a1b"},
        {"<ul>\n  {%- for i in xs %}\n  <li>{{ i }}</li>\n  {%- endfor %}\n</ul>", R"({"xs":[1,2]})",
         "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>"},
        {"x {#- c -#} y", "{}", "xy"},
        {"{ not a tag } {", "{}", "{ not a tag } {"},
        // literals and printing
        {"{{ 'it\\'s' }}|{{ \"q\\\"\" }}|{{ 42 }}|{{ 2.5 }}|{{ 1e3 }}", "{}", "it&#39;s|q&quot;|42|2.5|1000.0"},
        {"{{ true }} {{ false }} {{ none }}|{{ n }}|", R"({"n":null})", "true false ||"},
        {"{{ f }} {{ g }} {{ big }} {{ neg }}", R"({"f":100.0,"g":0.1,"big":18446744073709551615,"neg":-3})",
         "100.0 0.1 18446744073709551615 -3"},
        {"{{ xs }} {{ m }}", R"({"xs":[1,"a",null],"m":{"k":true}})", "[1, &quot;a&quot;, none] {&quot;k&quot;: true}"},
        // variables, attributes, items, slices
        {"{{ v.location.line }}:{{ v['location']['column'] }}", R"({"v":{"location":{"line":3,"column":9}}})", "3:9"},
        {"{{ xs[0] }}{{ xs[-1] }}{{ xs.1 }}", R"({"xs":["a","b","c"]})", "acb"},
        {"{% for x in xs[:2] %}{{ x }}{% endfor %}|{{ xs[1:]|length }}", R"({"xs":[1,2,3]})", "12|2"},
        {"{{ t[:3] }}|{{ t[-2:] }}|{{ t[1] }}", R"({"t":"été-ok"})", "été|ok|t"},
        {"{{ m.missing is defined }} {{ s.attr is undefined }}", R"({"m":{},"s":"x"})", "false true"},
        // and / or / not, comparisons, concatenation, unary minus
        {"{{ og_title or title or 'No title' }}", R"({"og_title":"","title":null})", "No title"},
        {"{{ og_title or title or 'No title' }}", R"({"og_title":"","title":"T"})", "T"},
        {"{{ author or 'N/A' }}", "{}", "N/A"},
        {"{{ a and b }}|{{ not a }}|{{ not (a and b) }}", R"({"a":1,"b":"x"})", "x|false|false"},
        {"{{ 1 < 2 }}{{ 2 <= 2 }}{{ 3 > 4 }}{{ 'b' >= 'a' }}{{ 1 == 1.0 }}{{ 'a' != 'a' }}", "{}",
         "truetruefalsetruetruefalse"},
        {"{{ xs|length > 0 }}", R"({"xs":[]})", "false"},
        {"{{ 'a' ~ 1 ~ none }}|{{ -n }}|{{ -2.5 }}", R"({"n":4})", "a1|-4|-2.5"},
        // if / elif / else, set, loop
        {"{% if n > 5 %}big{% elif n > 1 %}mid{% else %}small{% endif %}", R"({"n":3})", "mid"},
        {"{% if missing %}yes{% else %}no{% endif %}", "{}", "no"},
        {"{% for f in falsy %}{% if f %}T{% else %}F{% endif %}{% endfor %}", R"({"falsy":[null,false,0,0.0,"",[],{}]})",
         "FFFFFFF"},
        {"{% set label = title or 'No title' %}{{ label }}", "{}", "No title"},
        {"{% for x in xs %}{% set y = x %}{% endfor %}{{ y is defined }}", R"({"xs":[1]})", "false"},
        {"{% for x in xs %}{{ loop.index }}/{{ loop.length }}{% if not loop.last %},{% endif %}{% endfor %}",
         R"({"xs":["a","b","c"]})", "1/3,2/3,3/3"},
        {"{% for x in xs %}{{ loop.index0 }}{{ loop.first }}{% endfor %}", R"({"xs":[7,8]})", "0true1false"},
        {"{% for k in m %}{{ k }}={{ m[k] }};{% endfor %}", R"({"m":{"z":1,"a":2}})", "z=1;a=2;"},
        {"{% for x in xs %}{% for y in x %}{{ y }}{% endfor %}{% endfor %}", R"({"xs":[[1,2],[3]]})", "123"},
        // filters
        {"{{ 0.125|round(2) }} {{ 2.5|round }} {{ -2.5|round }} {{ 5|round(1) }} {{ 1.23456|round(4) }}", "{}",
         "0.13 3.0 -3.0 5.0 1.2346"},
        {"{{ avg|round(2) }}", R"({"avg":0})", "0.0"},
        {"{{ xs|length }} {{ 'été'|length }} {{ m|length }}", R"({"xs":[1,2],"m":{"a":1}})", "2 3 1"},
        {"{{ rating|replace('-', ' ') }}", R"({"rating":"needs-improvement"})", "needs improvement"},
        {"{{ x|default('d') }}|{{ e|default('d') }}|{{ e|default('d', true) }}|{{ x|default }}", R"({"e":""})",
         "d||d|"},
        {"{{ s|truncate(10) }}|{{ s|truncate(100) }}", R"({"s":"abcdefghijklmno"})", "abcdefg...|abcdefghijklmno"},
        {"{{ html }}|{{ html|safe }}", R"({"html":"<b>&</b>"})", "&lt;b&gt;&amp;&lt;/b&gt;|<b>&</b>"},
        {"{{ (html|safe) ~ '<' }}", R"({"html":"<b>"})", "<b>&lt;"},
        {"{{ html|safe|truncate(100) }}", R"({"html":"<i>"})", "&lt;i&gt;"},
        // tests
        {"{{ x is defined }}{{ x is undefined }}{{ n is none }}{{ n is not none }}", R"({"n":null})",
         "falsetruetruefalse"},
        {"{{ p is true }}{{ p is false }}{{ q is false }}{{ 1 is true }}", R"({"p":true,"q":false})",
         "truefalsetruefalse"},
        {"{{ s is string }}{{ l is sequence }}{{ s is sequence }}{{ m is mapping }}{{ l is mapping }}",
         R"({"s":"x","l":[],"m":{}})", "truetruefalsetruefalse"},
        {"{% if kw is defined and kw %}table{% else %}none{% endif %}", R"({"kw":[]})", "none"},
        // escaping spellings; "/" stays
        {"{{ s }}", R"({"s":"</script>&\"'/"})", "&lt;/script&gt;&amp;&quot;&#39;/"},
        {"{{ s }}", R"({"s":"{{ x }}{% if %}{json_data}]]>"})", "{{ x }}{% if %}{json_data}]]&gt;"},
    };
    // The mark set by the safe filter belongs to a value and can be lost. Joining keeps it for its
    // own part only, so (html|safe) ~ '<' gives <b>&lt;, while truncate returns an unmarked string
    // even when nothing is cut, and <i> is escaped again. A null prints as nothing on its own and
    // adds nothing to a join, but shows as none inside a printed list.
    for (const auto& c : cases) {
        const auto rendered = render_once("case.html", c.source, c.context);
        // A row that fails to render ends the whole test, because the next line reads the value; a
        // row with the wrong text is only recorded and the loop goes on.
        ASSERT_TRUE(rendered) << c.source << "\n" << rendered.error().display();
        EXPECT_EQ(*rendered, c.expected) << c.source;
    }
}

// The template's name selects escaping: the same kind of value that case.html would print as
// &lt;a&gt; passes through note.txt unchanged.
TEST(TemplateEngine, EscapesOnlyHtmlTemplates) {
    const auto text = render_once("note.txt", "{{ s }}", R"({"s":"<a>"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "<a>");
}

// Shared by the parse and the render tables; the text is the full chain of causes, not just the
// outermost message.
struct Refusal {
    const char* source;
    const char* expected_display;
};

// An error is a chain that display joins with colons: the template, then the line, then the cause.
// The line is where parsing stopped, and a block that was left open is reported with its own
// opening line.
TEST(TemplateEngine, ParseErrorsCarryTheLineAndCauseChain) {
    // In the second row endfor arrives while if is the innermost open block, so the message blames
    // the if and not the for. The tags include, import, extends and macro fail as unknown names
    // before their arguments matter. Unknown filters and tests are also found here, without any
    // context, so a misspelt one fails when the template is added and not on its first render.
    const std::vector<Refusal> cases = {
        {"{% if x %}\nopen",
         "syntax error in template t.html: line 2: unexpected end of template: the 'if' block opened on line 1 is "
         "not closed"},
        {"a\n{% for x in xs %}{% if x %}{% endfor %}",
         "syntax error in template t.html: line 2: unexpected 'endfor' tag: the 'if' block opened on line 2 is not "
         "closed"},
        {"{% include 'other.html' %}", "syntax error in template t.html: line 1: unknown tag 'include'"},
        {"{% import 'm' as m %}", "syntax error in template t.html: line 1: unknown tag 'import'"},
        {"{% extends 'base.html' %}", "syntax error in template t.html: line 1: unknown tag 'extends'"},
        {"{% macro m() %}{% endmacro %}", "syntax error in template t.html: line 1: unknown tag 'macro'"},
        {"{% endif %}", "syntax error in template t.html: line 1: unexpected 'endif' tag: no open block takes it here"},
        {"{{ x | upper }}", "syntax error in template t.html: line 1: unknown filter 'upper'"},
        {"{{ x is odd }}", "syntax error in template t.html: line 1: unknown test 'odd'"},
        {"{{ range(3) }}", "syntax error in template t.html: line 1: calls are not supported"},
        {"{{ }}", "syntax error in template t.html: line 1: expected an expression, found the end of the tag"},
        {"{{ 'open }}", "syntax error in template t.html: line 1: unterminated string literal"},
        {"{{ x", "syntax error in template t.html: line 1: expected the end of the tag, found the end of the template"},
        {"{# never closed", "syntax error in template t.html: line 1: unexpected end of template: the comment opened "
                            "on line 1 is not closed"},
        {"{% raw %}x", "syntax error in template t.html: line 1: unexpected end of template: the 'raw' block opened on "
                       "line 1 is not closed"},
        {"{{ a < b < c }}", "syntax error in template t.html: line 1: comparisons cannot be chained; use 'and'"},
        {"{{ x @ y }}", "syntax error in template t.html: line 1: unexpected character '@'"},
    };
    for (const auto& c : cases) {
        Engine engine;
        const auto added = engine.add_template("t.html", c.source);
        ASSERT_FALSE(added) << c.source;
        EXPECT_EQ(added.error().display(), c.expected_display) << c.source;
        // The outermost message holds only the template's name; the line and the cause appear in
        // display alone.
        EXPECT_EQ(added.error().message(), "syntax error in template t.html");
    }
}

// These templates all parse and fail only once values are known. Looking up a missing key is
// allowed and gives an undefined value; the error comes from using it. With a={}, a.b is undefined
// without complaint, and reading c from it fails with the path a.b in the message.
TEST(TemplateEngine, RenderErrorsNameTheTemplateAndLine) {
    const std::vector<Refusal> cases = {
        {"ok\n{{ missing }}", "could not render template t.html: line 2: cannot print 'missing': it is undefined"},
        {"{{ a.b.c }}", "could not render template t.html: line 1: cannot read attribute 'c' of 'a.b': it is undefined"},
        {"{% for x in nothing %}{% endfor %}",
         "could not render template t.html: line 1: cannot iterate over 'nothing': it is undefined"},
        {"{% for x in 3 %}{% endfor %}", "could not render template t.html: line 1: cannot iterate over a number"},
        {"{{ missing|length }}", "could not render template t.html: line 1: cannot filter 'missing': it is undefined"},
        {"{{ 'a' < 1 }}", "could not render template t.html: line 1: cannot order a string and a number"},
        {"{{ 'x'|round(2) }}", "could not render template t.html: line 1: cannot round a string"},
        {"{{ 3|length }}", "could not render template t.html: line 1: cannot take the length of a number"},
        {"{{ missing ~ 'x' }}", "could not render template t.html: line 1: cannot join 'missing': it is undefined"},
    };
    for (const auto& c : cases) {
        // One context serves every row: a is an empty map, and the names missing and nothing are
        // deliberately not in it.
        const auto rendered = render_once("t.html", c.source, R"({"a":{}})");
        ASSERT_FALSE(rendered) << c.source;
        EXPECT_EQ(rendered.error().display(), c.expected_display) << c.source;
    }
}

// Adding under an existing name replaces the template only if the new text parses, so a bad edit
// leaves the working one in place.
TEST(TemplateEngine, AFailedAddKeepsTheEarlierTemplate) {
    Engine engine;
    ASSERT_TRUE(engine.add_template("t.html", "first"));
    EXPECT_FALSE(engine.add_template("t.html", "{% if %}"));
    const auto rendered = engine.render("t.html", Value(Map{}));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(*rendered, "first");
    // Rendering a name that was never added is an error result, not empty output.
    EXPECT_FALSE(engine.render("other.html", Value(Map{})));
}

// The default limits have to admit a loop of this size. Items run from 0 to 99999, so the last one
// prints 99999 next to a length of 100000.
TEST(TemplateEngine, LoopsOverAHundredThousandItems) {
    List items;
    for (int i = 0; i < 100000; ++i) items.emplace_back(i);
    Map context;
    // Moving the list, and later the context, avoids copying a hundred thousand values.
    context.set("xs", Value(std::move(items)));
    Engine engine;
    // Printing only on the last pass keeps the output to twelve characters, so the test exercises
    // the iteration count and not the output size.
    ASSERT_TRUE(engine.add_template("t.html", "{% for x in xs %}{% if loop.last %}{{ x }}/{{ loop.length }}{% endif %}{% endfor %}"));
    const auto rendered = engine.render("t.html", Value(std::move(context)));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(*rendered, "99999/100000");
}

TEST(TemplateEngine, LimitsEndARunawayRender) {
    Engine engine;
    // The first number caps the output size and the second the loop iterations. The limits stay
    // with the engine, so they apply to both templates below.
    engine.set_limits({1000, 50});
    // Ten items nested in ten give 100 inner passes, over the cap of 50, while the full output
    // would be only 110 characters, under 1000. Iterations are therefore counted across nested
    // loops, since neither loop alone passes 50.
    ASSERT_TRUE(engine.add_template("t.html", "{% for a in xs %}{% for b in xs %}{{ a }}{% endfor %}{% endfor %}"));
    const auto rendered = engine.render("t.html", context_of(R"({"xs":[1,2,3,4,5,6,7,8,9,10]})"));
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().display(), "could not render template t.html: line 1: the loop iteration limit was reached");
    // Here the roles are reversed: three passes stay far below 50, but three copies of the long
    // string exceed the 1000 allowed for output.
    ASSERT_TRUE(engine.add_template("big.html", "{% for a in xs %}{{ s }}{% endfor %}"));
    const auto big = engine.render("big.html", context_of(R"({"xs":[1,2,3],"s":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"})"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().display(), "could not render template big.html: line 1: the output size limit was reached");
}

// Each text must come back as an error from add_template. Recursing to the full depth could
// exhaust the stack, which would end the test process instead of failing one assertion.
TEST(TemplateEngine, RefusesNestingTooDeepForTheStack) {
    Engine engine;
    std::string deep = "{{ ";
    for (int i = 0; i < 500; ++i) deep += "(";
    deep += "1";
    for (int i = 0; i < 500; ++i) deep += ")";
    deep += " }}";
    EXPECT_FALSE(engine.add_template("t.html", deep));
    // A chain has no brackets but is still nested, since each .a applies to everything before it:
    // x.a.a means (x.a).a, so depth grows with length.
    std::string chain = "{{ x";
    for (int i = 0; i < 5000; ++i) chain += ".a";
    chain += " }}";
    EXPECT_FALSE(engine.add_template("t.html", chain));
    std::string blocks;
    for (int i = 0; i < 500; ++i) blocks += "{% if x %}";
    EXPECT_FALSE(engine.add_template("t.html", blocks));
}

}  // namespace
}  // namespace sitelens::templating
