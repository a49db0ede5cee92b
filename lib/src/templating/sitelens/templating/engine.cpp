// Rendering: walks a parsed template over a context, with scopes for loops and `set`, the
// filters and tests, escaping, and the render limits. Failures unwind as one internal
// exception and come back as errors naming the template and the line.
#include "sitelens/templating/engine.h"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sitelens/templating/syntax.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::templating {
namespace {

using syntax::CompareOp;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Node;
using syntax::NodeKind;

// Turns a stored template and a context value into one text. Engine keeps parsed templates by
// name, and each render builds a new Renderer that walks the nodes, evaluates their expressions by
// recursion and appends to a single output string. Names resolve through a stack of scopes,
// innermost first, and then through the context. The safe mark on a text travels with its value
// and decides at print time whether it is escaped. A raise anywhere in the walk abandons the
// partial output.
struct RenderError {
    int line;
    std::string what;
};

// Being noreturn lets functions such as slice and negate end in a raise without a dummy return
// value.
[[noreturn]] void raise(int line, std::string what) { throw RenderError{line, std::move(what)}; }

// The phrases carry their article so that they fit straight into messages such as "cannot slice a
// number".
std::string_view kind_name(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Undefined: return "an undefined value";
        case Value::Kind::None: return "none";
        case Value::Kind::Bool: return "a boolean";
        case Value::Kind::Int:
        case Value::Kind::UInt:
        case Value::Kind::Float: return "a number";
        case Value::Kind::Text: return "a string";
        case Value::Kind::List: return "a list";
        case Value::Kind::Map: return "a mapping";
    }
    return "a value";
}

// "a.b", "a['k']" for the messages about undefined values.
std::string describe(const Expr& e) {
    switch (e.kind) {
        case ExprKind::Name: return e.name;
        case ExprKind::Attr: return describe(*e.left) + "." + e.name;
        case ExprKind::Item:
            if (e.right->kind == ExprKind::Literal) return describe(*e.left) + "[" + e.right->literal.to_text() + "]";
            // A computed key appears as "[...]", since only the expression is at hand here and not
            // its value.
            return describe(*e.left) + "[...]";
        default: return "expression";
    }
}

// Characters of valid UTF-8 text, as byte offsets (one past the last included).
std::vector<std::size_t> char_starts(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a character, and any other byte starts one: "héy" gives
    // 0, 1, 3. The size of the list is the character count, and callers take text.size() as the
    // end of the last character.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

// Python's slice bounds for a sequence of n elements (step 1).
std::pair<std::int64_t, std::int64_t> slice_bounds(std::int64_t n, const Value& start, const Value& stop, int line) {
    auto bound = [&](const Value& v, std::int64_t fallback) -> std::int64_t {
        // slice passes an omitted bound as undefined. A bound naming an undefined variable
        // therefore also means the start or the end of the sequence.
        if (v.is_undefined() || v.is_none()) return fallback;
        if (v.kind() != Value::Kind::Int) raise(line, fmt::format("slice bounds must be integers, not {}", kind_name(v)));
        std::int64_t i = v.as_int();
        // Negative bounds count from the end and stop at 0, large ones stop at n. With n = 5, -2
        // becomes 3, -9 becomes 0 and 8 becomes 5.
        if (i < 0) i = std::max<std::int64_t>(0, n + i);
        return std::min(i, n);
    };
    const std::int64_t a = bound(start, 0);
    const std::int64_t b = bound(stop, n);
    // A stop before the start gives an empty range, so [4:2] of five elements is {4, 4}. Callers
    // rely on the second bound never being the smaller one.
    return {a, std::max(a, b)};
}

// Halves move away from zero, unlike Python's round: 2.5 gives 3 and -2.5 gives -3. With one
// digit, 0.25 is scaled to 2.5, rounded to 3 and returned as 0.3.
double round_half_away(double value, std::int64_t digits) {
    const double scale = std::pow(10.0, static_cast<double>(digits));
    const double scaled = value * scale;
    // Scaling can overflow, as 1e300 does with 15 digits; the value is then returned unrounded.
    // Infinities and NaN also leave here.
    if (!std::isfinite(scaled)) return value;
    return std::round(scaled) / scale;
}

// Serves a single render: run moves the output out, and the scopes and the iteration count are not
// reset. The context and the limits are held by reference and must outlive it.
class Renderer {
public:
    Renderer(bool autoescape, const Value& context, const RenderLimits& limits)
        : autoescape_(autoescape), context_(context), limits_(limits) {}

    std::string run(const syntax::Body& body) {
        // The bottom scope takes the template's top-level `set` names, so assign always has a
        // scope to write to and the context stays unchanged.
        scopes_.emplace_back();
        render_body(body);
        return std::move(out_);
    }

private:
    using Scope = std::vector<std::pair<std::string, Value>>;

    void render_body(const syntax::Body& body) {
        for (const Node& node : body) render_node(node);
    }

    void render_node(const Node& node) {
        switch (node.kind) {
            case NodeKind::Text: return emit(node.text, node.line);
            case NodeKind::Output: return print(evaluate(*node.expr), *node.expr);
            case NodeKind::Set: return assign(node.text, evaluate(*node.expr));
            case NodeKind::If:
                for (const auto& branch : node.branches) {
                    // A branch without a condition is taken as soon as it is reached, so it must
                    // come last. No scope is opened, which keeps names set inside an `if` visible
                    // after it.
                    if (!branch.condition || evaluate(*branch.condition).truthy()) return render_body(branch.body);
                }
                return;
            case NodeKind::For: return render_for(node);
        }
    }

    void render_for(const Node& node) {
        // items will point into seq or keys, so both must live until the loop ends, even if the
        // body sets the looped name to something else.
        const Value seq = evaluate(*node.expr);
        List keys;
        const List* items = nullptr;
        if (seq.is_list()) {
            items = &seq.as_list();
        } else if (seq.is_map()) {
            // Looping over a mapping yields its keys; the body looks up the values itself.
            for (const auto& entry : seq.as_map().entries()) keys.emplace_back(entry.first);
            items = &keys;
        } else if (seq.is_undefined()) {
            raise(node.line, fmt::format("cannot iterate over '{}': it is undefined", describe(*node.expr)));
        } else {
            // Text ends here as well: it is not walked character by character.
            raise(node.line, fmt::format("cannot iterate over {}", kind_name(seq)));
        }
        const auto n = static_cast<std::int64_t>(items->size());
        for (std::int64_t i = 0; i < n; ++i) {
            // The count runs across all loops of the render, nested ones included: ten outer
            // passes with ten inner ones each use 110. A limit of 100 allows the 100th pass and
            // stops the 101st; 0 means no limit.
            if (limits_.max_loop_iterations != 0 && ++iterations_ > limits_.max_loop_iterations)
                raise(node.line, "the loop iteration limit was reached");
            // Each pass gets its own scope, so a name set in one pass is gone in the next.
            scopes_.emplace_back();
            Map loop;
            // In the second of three passes, index is 2, index0 is 1, first and last are false and
            // length is 3.
            loop.set("index", Value(i + 1));
            loop.set("index0", Value(i));
            loop.set("first", Value(i == 0));
            loop.set("last", Value(i == n - 1));
            loop.set("length", Value(n));
            // A nested loop's own `loop` hides the outer one. Within this scope the entry precedes
            // the loop variable, so lookup finds it first even if the variable is also named
            // "loop".
            scopes_.back().emplace_back("loop", Value(std::move(loop)));
            scopes_.back().emplace_back(node.text, (*items)[static_cast<std::size_t>(i)]);
            render_body(node.body);
            scopes_.pop_back();
        }
    }

    // Only the innermost scope is searched. Setting `total` inside a loop therefore adds a new
    // entry that hides an outer `total`, and the outer value shows again after the pass.
    void assign(const std::string& name, Value value) {
        for (auto& entry : scopes_.back()) {
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        }
        scopes_.back().emplace_back(name, std::move(value));
    }

    // An unknown name gives an undefined value instead of a raise, so that `default` and `is
    // defined` can deal with it; most other uses raise later. Scopes come before the context, so
    // `set` can hide a context entry.
    Value lookup(const std::string& name) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
            for (const auto& entry : *scope)
                if (entry.first == name) return entry.second;
        if (context_.is_map())
            if (const Value* found = context_.as_map().find(name)) return *found;
        return {};
    }

    // Texts built by "~" and replace are held to the output limit too, so doubling a text in a
    // chain of sets cannot exhaust memory.
    Value bounded(std::string text, bool safe, int line) const {
        // Each text is measured by itself, apart from what out_ already holds. A text of exactly
        // the limit passes, and 0 turns the check off.
        if (limits_.max_output_bytes != 0 && text.size() > limits_.max_output_bytes)
            raise(line, "the output size limit was reached");
        return safe ? Value::safe_text(std::move(text)) : Value(std::move(text));
    }

    void emit(std::string_view text, int line) {
        // The text is appended before the total is measured, so out_ can pass the limit by one
        // piece before the raise discards it.
        out_ += text;
        if (limits_.max_output_bytes != 0 && out_.size() > limits_.max_output_bytes)
            raise(line, "the output size limit was reached");
    }

    void print(const Value& v, const Expr& e) {
        if (v.is_undefined()) raise(e.line, fmt::format("cannot print '{}': it is undefined", describe(e)));
        // Escaping is skipped for texts marked safe, and for every value when the template's name
        // does not end in ".html".
        if (v.is_safe() || !autoescape_) return emit(v.is_text() ? v.as_text() : v.to_text(), e.line);
        std::string escaped;
        append_escaped(escaped, v.is_text() ? v.as_text() : v.to_text());
        // The escaped form is what counts towards the output limit: "<" takes four bytes.
        emit(escaped, e.line);
    }

    Value evaluate(const Expr& e) {
        switch (e.kind) {
            case ExprKind::Literal: return e.literal;
            case ExprKind::Name: return lookup(e.name);
            case ExprKind::Attr: return attribute(e);
            case ExprKind::Item: return item(e);
            case ExprKind::Slice: return slice(e);
            case ExprKind::Not: return Value(!evaluate(*e.left).truthy());
            case ExprKind::And: {
                // `and` and `or` return one of their operands, not a boolean, and leave the right
                // side unevaluated when the left one decides. An expression on the right that
                // would raise is then never reached.
                Value left = evaluate(*e.left);
                return left.truthy() ? evaluate(*e.right) : left;
            }
            case ExprKind::Or: {
                Value left = evaluate(*e.left);
                return left.truthy() ? left : evaluate(*e.right);
            }
            case ExprKind::Compare: return Value(compare(e));
            case ExprKind::Concat: return concat(e);
            case ExprKind::Negate: return negate(e);
            case ExprKind::Filter: return filter(e);
            // Comparing with negated flips the answer for `is not`.
            case ExprKind::Test: return Value(test(e) != e.negated);
        }
        return {};
    }

    // For operands where undefined has no meaning. The action completes the message, as in "cannot
    // slice 'a.b': it is undefined", and the line reported is the operand's own.
    Value defined_operand(const Expr& operand, std::string_view action) {
        Value v = evaluate(operand);
        if (v.is_undefined()) raise(operand.line, fmt::format("cannot {} '{}': it is undefined", action, describe(operand)));
        return v;
    }

    // Only an undefined base raises; a missing key gives undefined. If `a` is a mapping without
    // `b`, `a.b` can still take a default, while `a.b.c` raises.
    Value attribute(const Expr& e) {
        const Value base = defined_operand(*e.left, "read attribute '" + e.name + "' of");
        if (base.is_map()) {
            const Value* found = base.as_map().find(e.name);
            return found ? *found : Value();
        }
        if (base.is_list() && !e.name.empty() && e.name[0] >= '0' && e.name[0] <= '9') {
            // Lets `rows.0` read the first element. A number too large for strtoull comes back as
            // its maximum, which fails the range check and gives undefined.
            const auto index = std::strtoull(e.name.c_str(), nullptr, 10);
            return index < base.as_list().size() ? base.as_list()[index] : Value();
        }
        return {};
    }

    Value item(const Expr& e) {
        const Value base = defined_operand(*e.left, "index");
        const Value key = defined_operand(*e.right, "use as an index");
        if (base.is_map()) {
            // A key of the wrong kind counts as a miss, just like an absent key.
            if (!key.is_text()) return {};
            const Value* found = base.as_map().find(key.as_text());
            return found ? *found : Value();
        }
        if (key.kind() != Value::Kind::Int) return {};
        std::int64_t i = key.as_int();
        if (base.is_list()) {
            const auto n = static_cast<std::int64_t>(base.as_list().size());
            // With three elements, -1 becomes 2, while -4 becomes -1 and fails the range check
            // below, giving undefined.
            if (i < 0) i += n;
            return (i >= 0 && i < n) ? base.as_list()[static_cast<std::size_t>(i)] : Value();
        }
        if (base.is_text()) {
            // Text is indexed by character: in "héy" the starts are 0, 1, 3, so index 1 takes
            // bytes 1 up to 3, the whole "é".
            const auto starts = char_starts(base.as_text());
            const auto n = static_cast<std::int64_t>(starts.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) return {};
            const std::size_t from = starts[static_cast<std::size_t>(i)];
            const std::size_t to = i + 1 < n ? starts[static_cast<std::size_t>(i + 1)] : base.as_text().size();
            // The character comes back without the safe mark, even from a safe text, whereas slice
            // keeps it.
            return Value(base.as_text().substr(from, to - from));
        }
        return {};
    }

    Value slice(const Expr& e) {
        const Value base = defined_operand(*e.left, "slice");
        const Value start = e.start ? evaluate(*e.start) : Value();
        const Value stop = e.stop ? evaluate(*e.stop) : Value();
        if (base.is_list()) {
            const auto& list = base.as_list();
            const auto [a, b] = slice_bounds(static_cast<std::int64_t>(list.size()), start, stop, e.line);
            // slice_bounds keeps 0 <= a <= b <= size, so both iterators are valid and an empty
            // range gives an empty list.
            return Value(List(list.begin() + a, list.begin() + b));
        }
        if (base.is_text()) {
            const std::string& text = base.as_text();
            const auto starts = char_starts(text);
            const auto [a, b] = slice_bounds(static_cast<std::int64_t>(starts.size()), start, stop, e.line);
            // A bound equal to the character count has no entry in starts and stands for the end
            // of the text. For "héy"[1:3] the bytes run from 1 to 4, giving "éy".
            const std::size_t from = a < static_cast<std::int64_t>(starts.size()) ? starts[a] : text.size();
            const std::size_t to = b < static_cast<std::int64_t>(starts.size()) ? starts[b] : text.size();
            std::string part = text.substr(from, to - from);
            return base.is_safe() ? Value::safe_text(std::move(part)) : Value(std::move(part));
        }
        raise(e.line, fmt::format("cannot slice {}", kind_name(base)));
    }

    bool compare(const Expr& e) {
        const Value a = evaluate(*e.left);
        const Value b = evaluate(*e.right);
        // Equality accepts operands of any kind, undefined included; only ordering insists on two
        // numbers or two texts.
        if (e.op == CompareOp::Eq) return equal(a, b);
        if (e.op == CompareOp::Ne) return !equal(a, b);
        int order = 0;
        if (a.is_number() && b.is_number()) {
            const double x = a.to_double(), y = b.to_double();
            // Two Ints are compared as integers, because a double cannot tell 9007199254740993
            // from 9007199254740992. Other pairs of numbers go through double.
            if (a.kind() == Value::Kind::Int && b.kind() == Value::Kind::Int)
                order = a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
            else
                order = x < y ? -1 : (x > y ? 1 : 0);
        } else if (a.is_text() && b.is_text()) {
            // The order is by byte value, with no regard to language or case, so "Z" comes before
            // "a".
            const int c = a.as_text().compare(b.as_text());
            order = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else {
            raise(e.line, fmt::format("cannot order {} and {}", kind_name(a), kind_name(b)));
        }
        switch (e.op) {
            case CompareOp::Lt: return order < 0;
            case CompareOp::Gt: return order > 0;
            case CompareOp::Le: return order <= 0;
            case CompareOp::Ge: return order >= 0;
            default: return false;
        }
    }

    Value concat(const Expr& e) {
        const Value a = defined_operand(*e.left, "join");
        const Value b = defined_operand(*e.right, "join");
        // A safe side stays safe only if the other side is escaped first.
        if (autoescape_ && (a.is_safe() || b.is_safe())) {
            std::string out;
            for (const Value* v : {&a, &b}) {
                // Safe "<b>" joined with plain "a&b" gives "<b>a&amp;b". The result is marked
                // safe, so print does not escape it a second time.
                if (v->is_safe())
                    out += v->as_text();
                else
                    append_escaped(out, v->to_text());
            }
            return bounded(std::move(out), true, e.line);
        }
        // Two plain texts are joined as they are; print escapes the whole later if needed.
        return bounded(a.to_text() + b.to_text(), false, e.line);
    }

    Value negate(const Expr& e) {
        const Value v = defined_operand(*e.left, "negate");
        switch (v.kind()) {
            case Value::Kind::Int: return Value(-v.as_int());
            case Value::Kind::UInt:
            // An unsigned value is negated as a double, so one beyond 2^53 may lose its low
            // digits.
            case Value::Kind::Float: return Value(-v.to_double());
            default: raise(e.line, fmt::format("cannot negate {}", kind_name(v)));
        }
    }

    // Evaluates the arguments in order and raises on an undefined one. `safe` and `length` call it
    // only to refuse arguments.
    std::vector<Value> arguments(const Expr& e, std::size_t most) {
        if (e.args.size() > most)
            raise(e.line, fmt::format("filter '{}' takes at most {} argument{}", e.name, most, most == 1 ? "" : "s"));
        std::vector<Value> args;
        for (const auto& arg : e.args) args.push_back(defined_operand(*arg, "pass"));
        return args;
    }

    std::int64_t int_argument(const std::vector<Value>& args, std::size_t i, std::int64_t fallback, const Expr& e) {
        if (i >= args.size()) return fallback;
        // A missing argument takes the fallback, but one that is present must be an Int: 2.0 is
        // refused.
        if (args[i].kind() != Value::Kind::Int)
            raise(e.line, fmt::format("filter '{}' needs an integer argument", e.name));
        return args[i].as_int();
    }

    Value filter(const Expr& e) {
        // Handled before the operand check below, since this is the one filter that accepts an
        // undefined value.
        if (e.name == "default") {
            const Value v = evaluate(*e.left);
            // The arguments are evaluated even when the value is kept, so an undefined fallback
            // raises in either case.
            const auto args = arguments(e, 2);
            // A truthy second argument also replaces values that are not truthy:
            // false|default("x") stays false, while false|default("x", true) gives "x".
            const bool when_false = args.size() > 1 && args[1].truthy();
            const bool replace = v.is_undefined() || (when_false && !v.truthy());
            if (!replace) return v;
            return args.empty() ? Value(std::string()) : args[0];
        }
        const Value v = defined_operand(*e.left, "filter");
        if (e.name == "safe") {
            arguments(e, 0);
            return v.is_safe() ? v : Value::safe_text(v.to_text());
        }
        if (e.name == "length") {
            arguments(e, 0);
            if (v.is_text()) return Value(static_cast<std::int64_t>(utf8::count_chars(v.as_text())));
            if (v.is_list()) return Value(static_cast<std::int64_t>(v.as_list().size()));
            if (v.is_map()) return Value(static_cast<std::int64_t>(v.as_map().size()));
            raise(e.line, fmt::format("cannot take the length of {}", kind_name(v)));
        }
        if (e.name == "round") {
            const auto args = arguments(e, 1);
            const std::int64_t digits = int_argument(args, 0, 0, e);
            if (!v.is_number()) raise(e.line, fmt::format("cannot round {}", kind_name(v)));
            if (digits < 0 || digits > 15) raise(e.line, "filter 'round' takes 0 to 15 digits");
            // Integers pass through double too, so very large ones may change in their low digits.
            return Value(round_half_away(v.to_double(), digits));
        }
        if (e.name == "replace") {
            const auto args = arguments(e, 2);
            if (args.size() != 2) raise(e.line, "filter 'replace' needs two arguments");
            const std::string text = v.to_text();
            const std::string from = args[0].to_text();
            const std::string to = args[1].to_text();
            // An empty search text would match without moving forward, and the loop below would
            // never end.
            if (from.empty()) return Value(text);
            std::string out;
            std::size_t at = 0;
            // The search resumes after each match and never looks at inserted text: replacing "aa"
            // by "a" in "aaa" gives "aa".
            for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
                out.append(text, at, hit - at).append(to);
                // Checked at each match, so a growing result stops early; bounded sees only the
                // finished text.
                if (limits_.max_output_bytes != 0 && out.size() > limits_.max_output_bytes)
                    raise(e.line, "the output size limit was reached");
            }
            out.append(text, at);
            // The result is plain even when the input was safe, so print escapes it.
            return bounded(std::move(out), false, e.line);
        }
        // truncate(n): at most n characters; a longer text keeps n - 3 of them and "...".
        const auto args = arguments(e, 1);
        // Any filter name not matched above arrives here, so a new filter needs its branch before
        // this point. The floor of 3 leaves room for the dots and keeps limit - 3 from going
        // negative.
        const std::int64_t limit = std::max<std::int64_t>(3, int_argument(args, 0, 255, e));
        const std::string text = v.to_text();
        const auto starts = char_starts(text);
        if (static_cast<std::int64_t>(starts.size()) <= limit) return Value(text);
        // With a limit of 5, "abcdefg" keeps two characters and becomes "ab...". Cutting at a
        // character start never splits a UTF-8 sequence.
        return Value(text.substr(0, starts[static_cast<std::size_t>(limit - 3)]) + "...");
    }

    bool test(const Expr& e) {
        // Evaluated without the operand check, because `defined` and `undefined` must be able to
        // see an undefined value.
        const Value v = evaluate(*e.left);
        const std::string& t = e.name;
        if (t == "defined") return !v.is_undefined();
        if (t == "undefined") return v.is_undefined();
        if (t == "none") return v.is_none();
        // Only a real boolean matches: the number 1 is not `true` here, though it may count as
        // true in an `if`.
        if (t == "true") return v.kind() == Value::Kind::Bool && v.as_bool();
        if (t == "false") return v.kind() == Value::Kind::Bool && !v.as_bool();
        if (t == "string") return v.is_text();
        if (t == "sequence") return v.is_list();
        // Any name not matched above is answered as `mapping`, so a new test must be added before
        // this line.
        return v.is_map();  // mapping
    }

    bool autoescape_;
    const Value& context_;
    const RenderLimits& limits_;
    std::vector<Scope> scopes_;
    std::string out_;
    std::uint64_t iterations_ = 0;
};

bool ends_with_html(std::string_view name) {
    constexpr std::string_view suffix = ".html";
    // The size is compared first so that the subtraction cannot wrap. The match is case-sensitive:
    // "page.html" is escaped, "page.HTML" and "page.html.txt" are not.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

// A single pass over the input, so the "&" of an entity just written is not escaped again. Calling
// it on its own output would do so, turning "&lt;" into "&amp;lt;". Bytes of multi-byte characters
// match no case and are copied unchanged.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

Engine::Engine() = default;
// Destroying the stored templates needs the complete syntax::Template, which this file includes.
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

Result<void> Engine::add_template(const std::string& name, std::string_view source) {
    auto parsed = syntax::parse_template(name, source);
    if (!parsed) return tl::unexpected(parsed.error());
    // Reached only after a successful parse: a bad source leaves an earlier template of the same
    // name in place, and a good one replaces it.
    templates_[name] = std::make_unique<syntax::Template>(std::move(*parsed));
    return {};
}

bool Engine::has_template(std::string_view name) const { return templates_.find(name) != templates_.end(); }

Result<std::string> Engine::render(std::string_view name, const Value& context) const {
    const auto found = templates_.find(name);
    if (found == templates_.end()) return fail(fmt::format("template {} is not known", name));
    try {
        Renderer renderer(ends_with_html(name), context, limits_);
        // Only RenderError becomes an error value; other exceptions, such as std::bad_alloc, go on
        // to the caller.
        return renderer.run(found->second->body);
    } catch (const RenderError& error) {
        return tl::unexpected(Error(fmt::format("could not render template {}", name),
                                    {fmt::format("line {}: {}", error.line, error.what)}));
    }
}

}  // namespace sitelens::templating
