// CSS selectors over the parsed tree: the subset the analyzers use, parsed once and matched by
// our own matcher. Attribute values, ids and classes compare case-sensitively (only an explicit
// " i" flag folds ASCII case); tag and attribute names compare ASCII case-insensitively.
//
// Supported: type, "*", #id, .class, [attr], [attr=v], [attr~=v], [attr|=v], [attr^=v],
// [attr$=v], [attr*=v] (quoted or identifier values, optional i/s flag), :not(compound, ...),
// the descendant, child (>), next-sibling (+) and subsequent-sibling (~) combinators, and
// comma-separated lists. Anything else is a parse error. A Selector is immutable and cheap to
// copy; one may be shared by any number of threads. Selection costs time linear in the size of
// the tree (or of the index lists it reads), whatever the selector and the tree's shape.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::html {

class Element;
class ElementIndex;
struct SelectorList;
struct SelectorEngine;

class Selector {
public:
    // Fails with a description of the first problem and its byte position.
    static Result<Selector> parse(std::string_view text);
    // For selectors written in the code: a text that does not parse is a programming error and
    // aborts the process. Keep the result in a function-local static to build it once.
    static Selector must_parse(std::string_view text);

    // Whether the element matches any alternative of the list. With combinators in the list, the
    // first question about a document selects over all of it once (see ElementIndex), and later
    // ones cost a lookup: testing every element of a walk stays linear.
    bool matches(const Element& element) const;
    const std::string& text() const;

private:
    friend struct SelectorEngine;
    friend class ElementIndex;
    explicit Selector(std::shared_ptr<const SelectorList> list) : list_(std::move(list)) {}
    std::shared_ptr<const SelectorList> list_;
};

}  // namespace sitelens::html
