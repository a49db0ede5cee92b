// Light handles on the nodes of a parsed HTML tree: `Node` for any node (document, element,
// text, comment, doctype) and `Element` for elements. A handle is a pointer; it stays valid
// while the `Document` that owns the tree lives, and copying it is free.
// Everything here walks the tree iteratively: documents nest as deep as their authors like.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct myhtml_tree_node;

namespace sitelens::html {

class Element;
class Selector;

enum class NodeKind { Document, Element, Text, Comment, Doctype };

// Where an element lives: HTML, or foreign content the parser met inside <svg> or <math>.
enum class Namespace { Html, Svg, MathMl, Other };

// One attribute as the element carries it: the qualified name ("href", "xlink:href") and the
// value with character references decoded.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Any node of the tree, or the null handle (false in a boolean test) where there is none.
class Node {
public:
    Node() = default;

    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_; }
    // Equal for handles on the same node; for hash containers.
    std::size_t hash() const { return std::hash<const void*>()(node_); }

    NodeKind kind() const;  // not for the null handle
    bool is_element() const { return node_ != nullptr && kind() == NodeKind::Element; }
    bool is_text() const { return node_ != nullptr && kind() == NodeKind::Text; }
    std::optional<Element> as_element() const;

    // The data of a text or comment node; empty for every other kind.
    std::string_view data() const;
    // The name of a doctype node ("html"); empty for every other kind.
    std::string_view doctype_name() const;

    // Tree navigation; each returns the null handle when there is no such node.
    Node parent() const;
    Node first_child() const;
    Node last_child() const;
    Node next_sibling() const;
    Node previous_sibling() const;

    // The children in order (template contents are the children of their <template>).
    std::vector<Node> children() const;

protected:
    explicit Node(myhtml_tree_node* node) : node_(node) {}
    myhtml_tree_node* node_ = nullptr;

    friend class Document;
    friend struct NodeAccess;
};

// Calls enter(node) for every descendant of `root` in document order (root itself excluded);
// when enter returns false the node's children are skipped. For every node entered, leave(node)
// follows its children. Iterative, so any depth is safe.
template <class Enter, class Leave>
void walk_descendants(const Node& root, Enter&& enter, Leave&& leave) {
    Node node = root.first_child();
    while (node) {
        if (enter(node)) {
            Node child = node.first_child();
            if (child) {
                node = child;
                continue;
            }
            leave(node);
        }
        while (true) {
            Node next = node.next_sibling();
            if (next) {
                node = next;
                break;
            }
            node = node.parent();
            if (!node || node == root) return;
            leave(node);
        }
    }
}

template <class Enter>
void walk_descendants(const Node& root, Enter&& enter) {
    walk_descendants(root, std::forward<Enter>(enter), [](const Node&) {});
}

class Element : public Node {
public:
    // The local name; lower case for HTML elements, adjusted case for SVG ("foreignObject").
    std::string_view local_name() const;
    Namespace element_namespace() const;

    // The value of the first attribute of that name (ASCII case-insensitive), as written after
    // character-reference decoding; absent when the element has no such attribute.
    std::optional<std::string_view> attr(std::string_view name) const;
    bool has_attr(std::string_view name) const { return attr(name).has_value(); }
    // Attributes in source order; of two with the same name only the first counts (HTML5).
    std::vector<Attribute> attributes() const;
    // The same into `into`, which is cleared first: a walk over many elements reuses one list.
    void attributes(std::vector<Attribute>& into) const;

    // The parent when it is an element; absent for the root element, whose parent is the document.
    std::optional<Element> parent_element() const;
    std::vector<Element> child_elements() const;

    // Every descendant text node's data, in document order.
    std::vector<std::string_view> text_nodes() const;
    // The descendant text nodes joined with nothing between them.
    std::string text() const;

    // The children serialised by the HTML fragment-serialisation rules.
    std::string inner_html() const;
    // The element itself serialised: start tag, children, end tag (none for void elements).
    std::string outer_html() const;
    // The start of outer_html(): at most `max_bytes` bytes, cut at a character boundary, made
    // without serialising (or walking the descendants) past that.
    std::string outer_html(std::size_t max_bytes) const;

    // The matching elements among this element's descendants, in document order, each once.
    // Combinators may reach ancestors outside this element, as in querySelectorAll.
    std::vector<Element> select(const Selector& selector) const;
    std::optional<Element> select_first(const Selector& selector) const;

private:
    explicit Element(myhtml_tree_node* node) : Node(node) {}
    friend class Node;
    friend struct NodeAccess;
};

}  // namespace sitelens::html

template <>
struct std::hash<sitelens::html::Node> {
    std::size_t operator()(const sitelens::html::Node& node) const { return node.hash(); }
};

template <>
struct std::hash<sitelens::html::Element> {
    std::size_t operator()(const sitelens::html::Element& element) const { return element.hash(); }
};
