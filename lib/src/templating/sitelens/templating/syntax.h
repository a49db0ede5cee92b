// The parsed form of a template: a tree of nodes (text, output, if, for, set) over expressions.
// Built by parse_template, walked by the renderer; every node remembers its line for messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/templating/value.h"
#include "sitelens/types/error.h"

namespace sitelens::templating::syntax {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind { Literal, Name, Attr, Item, Slice, Not, And, Or, Compare, Concat, Negate, Filter, Test };
enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge };

struct Expr {
    ExprKind kind;
    int line = 0;
    Value literal;             // Literal
    std::string name;          // Name, Attr (the attribute), Filter, Test
    ExprPtr left;              // the operand of every kind but Literal and Name
    ExprPtr right;             // Item (the key), And, Or, Compare, Concat
    ExprPtr start, stop;       // Slice (either may be absent)
    std::vector<ExprPtr> args;  // Filter arguments
    CompareOp op = CompareOp::Eq;
    bool negated = false;  // Test: "is not"
    int height = 1;        // of the tree below, bounded so evaluation cannot exhaust the stack
};

struct Node;
using Body = std::vector<Node>;

enum class NodeKind { Text, Output, If, For, Set };

struct Branch {
    ExprPtr condition;  // absent for "else"
    Body body;
};

struct Node {
    NodeKind kind;
    int line = 0;
    std::string text;  // Text; For and Set: the variable name
    ExprPtr expr;      // Output, For (the sequence), Set
    std::vector<Branch> branches;  // If
    Body body;                     // For
};

struct Template {
    std::string name;
    Body body;
};

// A parse failure: "syntax error in template <name>" caused by the line and what is wrong, and,
// for an unclosed block, where that block opened.
Result<Template> parse_template(std::string name, std::string_view source);

// Whether `name` is a filter or test the engine knows (unknown ones are syntax errors).
bool is_known_filter(std::string_view name);
bool is_known_test(std::string_view name);

}  // namespace sitelens::templating::syntax
