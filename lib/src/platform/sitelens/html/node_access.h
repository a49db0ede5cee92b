// Internal to sitelens::html: turns myhtml node pointers into handles and back, and runs
// selector queries for Document and Element. Not for use outside this folder.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sitelens/html/element.h"

namespace sitelens::html {

struct NodeAccess {
    static Node node(myhtml_tree_node* node) { return Node(node); }
    static Element element(myhtml_tree_node* node) { return Element(node); }
    static myhtml_tree_node* raw(const Node& node) { return node.node_; }
};

class ElementIndex;

// The index of the document that holds `node`, built on first use.
const ElementIndex& index_of(const Node& node);
// The same when it has been built already; null otherwise.
const ElementIndex* built_index_of(const Node& node);

// The element's attributes (qualified name and value) in source order, repeats included; the
// empty names that a stray "/" in a tag leaves are not among them.
void raw_attributes(const Element& element, std::vector<Attribute>& attributes);

// The elements below `scope` that match, in document order, at most `limit` of them.
std::vector<Element> select_in(const Node& scope, const Selector& selector, std::size_t limit);

// HTML fragment serialisation: the node itself, or only its children.
void serialize_node(const Node& node, std::string& out);
void serialize_children(const Node& node, std::string& out);
// serialize_node cut to at most `max_bytes` at a character boundary, writing no further.
void serialize_node(const Node& node, std::string& out, std::size_t max_bytes);
// The length of what serialize_children would append.
std::size_t serialized_children_length(const Node& node);

}  // namespace sitelens::html
