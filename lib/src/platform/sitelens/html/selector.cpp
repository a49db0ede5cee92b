// The selector parser (CSS syntax for the supported subset, escapes and comments included) and
// the matcher. Lists of single compound selectors are answered from the document's element index;
// lists with combinators by one walk in document order that decides every element from its
// parent's state (see SelectorEngine), so selection is linear in the size of the tree whatever
// its shape. Every match comes out once, in document order.
#include "sitelens/html/selector.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sitelens/html/element.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/node_access.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::html {

// Turns selector text into compounds joined by combinators and decides which elements match them.
// Selector::parse runs Parser once and keeps the outcome in a shared SelectorList, which the
// matching code reads without changing. compound_matches tests one element against one compound
// and underlies both routes: select_compounds applies it to candidate lists from the index,
// SelectorEngine applies it while walking and carries partial matches in bit sets. select_in picks
// the route from the list's shape and the limit. In the engine, an element must be decided from
// its parent's frame before it joins that frame's sibling sets.
enum class AttributeOperator { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

// One bracketed test. With Exists the value stays empty and is not looked at; ignore_case affects
// the comparison of the value, not of the name.
struct AttributeTest {
    std::string name;  // ASCII lower case
    AttributeOperator op = AttributeOperator::Exists;
    std::string value;
    bool ignore_case = false;
};

// All parts must hold for the same element, so "p.a.b[title]" needs the tag, both classes and the
// attribute. Everything empty, as "*" leaves it, matches any element.
struct Compound {
    std::string tag;  // ASCII lower case; empty matches any element
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttributeTest> attributes;
    // Each entry is the argument list of one :not(); the element must match none of them.
    std::vector<std::vector<Compound>> negations;
};

enum class Combinator { Descendant, Child, NextSibling, SubsequentSibling };

// After a successful parse there is one combinator fewer than there are compounds, and at least
// one compound. "ul > li a" gives the compounds ul, li, a and the combinators Child, Descendant,
// so combinators[k - 1] is what leads into compounds[k].
struct Complex {
    std::vector<Compound> compounds;      // left to right
    std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and compounds[i + 1]
    bool ancestry_only = true;            // no sibling combinator
};

// What a parsed Selector points to. The parser returns an error rather than an empty list, so code
// here may call front() on the alternatives and on the compounds of each.
struct SelectorList {
    std::string text;
    std::vector<Complex> alternatives;
    bool compounds_only = false;  // every alternative is a single compound selector
};

namespace {

// The per-element state of one ancestry-only alternative is a bit per compound, so an
// alternative holds at most this many compounds; real selectors hold a handful.
constexpr std::size_t MAX_COMPOUNDS = 64;
// :not() inside :not() is allowed to this depth, which bounds the matcher's recursion.
constexpr int MAX_NEGATION_DEPTH = 8;

// The same set separates tokens in a selector and words in an attribute value, see has_word.
bool is_selector_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The cast matters where char is signed: a byte of 0x80 or more would otherwise compare as
// negative. Accepting all such bytes lets a multi-byte UTF-8 character pass through a name one
// byte at a time.
bool is_name_start(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }
bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }

class Parser {
public:
    // Keeps a view, so the text must outlive the parser. Position and nesting depth are not reset,
    // so one Parser serves one call of parse_list.
    explicit Parser(std::string_view text) : text_(text) {}

    // A comma commits the parser to another alternative. "a," therefore fails in parse_compound
    // with "expected a selector at the end", and "a,,b" fails there at position 2.
    Result<std::vector<Complex>> parse_list() {
        std::vector<Complex> alternatives;
        skip_white_space();
        if (at_end()) return error("empty selector");
        while (true) {
            auto complex = parse_complex();
            if (!complex) return tl::unexpected(complex.error());
            alternatives.push_back(std::move(*complex));
            skip_white_space();
            if (at_end()) return alternatives;
            if (peek() != ',') return unexpected();
            ++pos_;
            skip_white_space();
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    // How many :not() argument lists are open. An error return leaves it raised, which does no
    // harm because every error ends the whole parse.
    int negation_depth_ = 0;

    bool at_end() const { return pos_ >= text_.size(); }
    // Yields '\0' past the end, so callers can compare characters without a bounds check. A NUL
    // inside the text looks the same, which is why loops and end-of-input decisions use at_end()
    // or has().
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool has(std::size_t ahead) const { return pos_ + ahead < text_.size(); }

    tl::unexpected<Error> error(const std::string& what) const { return tl::unexpected(Error(what)); }
    // The position is the byte offset of pos_, counted from 0. Callers that have already read past
    // the offending token move pos_ back before they report it.
    tl::unexpected<Error> error_here(const std::string& what) const {
        return error(what + (at_end() ? std::string(" at the end") : " at position " + std::to_string(pos_)));
    }
    tl::unexpected<Error> unexpected() const {
        if (at_end()) return error("unexpected end of selector");
        // Name the whole character, so that the message stays valid UTF-8.
        std::size_t length = 1;
        while (has(length) && (static_cast<unsigned char>(peek(length)) & 0xC0) == 0x80) ++length;
        return error_here("unexpected '" + std::string(text_.substr(pos_, length)) + "'");
    }

    // Skips white space and comments; returns whether there was white space. A comment alone
    // separates nothing: "p/**/#a" is one compound selector.
    bool skip_white_space() {
        bool spaced = false;
        while (!at_end()) {
            if (is_selector_white_space(peek())) {
                ++pos_;
                spaced = true;
            } else if (!skip_comment()) {
                break;
            }
        }
        return spaced;
    }

    bool skip_comment() {
        if (peek() != '/' || peek(1) != '*') return false;
        const std::size_t close = text_.find("*/", pos_ + 2);
        pos_ = close == std::string_view::npos ? text_.size() : close + 2;
        return true;
    }

    // `ahead` is where the backslash would be. A backslash at the very end or before a line break
    // is not an escape, so consume_escape can count on a character following it.
    bool valid_escape_at(std::size_t ahead) const {
        return has(ahead + 1) && peek(ahead) == '\\' && !is_newline(peek(ahead + 1));
    }

    // Looks ahead without moving. "a", "-a", "--x" and an escape can start an identifier; "1a" and
    // "-1" cannot, so ".1a" is rejected although digits are fine later in a name.
    bool starts_identifier() const {
        if (at_end()) return false;
        if (peek() == '-') return (has(1) && (is_name_start(peek(1)) || peek(1) == '-')) || valid_escape_at(1);
        return is_name_start(peek()) || valid_escape_at(0);
    }

    void consume_escape(std::string& out) {
        ++pos_;  // the backslash
        if (is_hex_digit(peek())) {
            char32_t value = 0;
            // At most six digits are taken, so the value stays within 0xFFFFFF and cannot
            // overflow. For "\41" it goes 4, then 4 * 16 + 1 = 65, the letter A.
            for (int digits = 0; digits < 6 && !at_end() && is_hex_digit(peek()); ++digits, ++pos_) {
                const char c = peek();
                value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : ascii::to_lower(c) - 'a' + 10);
            }
            // One white space character after the digits belongs to the escape and marks where it
            // ends: "\41 b" is "Ab", while "\41b" is the single code point 0x41B. A CR LF pair
            // counts as one.
            if (!at_end() && is_selector_white_space(peek())) {
                if (peek() == '\r' && peek(1) == '\n') ++pos_;
                ++pos_;
            }
            // Zero, surrogates and values beyond Unicode's range have no valid UTF-8 form, so the
            // replacement character is written and the name stays valid text.
            const bool invalid = value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF;
            utf8::append(out, invalid ? U'\uFFFD' : value);
            return;
        }
        // Any other character stands for itself; copy all bytes of it.
        std::size_t length = 1;
        while (has(length) && (static_cast<unsigned char>(peek(length)) & 0xC0) == 0x80) ++length;
        // This is how punctuation gets into a name: ".a\.b" asks for the class "a.b", since the
        // escaped dot is copied and does not start a second class.
        out.append(text_.substr(pos_, length));
        pos_ += length;
    }

    // Reads as far as name characters and escapes go and does not check how the name begins, so
    // digits in front would be accepted. Each caller tests starts_identifier first, which also
    // guarantees a result of at least one character.
    std::string consume_name() {
        std::string out;
        while (!at_end()) {
            if (is_name_char(peek())) {
                out += peek();
                ++pos_;
            } else if (valid_escape_at(0)) {
                consume_escape(out);
            } else {
                break;
            }
        }
        return out;
    }

    Result<std::string> parse_identifier(const char* what) {
        if (!starts_identifier()) return error_here(std::string("expected ") + what);
        return consume_name();
    }

    // Expects pos_ on the opening quote and leaves it after the matching one. The other kind of
    // quote is ordinary text inside the string.
    Result<std::string> parse_string() {
        const char quote = peek();
        ++pos_;
        std::string out;
        while (true) {
            if (at_end()) return error("unterminated string");
            const char c = peek();
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (is_newline(c)) return error_here("line break in string");
            if (c == '\\') {
                // A backslash as the last character adds nothing; stepping over it lets the next
                // round report the unterminated string.
                if (!has(1)) {
                    ++pos_;
                } else if (is_newline(peek(1))) {
                    // An escaped line break continues the string on the next line and adds nothing
                    // to the value. The step is 3 for backslash, CR, LF and 2 otherwise.
                    pos_ += (peek(1) == '\r' && peek(2) == '\n') ? 3 : 2;
                } else {
                    consume_escape(out);
                }
                continue;
            }
            out += c;
            ++pos_;
        }
    }

    Result<Complex> parse_complex() {
        Complex complex;
        auto first = parse_compound();
        if (!first) return tl::unexpected(first.error());
        complex.compounds.push_back(std::move(*first));
        while (true) {
            // White space may be the descendant combinator or just padding, and the next character
            // tells which. In "a > b" the space is dropped in favour of '>', in "a b" it is the
            // combinator itself, and in "a , b" it ends the alternative. With neither space nor
            // sign, as in "*a", two compounds would touch, which is an error.
            const bool spaced = skip_white_space();
            if (at_end() || peek() == ',') return complex;
            Combinator combinator = Combinator::Descendant;
            switch (peek()) {
            case '>':
                combinator = Combinator::Child;
                break;
            case '+':
                combinator = Combinator::NextSibling;
                break;
            case '~':
                combinator = Combinator::SubsequentSibling;
                break;
            default:
                if (!spaced) return unexpected();
                break;
            }
            if (combinator != Combinator::Descendant) {
                ++pos_;
                skip_white_space();
            }
            // Checked before another compound is added, so the highest index is 63 and the
            // engine's shift by k stays inside a 64-bit word.
            if (complex.compounds.size() == MAX_COMPOUNDS) {
                return error_here("more than " + std::to_string(MAX_COMPOUNDS) + " compound selectors in a row");
            }
            auto next = parse_compound();
            if (!next) return tl::unexpected(next.error());
            complex.combinators.push_back(combinator);
            if (combinator == Combinator::NextSibling || combinator == Combinator::SubsequentSibling) {
                complex.ancestry_only = false;
            }
            complex.compounds.push_back(std::move(*next));
        }
    }

    // Reads a tag or "*" first, then ids, classes, attribute tests and negations in any order. It
    // stops at the first character that starts none of these and leaves it to the caller, which
    // knows whether a combinator, a comma or a closing parenthesis may follow.
    Result<Compound> parse_compound() {
        Compound compound;
        bool empty = true;
        if (peek() == '*') {
            ++pos_;
            empty = false;
        } else if (starts_identifier()) {
            compound.tag = ascii::to_lower(consume_name());
            empty = false;
        }
        // Comments alone are skipped here, and again after each part below. Skipping white space
        // too would hide the descendant combinator from parse_complex and turn "p #a" into "p#a".
        while (skip_comment()) {
        }
        if (peek() == '|') return error_here("namespace prefixes are not supported");
        while (!at_end()) {
            const char c = peek();
            if (c == '#') {
                ++pos_;
                auto id = parse_identifier("an identifier after '#'");
                if (!id) return tl::unexpected(id.error());
                compound.ids.push_back(std::move(*id));
            } else if (c == '.') {
                ++pos_;
                auto name = parse_identifier("a class name after '.'");
                if (!name) return tl::unexpected(name.error());
                compound.classes.push_back(std::move(*name));
            } else if (c == '[') {
                auto test = parse_attribute();
                if (!test) return tl::unexpected(test.error());
                compound.attributes.push_back(std::move(*test));
            } else if (c == ':') {
                auto negation = parse_pseudo_class();
                if (!negation) return tl::unexpected(negation.error());
                compound.negations.push_back(std::move(*negation));
            } else {
                break;
            }
            empty = false;
            while (skip_comment()) {
            }
        }
        if (empty) return error_here("expected a selector");
        return compound;
    }

    Result<AttributeTest> parse_attribute() {
        ++pos_;  // '['
        skip_white_space();
        AttributeTest test;
        auto name = parse_identifier("an attribute name");
        if (!name) return tl::unexpected(name.error());
        test.name = ascii::to_lower(*name);
        skip_white_space();
        // A '|' directly before '=' is the dash-match operator, as in [lang|=en]; any other '|'
        // after the name would be a namespace separator.
        if (peek() == '|' && peek(1) != '=') return error_here("namespace prefixes are not supported");
        if (peek() == ']') {
            ++pos_;
            return test;
        }
        const char c = peek();
        if (c == '=') {
            test.op = AttributeOperator::Equals;
            ++pos_;
        } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && peek(1) == '=') {
            test.op = c == '~'   ? AttributeOperator::Includes
                      : c == '|' ? AttributeOperator::DashMatch
                      : c == '^' ? AttributeOperator::Prefix
                      : c == '$' ? AttributeOperator::Suffix
                                 : AttributeOperator::Substring;
            pos_ += 2;
        } else {
            return unexpected();
        }
        skip_white_space();
        if (peek() == '"' || peek() == '\'') {
            auto value = parse_string();
            if (!value) return tl::unexpected(value.error());
            test.value = std::move(*value);
        } else {
            auto value = parse_identifier("an attribute value");
            if (!value) return tl::unexpected(value.error());
            test.value = std::move(*value);
        }
        skip_white_space();
        // An identifier after the value is a case flag: "i" folds ASCII case, "s" keeps the exact
        // comparison that is the default. An unquoted value needs a space before the flag, since
        // [a=bi] reads as the value "bi".
        if (starts_identifier()) {
            const std::size_t flag_at = pos_;
            const std::string flag = ascii::to_lower(consume_name());
            if (flag == "i") {
                test.ignore_case = true;
            } else if (flag != "s") {
                // Goes back to the start of the flag so that the message names its first character
                // and position.
                pos_ = flag_at;
                return unexpected();
            }
            skip_white_space();
        }
        if (peek() != ']') return unexpected();
        ++pos_;
        return test;
    }

    Result<std::vector<Compound>> parse_pseudo_class() {
        ++pos_;  // ':'
        if (peek() == ':') return error_here("pseudo-elements are not supported");
        const std::size_t name_at = pos_;
        auto name = parse_identifier("a pseudo-class name");
        if (!name) return tl::unexpected(name.error());
        // The parenthesis must follow the name directly, so ":not (a)" is refused like an unknown
        // pseudo-class.
        if (!ascii::equals_ignoring_case(*name, "not") || peek() != '(') {
            pos_ = name_at;
            return error_here("unsupported pseudo-class ':" + *name + "'");
        }
        ++pos_;  // '('
        // Tested before the count goes up, so eight nested levels parse and the ninth is refused.
        // The recursion runs from parse_compound through here and back, and compound_matches later
        // recurses just as deep.
        if (negation_depth_ == MAX_NEGATION_DEPTH) return error_here(":not() nested too deeply");
        ++negation_depth_;
        std::vector<Compound> arguments;
        skip_white_space();
        while (true) {
            // Arguments are single compounds, without combinators: in ":not(a b)" the space after
            // "a" is skipped and "b" is then unexpected. An empty ":not()" fails inside
            // parse_compound.
            auto compound = parse_compound();
            if (!compound) return tl::unexpected(compound.error());
            arguments.push_back(std::move(*compound));
            skip_white_space();
            if (peek() == ')') break;
            if (peek() != ',') return unexpected();
            ++pos_;
            skip_white_space();
        }
        ++pos_;  // ')'
        --negation_depth_;
        return arguments;
    }
};

// Matching one element against one compound selector.

bool contains_white_space(std::string_view text) {
    for (char c : text) {
        if (is_selector_white_space(c)) return true;
    }
    return false;
}

bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
    return ignore_case ? ascii::equals_ignoring_case(a, b) : a == b;
}

// Compares whole words, so "nav" is not found in "navbar". White space at the end leaves an empty
// last word, which the test end > i keeps from matching an empty `word`.
bool has_word(std::string_view list, std::string_view word, bool ignore_case) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_selector_white_space(list[i])) ++i;
        std::size_t end = i;
        while (end < list.size() && !is_selector_white_space(list[end])) ++end;
        if (end > i && same_text(list.substr(i, end - i), word, ignore_case)) return true;
        i = end;
    }
    return false;
}

bool attribute_matches(const AttributeTest& test, std::string_view value) {
    const std::string_view wanted = test.value;
    const bool fold = test.ignore_case;
    switch (test.op) {
    case AttributeOperator::Exists:
        return true;
    case AttributeOperator::Equals:
        return same_text(value, wanted, fold);
    case AttributeOperator::Includes:
        // Words in a list are separated by white space and are not empty, so a wanted value that
        // is empty or contains white space can match none of them.
        return !wanted.empty() && !contains_white_space(wanted) && has_word(value, wanted, fold);
    case AttributeOperator::DashMatch:
        // The whole value, or a beginning that stops right before a '-': "en" matches "en" and
        // "en-US", where value[2] is '-', but not "english". The size test comes first so that the
        // index is in range.
        return same_text(value, wanted, fold) ||
               (value.size() > wanted.size() && value[wanted.size()] == '-' &&
                same_text(value.substr(0, wanted.size()), wanted, fold));
    case AttributeOperator::Prefix:
        // An empty wanted value would be a prefix, suffix and substring of everything; these three
        // operators let it match nothing instead.
        return !wanted.empty() && value.size() >= wanted.size() &&
               same_text(value.substr(0, wanted.size()), wanted, fold);
    case AttributeOperator::Suffix:
        return !wanted.empty() && value.size() >= wanted.size() &&
               same_text(value.substr(value.size() - wanted.size()), wanted, fold);
    case AttributeOperator::Substring:
        if (wanted.empty() || value.size() < wanted.size()) return false;
        if (!fold) return value.find(wanted) != std::string_view::npos;
        // Folding case rules out find(), so every start offset is tried. For a value of 5
        // characters and a wanted text of 3, those are the offsets 0, 1 and 2.
        for (std::size_t i = 0; i + wanted.size() <= value.size(); ++i) {
            if (same_text(value.substr(i, wanted.size()), wanted, fold)) return true;
        }
        return false;
    }
    return false;
}

// Stops at the first part that fails. Ids and classes are compared exactly, the tag without regard
// to ASCII case. An attribute test needs the attribute to be present, even for Exists, while an
// empty value still counts as present.
bool compound_matches(const Compound& compound, const Element& element) {
    if (!compound.tag.empty() && !ascii::equals_ignoring_case(element.local_name(), compound.tag)) return false;
    if (!compound.ids.empty()) {
        const auto id = element.attr("id");
        if (!id) return false;
        // Every id named must equal the element's one id, so "#a#a" can match but "#a#b" cannot.
        for (const auto& wanted : compound.ids) {
            if (*id != wanted) return false;
        }
    }
    if (!compound.classes.empty()) {
        const auto classes = element.attr("class");
        if (!classes) return false;
        for (const auto& wanted : compound.classes) {
            if (!has_word(*classes, wanted, false)) return false;
        }
    }
    for (const auto& test : compound.attributes) {
        const auto value = element.attr(test.name);
        if (!value || !attribute_matches(test, *value)) return false;
    }
    // One matching argument in any of the lists rejects the element: ":not(a, .x)" excludes links
    // as well as everything of class x, just as ":not(a):not(.x)" does.
    for (const auto& arguments : compound.negations) {
        for (const auto& argument : arguments) {
            if (compound_matches(argument, element)) return false;
        }
    }
    return true;
}

// The candidates for one compound selector: the shortest index list that holds every element it
// can match (all elements when it names no tag or attribute), within the scope.
ElementList candidates(const ElementIndex& index, const Compound& compound, const Node& scope) {
    // Starting from all elements covers compounds such as "*" or ":not(a)", which name nothing the
    // index has a list for.
    ElementList best = index.elements();
    const auto consider = [&best](const ElementList& list) {
        if (list.size() < best.size()) best = list;
    };
    if (!compound.tag.empty()) consider(index.by_tag(compound.tag));
    // One id or class is enough to narrow the choice, because the caller still runs
    // compound_matches on every candidate. A list may hold too many elements but must not lack one
    // that matches.
    if (!compound.ids.empty()) consider(index.with_id(compound.ids.front()));
    if (!compound.classes.empty()) consider(index.with_class(compound.classes.front()));
    for (const auto& test : compound.attributes) consider(index.with_attribute(test.name));
    // A document scope is not an element and keeps the whole list. An element scope keeps what
    // lies inside it, so the scope element itself is not a candidate.
    const auto element = scope.as_element();
    return element ? index.inside(best, *element) : best;
}

// A list of single compound selectors, answered from the index's lists without a walk.
std::vector<Element> select_compounds(const ElementIndex& index, const SelectorList& list, const Node& scope,
                                      std::size_t limit) {
    std::vector<Element> found;
    if (list.alternatives.size() == 1) {
        const Compound& compound = list.alternatives.front().compounds.front();
        // The list's iterators point back at the ElementList object, which the range-for keeps
        // alive until the loop ends. Candidates come in document order, so stopping at the limit
        // gives the first matches.
        for (const Element element : candidates(index, compound, scope)) {
            if (found.size() >= limit) break;
            if (compound_matches(compound, element)) found.push_back(element);
        }
        return found;
    }
    // Several alternatives: their matches merged into document order, each element once.
    std::vector<std::size_t> positions;
    for (const auto& alternative : list.alternatives) {
        const Compound& compound = alternative.compounds.front();
        for (const Element element : candidates(index, compound, scope)) {
            if (compound_matches(compound, element)) positions.push_back(index.position(element));
        }
    }
    // Positions from different alternatives interleave and may repeat: 2, 7 from one and 2, 5 from
    // another become 2, 5, 7. The limit is applied after this, since a later alternative can still
    // supply an earlier element.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.size() > limit) positions.resize(limit);
    const ElementList all = index.elements();
    found.reserve(positions.size());
    for (const std::size_t at : positions) found.push_back(all[at]);
    return found;
}

}  // namespace

// The matcher for lists with combinators: one walk in document order decides every element. For
// each alternative an element carries four bit sets over the alternative's compounds:
//   here       compounds[0..k] match with compounds[k] on this element;
//   inherited  `here` of this element or of any ancestor (what the descendant combinator asks);
// and, filled in while its children are walked,
//   last       `here` of the last element child so far (the next-sibling combinator);
//   earlier    `here` of every element child so far, joined (the subsequent-sibling combinator).
// An element's sets follow from its parent's alone, so each element costs a constant per
// compound, however deep the tree or long the run of siblings.
struct SelectorEngine {
    // Offsets within one alternative's group of words in a frame; the group of alternative j
    // starts at SETS * j. With two alternatives a frame has 8 words, and the LAST set of the
    // second is word 6.
    static constexpr std::size_t HERE = 0;
    static constexpr std::size_t INHERITED = 1;
    static constexpr std::size_t LAST = 2;
    static constexpr std::size_t EARLIER = 3;
    static constexpr std::size_t SETS = 4;

    const SelectorList& list;
    const std::size_t stride;  // SETS per alternative
    bool uses_siblings = false;

    static const SelectorList& list_of(const Selector& selector) { return *selector.list_; }

    explicit SelectorEngine(const SelectorList& selector_list)
        : list(selector_list), stride(SETS * selector_list.alternatives.size()) {
        for (const auto& alternative : list.alternatives) uses_siblings = uses_siblings || !alternative.ancestry_only;
    }

    // Fills `frame` for `element` from its parent's frame (all zero for the document node); returns
    // whether an alternative matches the element.
    bool advance(const std::uint64_t* parent, const Element& element, std::uint64_t* frame) const {
        bool matched = false;
        for (std::size_t j = 0; j < list.alternatives.size(); ++j) {
            const Complex& complex = list.alternatives[j];
            // The sets of the parent describe everything this element's combinators can ask about:
            // the parent itself, its ancestors, and the siblings decided so far.
            const std::uint64_t* from = parent + SETS * j;
            std::uint64_t here = 0;
            for (std::size_t k = 0; k < complex.compounds.size(); ++k) {
                if (k > 0) {
                    std::uint64_t before = 0;
                    switch (complex.combinators[k - 1]) {
                    case Combinator::Child:
                        before = from[HERE];
                        break;
                    case Combinator::Descendant:
                        before = from[INHERITED];
                        break;
                    case Combinator::NextSibling:
                        before = from[LAST];
                        break;
                    case Combinator::SubsequentSibling:
                        before = from[EARLIER];
                        break;
                    }
                    // Bit k - 1 says that the part of the selector before this compound is already
                    // satisfied at the required place. For "ul > li a", a ul sets bit 0, its li
                    // child finds that in HERE and sets bit 1, and an a anywhere below finds bit 1
                    // in INHERITED and sets bit 2.
                    if ((before >> (k - 1) & 1) == 0) continue;
                }
                if (compound_matches(complex.compounds[k], element)) here |= std::uint64_t{1} << k;
            }
            std::uint64_t* to = frame + SETS * j;
            to[HERE] = here;
            to[INHERITED] = from[INHERITED] | here;
            // No child of this element has been seen yet. Clearing matters because frame_of reuses
            // its buffers, so old sibling bits could otherwise carry over.
            to[LAST] = 0;
            to[EARLIER] = 0;
            // The highest compound's bit means the whole alternative ends on this element. Lower
            // bits are partial matches that help descendants and siblings but are not results.
            matched = matched || (here >> (complex.compounds.size() - 1) & 1) != 0;
        }
        return matched;
    }

    // Once a child is decided, its parent's sibling sets take it in.
    void take_child(std::uint64_t* parent, const std::uint64_t* child) const {
        for (std::size_t at = 0; at < stride; at += SETS) {
            parent[at + LAST] = child[at + HERE];
            parent[at + EARLIER] |= child[at + HERE];
        }
    }

    // The frame of `node` (zeros for the document node), computed down the path from the
    // document; on the way, the earlier siblings of each element of the path are decided too,
    // since the sibling combinators read them.
    std::vector<std::uint64_t> frame_of(const Node& node) const {
        // Collected from the node upwards and then read in reverse, because a frame can be
        // computed only once its parent's is known. For the document node the path is empty and
        // the zero frame is returned.
        std::vector<Element> path;
        for (auto element = node.as_element(); element; element = element->parent_element()) path.push_back(*element);
        std::vector<std::uint64_t> parent(stride, 0);
        std::vector<std::uint64_t> frame(stride, 0);
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (uses_siblings) {
                // Only the siblings themselves are decided, not what is inside them, since no
                // combinator looks into a sibling's subtree.
                for (Node sibling = it->parent().first_child(); sibling && !(sibling == *it);
                     sibling = sibling.next_sibling()) {
                    const auto element = sibling.as_element();
                    if (!element) continue;
                    advance(parent.data(), *element, frame.data());
                    take_child(parent.data(), frame.data());
                }
            }
            advance(parent.data(), *it, frame.data());
            // The element just decided becomes the parent for the next step. The old parent's
            // buffer is free to be overwritten, as advance writes every word of a frame.
            parent.swap(frame);
        }
        return parent;
    }

    std::vector<Element> select(const Node& scope, std::size_t limit) const {
        std::vector<Element> found;
        if (limit == 0) return found;
        // The bottom of a stack with one frame per open element. Starting from the scope's real
        // frame lets ancestors outside the scope take part: "div p" selected within a section
        // inside a div still finds the section's paragraphs.
        std::vector<std::uint64_t> frames = frame_of(scope);
        frames.reserve(stride * 64);
        walk_descendants(
            scope,
            [&](const Node& node) {
                // Returning false pushes no frame, and the second callback pops one without
                // checking. It must therefore run just for nodes where this one returned true, or
                // the stack loses its parent frame.
                if (found.size() >= limit) return false;
                const auto element = node.as_element();
                if (!element) return false;
                const std::size_t parent_at = frames.size() - stride;
                frames.resize(frames.size() + stride);
                // Both pointers are taken after the resize, which may move the storage; that is
                // why the parent was remembered as an offset.
                std::uint64_t* parent = frames.data() + parent_at;
                std::uint64_t* frame = parent + stride;
                if (advance(parent, *element, frame)) found.push_back(*element);
                take_child(parent, frame);
                // The frame stays on top of the stack while the element's children are walked, so
                // each of them finds its parent in the last `stride` words.
                return true;
            },
            [&](const Node&) { frames.resize(frames.size() - stride); });
        return found;
    }
};

// Syntax errors come back as the result's error and no Selector is made. The text is copied, so
// the caller's buffer need not outlive the call.
Result<Selector> Selector::parse(std::string_view text) {
    Parser parser(text);
    auto alternatives = parser.parse_list();
    if (!alternatives) return tl::unexpected(alternatives.error());
    auto list = std::make_shared<SelectorList>();
    list->text = std::string(text);
    list->alternatives = std::move(*alternatives);
    list->compounds_only = std::all_of(list->alternatives.begin(), list->alternatives.end(),
                                       [](const Complex& complex) { return complex.compounds.size() == 1; });
    return Selector(std::move(list));
}

// For selectors written in the program, where a syntax error is a programming mistake: it prints
// the reason and aborts instead of returning. The precision in the format is needed because a
// string_view need not end in a NUL.
Selector Selector::must_parse(std::string_view text) {
    auto selector = parse(text);
    if (!selector) {
        std::fprintf(stderr, "invalid built-in selector '%.*s': %s\n", static_cast<int>(text.size()), text.data(),
                     selector.error().message().c_str());
        std::abort();
    }
    return std::move(*selector);
}

// The compound route looks at the element alone and builds nothing. The other route may build the
// document's index on the first call, so that call can cost far more than later ones.
bool Selector::matches(const Element& element) const {
    // A single compound needs no context; this is the common case of exclusion lists.
    if (list_->compounds_only) {
        return std::any_of(list_->alternatives.begin(), list_->alternatives.end(), [&](const Complex& complex) {
            return compound_matches(complex.compounds.front(), element);
        });
    }
    // With combinators the answer depends on the element's surroundings: one selection over the
    // document answers every later question about it.
    return index_of(element).cached_match(*this, element);
}

const std::string& Selector::text() const { return list_->text; }

// Both routes give the same elements in the same order, so the choice affects cost alone. A
// limited query uses an index that exists already but does not cause one to be built.
std::vector<Element> select_in(const Node& scope, const Selector& selector, std::size_t limit) {
    const SelectorList& list = SelectorEngine::list_of(selector);
    if (list.compounds_only) {
        // A query that may stop at its first match walks rather than build an index for it.
        const ElementIndex* index = limit == std::numeric_limits<std::size_t>::max() ? &index_of(scope)
                                                                                    : built_index_of(scope);
        if (index != nullptr) return select_compounds(*index, list, scope, limit);
    }
    // Also reached by compound-only lists when there is no index. The engine needs no special case
    // for them: compound 0 has no combinator to check, and its bit is also the one that reports a
    // match.
    return SelectorEngine(list).select(scope, limit);
}

}  // namespace sitelens::html
