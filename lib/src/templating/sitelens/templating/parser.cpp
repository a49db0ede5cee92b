// Turns template text into its tree: text, {{ output }}, {% tags %}, {# comments #}, {% raw %}
// and "-" whitespace control, with expressions in the precedence or < and < not < comparison
// < "~" < unary minus < filters and tests < attribute, item and slice.
// Anything outside that set (include, import, extends, macros, calls) is a syntax error, so a
// template can reach nothing but its context.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "sitelens/templating/syntax.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::templating::syntax {
namespace {

// Names the parser accepts after "|". A filter missing here is refused while parsing, so it can't
// wait in a rarely taken branch until a render reaches it. Adding a name only makes the parser
// accept it; the arguments are stored without checking how many there are.
constexpr std::array<std::string_view, 6> FILTERS = {"default", "length", "replace", "round", "safe", "truncate"};
// Matched by exact text, in lower case: "x is none" parses, while "x is None" is an unknown test,
// although None is accepted as a literal.
constexpr std::array<std::string_view, 8> TESTS = {"defined", "undefined", "none",     "true",
                                                   "false",   "string",    "sequence", "mapping"};
// Deeper nesting than this is refused rather than risking the stack.
constexpr int MAX_DEPTH = 100;
// Bounds the height of the finished tree, which MAX_DEPTH can't do: chains such as "a ~ b ~ c" or
// "a.b.c" are built in a loop without recursion, yet each operator makes the tree one level
// taller.
constexpr int MAX_EXPR_HEIGHT = 300;

// End is any of the closing marks of a tag, with or without "-"; Eof means the source ran out
// inside a tag.
enum class Tok { Name, String, Int, Float, Op, End, Eof };

struct Token {
    Tok kind = Tok::Eof;
    std::string text;  // Name, Op, String (unescaped), numbers as written
    // Byte offset into the source, turned into a line only when a node or an error needs one.
    std::size_t pos = 0;
};

// A failure inside the parser: where and what, plus an optional note.
struct SyntaxError {
    // A byte offset; parse_template turns it into a line when it builds the causes.
    std::size_t pos;
    std::string what;
    // Becomes a second cause when it is not empty, for example which block was left open.
    std::string note;
};

// These helpers compare ASCII characters only, so they don't depend on the locale, and a byte of a
// multi-byte UTF-8 character never counts as space; trimming therefore can't cut such a character
// in half.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Names a token for "expected ..., found ..." messages. End, Eof and strings are described in
// words; names, numbers and operators are quoted as written.
std::string describe(const Token& t) {
    switch (t.kind) {
        case Tok::End: return "the end of the tag";
        case Tok::Eof: return "the end of the template";
        case Tok::String: return "a string";
        default: return "'" + t.text + "'";
    }
}

// Recursive descent straight over the source, with no separate token pass. The text level
// (parse_body and the tag parsers) and the token level (next, peek, scan) share pos_, and
// expect_end is the way back from tokens to text. The first error is thrown as a SyntaxError and
// ends the parse, so a Parser serves one template once.
class Parser {
public:
    // Keeps only a view, so the source must outlive the parser; text nodes copy what they need.
    // Newline offsets are collected in ascending order, which the binary search in line_at relies
    // on.
    Parser(std::string_view source) : src_(source) {
        for (std::size_t i = 0; i < src_.size(); ++i)
            if (src_[i] == '\n') newlines_.push_back(i);
    }

    int line_at(std::size_t pos) const {
        return static_cast<int>(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin()) + 1;
    }

    // The whole template.
    Body parse_all() {
        std::string closing;
        // With no closing names the body can end only at the end of the source, so `closing` stays
        // empty here.
        Body body = parse_body({}, closing);
        return body;
    }

private:
    // ---- the text level: text, comments, tags ----

    // Reads nodes until one of `ends` closes the body; `closing` receives its name. An empty
    // `ends` reads to the end of the template.
    Body parse_body(const std::vector<std::string_view>& ends, std::string& closing) {
        Body body;
        while (true) {
            const std::size_t open = find_open(pos_);
            std::string_view text = src_.substr(pos_, (open == std::string_view::npos ? src_.size() : open) - pos_);
            // The flag was left by the tag or comment just before this text and holds for this one
            // run, even an empty one: in "{% set a = 1 -%}{{ a }} x" the empty text between the
            // tags uses it up and the space before x stays.
            if (trim_next_) text = ltrim(text);
            trim_next_ = false;
            // A "-" right after the opening mark trims the text before it, so this looks ahead
            // before the tag itself is read.
            if (open != std::string_view::npos && open + 2 < src_.size() && src_[open + 2] == '-') text = rtrim(text);
            if (!text.empty()) body.push_back(text_node(text, pos_));
            if (open == std::string_view::npos) {
                pos_ = src_.size();
                // Text up to the end is fine at the top level, but inside a block it means the
                // closing tag never came. The note has to be built now, because unwinding pops the
                // open blocks it reads.
                if (!ends.empty()) throw SyntaxError{pos_, "unexpected end of template", unclosed_note()};
                return body;
            }
            const char kind = src_[open + 1];
            pos_ = open + 2;
            // The "-" is taken as whitespace control before any token is read, so "{{-1}}" holds
            // the expression 1, while "{{ -1}}" holds the negation of 1.
            if (pos_ < src_.size() && src_[pos_] == '-') ++pos_;
            if (kind == '#') {
                skip_comment(open);
            } else if (kind == '{') {
                Node node{NodeKind::Output, line_at(open), {}, {}, {}, {}};
                node.expr = parse_expr();
                expect_end();
                body.push_back(std::move(node));
            } else {
                const Token tag = next();
                if (tag.kind != Tok::Name) throw SyntaxError{tag.pos, "expected a tag name, found " + describe(tag), {}};
                // Checked before parse_tag, so a closing word ends only the body that asked for
                // it. Only the word has been read at this point: the caller must still parse what
                // follows, a condition after "elif" or just the end of the tag.
                if (std::find(ends.begin(), ends.end(), tag.text) != ends.end()) {
                    closing = tag.text;
                    tag_pos_ = tag.pos;
                    return body;
                }
                parse_tag(tag, body);
            }
        }
    }

    void parse_tag(const Token& tag, Body& body) {
        const int line = line_at(tag.pos);
        if (tag.text == "if") return body.push_back(parse_if(line));
        if (tag.text == "for") return body.push_back(parse_for(line));
        if (tag.text == "set") {
            Node node{NodeKind::Set, line, {}, {}, {}, {}};
            node.text = expect_name("a variable name after 'set'");
            expect_op("=");
            node.expr = parse_expr();
            expect_end();
            return body.push_back(std::move(node));
        }
        if (tag.text == "raw") {
            // The tag must be closed first, so that pos_ stands on the first raw character and
            // trim_next_ reflects a "-%}".
            expect_end();
            return parse_raw(body);
        }
        // These words get here only when the innermost body does not accept them. In "{% if a %}{%
        // for x in y %}{% endif %}" the error is the unexpected 'endif', and the note points to
        // the 'for' block still open.
        if (tag.text == "elif" || tag.text == "else" || tag.text == "endif" || tag.text == "endfor" ||
            tag.text == "endraw")
            throw SyntaxError{tag.pos, "unexpected '" + tag.text + "' tag",
                              open_.empty() ? "no open block takes it here" : unclosed_note()};
        throw SyntaxError{tag.pos, "unknown tag '" + tag.text + "'", {}};
    }

    // Builds one branch per condition, in source order, with a null condition for else. "if a,
    // elif b, else" gives three branches: a, b and null. The whole chain counts as one open block,
    // so a long run of elif does not use up nesting depth.
    Node parse_if(int line) {
        Node node{NodeKind::If, line, {}, {}, {}, {}};
        Open open(*this, "if", line);
        ExprPtr condition = parse_expr();
        expect_end();
        while (true) {
            std::string closing;
            Body body = parse_body({"elif", "else", "endif"}, closing);
            // The condition is moved out here and assigned again in the elif case before the loop
            // comes back.
            node.branches.push_back(Branch{std::move(condition), std::move(body)});
            if (closing == "endif") break;
            if (closing == "elif") {
                condition = parse_expr();
                expect_end();
                continue;
            }
            expect_end();
            std::string end;
            // Only endif is accepted after else, so a second else or a late elif falls through to
            // parse_tag and is an error. This keeps the null condition in the last branch.
            Body else_body = parse_body({"endif"}, end);
            node.branches.push_back(Branch{nullptr, std::move(else_body)});
            break;
        }
        // Closes the endif tag for both ways out of the loop, since parse_body stops right after
        // the word.
        expect_end();
        return node;
    }

    // Takes exactly one loop variable: "for k, v in m" fails at the comma with "expected 'in'".
    // "in" is no token kind of its own, just a name compared by its text.
    Node parse_for(int line) {
        Node node{NodeKind::For, line, {}, {}, {}, {}};
        Open open(*this, "for", line);
        node.text = expect_name("a loop variable after 'for'");
        const Token in = next();
        if (in.kind != Tok::Name || in.text != "in")
            throw SyntaxError{in.pos, "expected 'in', found " + describe(in), {}};
        node.expr = parse_expr();
        expect_end();
        std::string closing;
        node.body = parse_body({"endfor"}, closing);
        expect_end();
        return node;
    }

    // Finds the closing endraw tag by hand instead of through scan, because the raw text may hold
    // anything, including quotes or marks that would not tokenize. pos_ stays at the start of the
    // raw text throughout, while `search` moves over the candidates.
    void parse_raw(Body& body) {
        std::size_t search = pos_;
        while (true) {
            const std::size_t open = src_.find("{%", search);
            if (open == std::string_view::npos)
                throw SyntaxError{src_.size(), "unexpected end of template",
                                  fmt::format("the 'raw' block opened on line {} is not closed",
                                              line_at(pos_ == 0 ? 0 : pos_ - 1))};
            std::size_t p = open + 2;
            if (p < src_.size() && src_[p] == '-') ++p;
            while (p < src_.size() && is_space(src_[p])) ++p;
            // Some other "{%" is part of the raw text, so the search goes on just behind it. p is
            // never past the end here, which compare requires.
            if (src_.compare(p, 6, "endraw") != 0) {
                search = open + 2;
                continue;
            }
            p += 6;
            while (p < src_.size() && is_space(src_[p])) ++p;
            bool trim_after = false;
            if (p < src_.size() && src_[p] == '-') {
                trim_after = true;
                ++p;
            }
            // Guards against longer words: in "{% endrawx %}" the name matches but an x follows,
            // so the tag stays part of the raw text.
            if (src_.compare(p, 2, "%}") != 0) {
                search = open + 2;
                continue;
            }
            std::string_view text = src_.substr(pos_, open - pos_);
            if (trim_next_) text = ltrim(text);
            if (src_[open + 2] == '-') text = rtrim(text);
            if (!text.empty()) body.push_back(text_node(text, pos_));
            pos_ = p + 2;
            // The closing tag was never read by expect_end, so its "-" has to be passed on to the
            // following text here.
            trim_next_ = trim_after;
            return;
        }
    }

    void skip_comment(std::size_t open) {
        // The first "#}" ends the comment, so comments don't nest and quotes inside them mean
        // nothing.
        const std::size_t close = src_.find("#}", pos_);
        if (close == std::string_view::npos)
            throw SyntaxError{src_.size(), "unexpected end of template",
                              fmt::format("the comment opened on line {} is not closed", line_at(open))};
        // pos_ is already past a leading "-", so in "{#-#}" the single dash trims only the text
        // before; "{#--#}" trims on both sides.
        trim_next_ = close > pos_ && src_[close - 1] == '-';
        pos_ = close + 2;
    }

    // Finds the next "{{", "{%" or "{#". A lone brace, or one at the very end, is plain text;
    // callers may therefore read the character after a returned position without checking.
    std::size_t find_open(std::size_t from) const {
        std::size_t at = from;
        while (true) {
            at = src_.find('{', at);
            if (at == std::string_view::npos || at + 1 >= src_.size()) return std::string_view::npos;
            const char c = src_[at + 1];
            if (c == '{' || c == '%' || c == '#') return at;
            ++at;
        }
    }

    // Takes the line from where the text run starts before trimming, so leading newlines that were
    // cut don't shift it.
    Node text_node(std::string_view text, std::size_t pos) const {
        Node node{NodeKind::Text, line_at(pos), std::string(text), {}, {}, {}};
        return node;
    }

    static std::string_view ltrim(std::string_view t) {
        std::size_t i = 0;
        while (i < t.size() && is_space(t[i])) ++i;
        return t.substr(i);
    }
    static std::string_view rtrim(std::string_view t) {
        std::size_t n = t.size();
        while (n > 0 && is_space(t[n - 1])) --n;
        return t.substr(0, n);
    }

    // The innermost open blocks, for the note of an unclosed one.
    struct Open {
        // Checks before pushing: a constructor that throws gets no destructor call, so open_ keeps
        // matching the live Open objects. 100 nested blocks pass and the next one is refused.
        Open(Parser& p, std::string_view tag, int line) : parser(p) {
            if (parser.open_.size() >= MAX_DEPTH)
                throw SyntaxError{parser.pos_, "blocks are nested too deeply", {}};
            parser.open_.emplace_back(std::string(tag), line);
        }
        ~Open() { parser.open_.pop_back(); }
        Parser& parser;
    };

    std::string unclosed_note() const {
        if (open_.empty()) return {};
        return fmt::format("the '{}' block opened on line {} is not closed", open_.back().first, open_.back().second);
    }

    // ---- the token level, inside {{ }} and {% %} ----

    Token next() {
        if (peeked_) {
            Token t = std::move(*peeked_);
            peeked_.reset();
            return t;
        }
        return scan();
    }

    // Reads one token ahead. While it is held, pos_ is already behind it, so the text level must
    // not run with a token pending. The reference is good only until the next call of next().
    const Token& peek() {
        if (!peeked_) peeked_ = scan();
        return *peeked_;
    }

    // Reads one token at pos_ and moves past it, except for End and Eof: those leave pos_ in
    // place, and expect_end is what steps over a closing mark.
    Token scan() {
        while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
        Token t;
        t.pos = pos_;
        if (pos_ >= src_.size()) return t;
        const std::string_view rest = src_.substr(pos_);
        // Tried before the operators, or the dash of "-}}" would be read as a minus. A "}}" inside
        // a string literal does no harm, since scan_string takes the whole literal in one go.
        for (const std::string_view end : {"-}}", "}}", "-%}", "%}"}) {
            if (rest.substr(0, end.size()) == end) {
                t.kind = Tok::End;
                t.text = std::string(end);
                return t;
            }
        }
        const char c = rest[0];
        if (is_name_start(c)) {
            std::size_t n = 1;
            while (n < rest.size() && (is_name_start(rest[n]) || is_digit(rest[n]))) ++n;
            t.kind = Tok::Name;
            t.text = std::string(rest.substr(0, n));
            pos_ += n;
            return t;
        }
        if (is_digit(c)) return scan_number(rest, t);
        if (c == '"' || c == '\'') return scan_string(rest, t);
        // Two-character operators go before the single ones, otherwise "<=" would split into "<"
        // and "=".
        for (const std::string_view op : {"==", "!=", "<=", ">="}) {
            if (rest.substr(0, 2) == op) {
                t.kind = Tok::Op;
                t.text = std::string(op);
                pos_ += 2;
                return t;
            }
        }
        if (std::string_view("<>()[].,|~:=-").find(c) != std::string_view::npos) {
            t.kind = Tok::Op;
            t.text = std::string(1, c);
            ++pos_;
            return t;
        }
        throw SyntaxError{pos_, fmt::format("unexpected character '{}'", utf8::decode_lossy(rest.substr(0, 1))), {}};
    }

    Token scan_number(std::string_view rest, Token& t) {
        std::size_t n = 0;
        while (n < rest.size() && is_digit(rest[n])) ++n;
        t.kind = Tok::Int;
        // A dot belongs to the number only when a digit follows, so "1.5" is one float, while in
        // "1.x" the integer 1 ends before the dot.
        if (n + 1 < rest.size() && rest[n] == '.' && is_digit(rest[n + 1])) {
            t.kind = Tok::Float;
            ++n;
            while (n < rest.size() && is_digit(rest[n])) ++n;
        }
        if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
            std::size_t m = n + 1;
            if (m < rest.size() && (rest[m] == '+' || rest[m] == '-')) ++m;
            // The exponent is taken only when complete: "2e3" is a float, "2e" is the integer 2
            // followed by the name e.
            if (m < rest.size() && is_digit(rest[m])) {
                t.kind = Tok::Float;
                n = m;
                while (n < rest.size() && is_digit(rest[n])) ++n;
            }
        }
        t.text = std::string(rest.substr(0, n));
        pos_ += n;
        return t;
    }

    Token scan_string(std::string_view rest, Token& t) {
        const char quote = rest[0];
        std::string out;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            const char c = rest[i];
            if (c == quote) {
                t.kind = Tok::String;
                t.text = std::move(out);
                // i is the index of the closing quote within rest, so this lands just behind it.
                pos_ += i + 1;
                return t;
            }
            // Skips the escaped character along with the backslash, so an escaped quote does not
            // end the string. A backslash as the last byte is copied, and the literal is then
            // reported as unterminated.
            if (c == '\\' && i + 1 < rest.size()) {
                const char e = rest[++i];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    default: out += e;  // \\ \" \' and anything else stand for themselves
                }
                continue;
            }
            out += c;
        }
        throw SyntaxError{t.pos, "unterminated string literal", {}};
    }

    // Ends the token level: next() empties the lookahead, pos_ is set behind the closing mark, and
    // its "-" is kept for the text that follows. Each tag has to finish here before text is read
    // again.
    void expect_end() {
        const Token t = next();
        if (t.kind != Tok::End) throw SyntaxError{t.pos, "expected the end of the tag, found " + describe(t), {}};
        pos_ = t.pos + t.text.size();
        trim_next_ = t.text[0] == '-';
    }

    void expect_op(std::string_view op) {
        const Token t = next();
        if (t.kind != Tok::Op || t.text != op)
            throw SyntaxError{t.pos, fmt::format("expected '{}', found {}", op, describe(t)), {}};
    }

    std::string expect_name(std::string_view what) {
        const Token t = next();
        if (t.kind != Tok::Name) throw SyntaxError{t.pos, fmt::format("expected {}, found {}", what, describe(t)), {}};
        return t.text;
    }

    bool peek_op(std::string_view op) {
        const Token& t = peek();
        return t.kind == Tok::Op && t.text == op;
    }
    bool peek_name(std::string_view name) {
        const Token& t = peek();
        return t.kind == Tok::Name && t.text == name;
    }

    // ---- expressions ----

    struct Depth {
        // Held while a recursive step runs. The outermost expression already counts as one, so 99
        // nested parentheses pass and 100 fail. A subscript counts twice, once for the bracket and
        // once for the expression inside.
        Depth(Parser& p, std::size_t pos) : parser(p) {
            if (++parser.depth_ > MAX_DEPTH) throw SyntaxError{pos, "expression is nested too deeply", {}};
        }
        ~Depth() { --parser.depth_; }
        Parser& parser;
    };

    ExprPtr make(ExprKind kind, std::size_t pos) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = line_at(pos);
        return e;
    }

    ExprPtr binary(ExprKind kind, std::size_t pos, ExprPtr left, ExprPtr right) {
        auto e = make(kind, pos);
        e->left = std::move(left);
        e->right = std::move(right);
        return seal(std::move(e), pos);
    }

    // Sets the height of a composite expression and refuses trees too tall to evaluate safely.
    static ExprPtr seal(ExprPtr e, std::size_t pos) {
        int h = 0;
        for (const Expr* child : {e->left.get(), e->right.get(), e->start.get(), e->stop.get()})
            if (child != nullptr) h = std::max(h, child->height);
        for (const auto& arg : e->args) h = std::max(h, arg->height);
        // Children are sealed before their parent, so one look at the direct children is enough:
        // heights 4 and 7 give 8. The limit itself still passes, 301 does not.
        e->height = h + 1;
        if (e->height > MAX_EXPR_HEIGHT) throw SyntaxError{pos, "expression is nested too deeply", {}};
        return e;
    }

    ExprPtr parse_expr() {
        Depth depth(*this, peek().pos);
        return parse_or();
    }

    ExprPtr parse_or() {
        ExprPtr left = parse_and();
        while (peek_name("or")) {
            // The operator has to be consumed in a statement of its own, before the right operand
            // is parsed. The loop makes the operator left-associative: "a or b or c" becomes (a or
            // b) or c.
            const std::size_t at = next().pos;
            left = binary(ExprKind::Or, at, std::move(left), parse_and());
        }
        return left;
    }

    ExprPtr parse_and() {
        ExprPtr left = parse_not();
        while (peek_name("and")) {
            const std::size_t at = next().pos;
            left = binary(ExprKind::And, at, std::move(left), parse_not());
        }
        return left;
    }

    ExprPtr parse_not() {
        if (peek_name("not")) {
            const std::size_t at = next().pos;
            Depth depth(*this, at);
            auto e = make(ExprKind::Not, at);
            // Recurses into itself rather than parse_expr, so "not a == b" negates the whole
            // comparison and "not a and b" means (not a) and b.
            e->left = parse_not();
            return seal(std::move(e), at);
        }
        return parse_compare();
    }

    ExprPtr parse_compare() {
        ExprPtr left = parse_concat();
        static constexpr std::array<std::pair<std::string_view, CompareOp>, 6> OPS = {
            {{"==", CompareOp::Eq}, {"!=", CompareOp::Ne}, {"<", CompareOp::Lt},
             {">", CompareOp::Gt}, {"<=", CompareOp::Le}, {">=", CompareOp::Ge}}};
        // peek_op compares whole tokens, so the order of the table doesn't matter: "<" does not
        // match a "<=" token.
        for (const auto& [text, op] : OPS) {
            if (peek_op(text)) {
                const std::size_t at = next().pos;
                auto e = binary(ExprKind::Compare, at, std::move(left), parse_concat());
                e->op = op;
                // Without this "a < b < c" would fail only with a general message about the end of
                // the tag. Parentheses still allow "(a < b) == c".
                if (peek().kind == Tok::Op && std::any_of(OPS.begin(), OPS.end(), [&](const auto& o) {
                        return o.first == peek().text;
                    }))
                    throw SyntaxError{peek().pos, "comparisons cannot be chained; use 'and'", {}};
                return e;
            }
        }
        return left;
    }

    ExprPtr parse_concat() {
        ExprPtr left = parse_unary();
        while (peek_op("~")) {
            const std::size_t at = next().pos;
            left = binary(ExprKind::Concat, at, std::move(left), parse_unary());
        }
        return left;
    }

    ExprPtr parse_unary() {
        if (peek_op("-")) {
            const std::size_t at = next().pos;
            Depth depth(*this, at);
            auto e = make(ExprKind::Negate, at);
            // Filters and tests bind tighter than the minus: "-x|round" rounds x first and negates
            // the result.
            e->left = parse_unary();
            return seal(std::move(e), at);
        }
        return parse_filtered(parse_postfix(parse_primary()));
    }

    // Applies filters and tests from left to right, each wrapping what came before:
    // "x|default('a')|length" measures the defaulted value. Attributes and subscripts are parsed
    // before this, so reading one from a filtered value needs parentheses, as in
    // "(x|default(y)).z".
    ExprPtr parse_filtered(ExprPtr left) {
        while (true) {
            if (peek_op("|")) {
                next();
                const Token name = next();
                if (name.kind != Tok::Name)
                    throw SyntaxError{name.pos, "expected a filter name, found " + describe(name), {}};
                if (!is_known_filter(name.text)) throw SyntaxError{name.pos, "unknown filter '" + name.text + "'", {}};
                auto e = make(ExprKind::Filter, name.pos);
                e->name = name.text;
                e->left = std::move(left);
                if (peek_op("(")) {
                    next();
                    // Testing for ")" on each round allows both empty parentheses and a comma
                    // after the last argument.
                    while (!peek_op(")")) {
                        e->args.push_back(parse_expr());
                        if (!peek_op(",")) break;
                        next();
                    }
                    expect_op(")");
                }
                left = seal(std::move(e), name.pos);
            } else if (peek_name("is")) {
                next();
                bool negated = false;
                // This "not" belongs to the test and sets a flag, so "x is not none" yields a
                // single Test node instead of a Not around it.
                if (peek_name("not")) {
                    next();
                    negated = true;
                }
                const Token name = next();
                if (name.kind != Tok::Name)
                    throw SyntaxError{name.pos, "expected a test name, found " + describe(name), {}};
                if (!is_known_test(name.text)) throw SyntaxError{name.pos, "unknown test '" + name.text + "'", {}};
                auto e = make(ExprKind::Test, name.pos);
                e->name = name.text;
                e->negated = negated;
                e->left = std::move(left);
                left = seal(std::move(e), name.pos);
            } else {
                return left;
            }
        }
    }

    ExprPtr parse_postfix(ExprPtr left) {
        while (true) {
            if (peek_op(".")) {
                next();
                const Token name = next();
                // An integer is allowed too, so "x.0" parses; it is kept as the text "0" in the
                // name.
                if (name.kind != Tok::Name && name.kind != Tok::Int)
                    throw SyntaxError{name.pos, "expected an attribute name after '.', found " + describe(name), {}};
                auto e = make(ExprKind::Attr, name.pos);
                e->name = name.text;
                e->left = std::move(left);
                left = seal(std::move(e), name.pos);
            } else if (peek_op("[")) {
                const std::size_t at = next().pos;
                Depth depth(*this, at);
                ExprPtr first;
                // A bound left out stays null: "a[:2]" has no start, "a[1:]" no stop and "a[:]"
                // neither. An Item always has its index, because "a[]" already fails in
                // parse_expr.
                if (!peek_op(":")) first = parse_expr();
                if (peek_op(":")) {
                    next();
                    auto e = make(ExprKind::Slice, at);
                    e->left = std::move(left);
                    e->start = std::move(first);
                    if (!peek_op("]")) e->stop = parse_expr();
                    left = seal(std::move(e), at);
                } else {
                    left = binary(ExprKind::Item, at, std::move(left), std::move(first));
                }
                expect_op("]");
            } else if (peek_op("(")) {
                throw SyntaxError{peek().pos, "calls are not supported", {}};
            } else {
                return left;
            }
        }
    }

    ExprPtr parse_primary() {
        const Token t = next();
        switch (t.kind) {
            case Tok::Name: {
                // The literal words are recognised only where an operand starts, so "x.true" is
                // still an attribute and "x is true" still a test.
                if (t.text == "true" || t.text == "True") return literal(Value(true), t.pos);
                if (t.text == "false" || t.text == "False") return literal(Value(false), t.pos);
                if (t.text == "none" || t.text == "None") return literal(Value::none(), t.pos);
                auto e = make(ExprKind::Name, t.pos);
                e->name = t.text;
                return e;
            }
            case Tok::String: return literal(Value(t.text), t.pos);
            case Tok::Int: {
                std::uint64_t n = 0;
                const auto res = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
                // The token holds digits only, so the one possible failure is overflow:
                // 18446744073709551615 still fits, and one more becomes a floating-point number.
                if (res.ec != std::errc()) return literal(Value(std::strtod(t.text.c_str(), nullptr)), t.pos);
                return literal(Value(n), t.pos);
            }
            case Tok::Float: return literal(Value(std::strtod(t.text.c_str(), nullptr)), t.pos);
            case Tok::Op:
                if (t.text == "(") {
                    ExprPtr inner = parse_expr();
                    expect_op(")");
                    // Parentheses leave no node behind; they only let a full expression stand
                    // where an operand is expected, for example "(a ~ b)[0]".
                    return inner;
                }
                [[fallthrough]];
            default: throw SyntaxError{t.pos, "expected an expression, found " + describe(t), {}};
        }
    }

    ExprPtr literal(Value v, std::size_t pos) {
        auto e = make(ExprKind::Literal, pos);
        e->literal = std::move(v);
        return e;
    }

    std::string_view src_;
    std::vector<std::size_t> newlines_;
    std::size_t pos_ = 0;
    std::size_t tag_pos_ = 0;
    // Set by the end of a tag or comment, used and cleared by the next run of text.
    bool trim_next_ = false;
    std::optional<Token> peeked_;
    // Tag name and line of each open if or for, innermost last; raw blocks are not listed, since
    // nothing nests in them.
    std::vector<std::pair<std::string, int>> open_;
    int depth_ = 0;
};

}  // namespace

bool is_known_filter(std::string_view name) { return std::find(FILTERS.begin(), FILTERS.end(), name) != FILTERS.end(); }
bool is_known_test(std::string_view name) { return std::find(TESTS.begin(), TESTS.end(), name) != TESTS.end(); }

Result<Template> parse_template(std::string name, std::string_view source) {
    // Declared outside the try because the handler still needs line_at.
    Parser parser(source);
    try {
        // The name is copied, not moved, because the handler uses it in the error message.
        Template parsed{name, parser.parse_all()};
        return parsed;
    } catch (const SyntaxError& error) {
        std::vector<std::string> causes{fmt::format("line {}: {}", parser.line_at(error.pos), error.what)};
        if (!error.note.empty()) causes.push_back(error.note);
        return tl::unexpected(Error(fmt::format("syntax error in template {}", name), std::move(causes)));
    }
}

}  // namespace sitelens::templating::syntax
