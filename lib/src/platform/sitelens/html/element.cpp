// Node and Element over myhtml's tree: kinds, names, attributes, navigation and text. Selector
// matching lives in selector.cpp and serialisation in serializer.cpp; both use only the handles.
#include "sitelens/html/element.h"

#include <array>
#include <limits>
#include <unordered_set>

#include <myhtml/myhtml.h>
#include <myhtml/token.h>
#include <myhtml/tree.h>

#include "sitelens/html/element_index.h"
#include "sitelens/html/node_access.h"
#include "sitelens/utils/ascii.h"

namespace sitelens::html {
namespace {

// myhtml names its built-in tags once for all namespaces, so an HTML or MathML element that shares
// a name with an SVG element ("clippath" inside <foreignObject>) would come out in SVG case. This
// table holds the lower-case form of every built-in tag name.
const std::vector<std::string>& lower_case_tag_names(myhtml_tree_t* any_tree) {
    static const std::vector<std::string> names = [any_tree] {
        std::vector<std::string> table(MyHTML_TAG_LAST_ENTRY);
        for (std::size_t id = 0; id < table.size(); ++id) {
            std::size_t length = 0;
            const char* name = myhtml_tag_name_by_id(any_tree, id, &length);
            if (name == nullptr) continue;
            table[id].assign(name, length);
            for (char& c : table[id]) c = ascii::to_lower(c);
        }
        return table;
    }();
    return names;
}

// The accessors below read myhtml's structures directly: they run for every attribute of every
// element a selector looks at, and the library's functions are not inlined.
myhtml_tree_attr_t* first_attribute(myhtml_tree_node_t* node) {
    return node->token == nullptr ? nullptr : node->token->attr_first;
}

std::string_view as_view(const mycore_string_t& text) {
    return text.data == nullptr ? std::string_view() : std::string_view(text.data, text.length);
}

std::string_view attribute_key(myhtml_tree_attr_t* attribute) { return as_view(attribute->key); }
std::string_view attribute_value(myhtml_tree_attr_t* attribute) { return as_view(attribute->value); }

// The parser stores the attributes of foreign content that the HTML5 rules put in the xlink, xml
// and xmlns namespaces under their local name; HTML knows them by their prefixed name.
std::string_view qualified_name(myhtml_tree_attr_t* attribute) {
    const std::string_view key = attribute_key(attribute);
    struct Prefixed {
        myhtml_namespace ns;
        std::string_view local;
        std::string_view qualified;
    };
    static constexpr std::array<Prefixed, 11> PREFIXED{{
        {MyHTML_NAMESPACE_XLINK, "actuate", "xlink:actuate"},
        {MyHTML_NAMESPACE_XLINK, "arcrole", "xlink:arcrole"},
        {MyHTML_NAMESPACE_XLINK, "href", "xlink:href"},
        {MyHTML_NAMESPACE_XLINK, "role", "xlink:role"},
        {MyHTML_NAMESPACE_XLINK, "show", "xlink:show"},
        {MyHTML_NAMESPACE_XLINK, "title", "xlink:title"},
        {MyHTML_NAMESPACE_XLINK, "type", "xlink:type"},
        {MyHTML_NAMESPACE_XML, "lang", "xml:lang"},
        {MyHTML_NAMESPACE_XML, "space", "xml:space"},
        {MyHTML_NAMESPACE_XMLNS, "xmlns", "xmlns"},
        {MyHTML_NAMESPACE_XMLNS, "xlink", "xmlns:xlink"},
    }};
    const myhtml_namespace ns = attribute->ns;
    if (ns != MyHTML_NAMESPACE_XLINK && ns != MyHTML_NAMESPACE_XML && ns != MyHTML_NAMESPACE_XMLNS) return key;
    for (const auto& entry : PREFIXED) {
        if (entry.ns == ns && entry.local == key) return entry.qualified;
    }
    return key;
}

}  // namespace

// Node

NodeKind Node::kind() const {
    switch (node_->tag_id) {
    case MyHTML_TAG__TEXT:
        return NodeKind::Text;
    case MyHTML_TAG__COMMENT:
        return NodeKind::Comment;
    case MyHTML_TAG__DOCTYPE:
        return NodeKind::Doctype;
    default:
        return node_ == node_->tree->document ? NodeKind::Document : NodeKind::Element;
    }
}

std::optional<Element> Node::as_element() const {
    if (!is_element()) return std::nullopt;
    return Element(node_);
}

std::string_view Node::data() const {
    if (node_ == nullptr) return {};
    if (node_->tag_id != MyHTML_TAG__TEXT && node_->tag_id != MyHTML_TAG__COMMENT) return {};
    std::size_t length = 0;
    const char* text = myhtml_node_text(node_, &length);
    return text == nullptr ? std::string_view() : std::string_view(text, length);
}

std::string_view Node::doctype_name() const {
    if (node_ == nullptr || node_->tag_id != MyHTML_TAG__DOCTYPE) return {};
    myhtml_tree_attr_t* first = first_attribute(node_);
    return first == nullptr ? std::string_view() : attribute_key(first);
}

Node Node::parent() const { return Node(node_ == nullptr ? nullptr : node_->parent); }
Node Node::first_child() const { return Node(node_ == nullptr ? nullptr : node_->child); }
Node Node::last_child() const { return Node(node_ == nullptr ? nullptr : node_->last_child); }
Node Node::next_sibling() const { return Node(node_ == nullptr ? nullptr : node_->next); }
Node Node::previous_sibling() const { return Node(node_ == nullptr ? nullptr : node_->prev); }

std::vector<Node> Node::children() const {
    std::vector<Node> result;
    for (Node child = first_child(); child; child = child.next_sibling()) result.push_back(child);
    return result;
}

// Element

std::string_view Element::local_name() const {
    const myhtml_tag_id_t id = node_->tag_id;
    // Only SVG names keep capitals; HTML and MathML names are lower case.
    if ((node_->ns == MyHTML_NAMESPACE_HTML || node_->ns == MyHTML_NAMESPACE_MATHML) && id < MyHTML_TAG_LAST_ENTRY) {
        return lower_case_tag_names(node_->tree)[id];
    }
    std::size_t length = 0;
    const char* name = myhtml_tag_name_by_id(node_->tree, id, &length);
    return name == nullptr ? std::string_view() : std::string_view(name, length);
}

Namespace Element::element_namespace() const {
    switch (node_->ns) {
    case MyHTML_NAMESPACE_HTML:
        return Namespace::Html;
    case MyHTML_NAMESPACE_SVG:
        return Namespace::Svg;
    case MyHTML_NAMESPACE_MATHML:
        return Namespace::MathMl;
    default:
        return Namespace::Other;
    }
}

// myhtml adds an attribute without a name for a stray "/" inside a tag ("<p a / b>"); HTML5
// attribute names are never empty, so such entries are skipped.
std::optional<std::string_view> Element::attr(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    for (myhtml_tree_attr_t* a = first_attribute(node_); a != nullptr; a = a->next) {
        if (ascii::equals_ignoring_case(qualified_name(a), name)) return attribute_value(a);
    }
    return std::nullopt;
}

std::vector<Attribute> Element::attributes() const {
    std::vector<Attribute> result;
    attributes(result);
    return result;
}

void Element::attributes(std::vector<Attribute>& result) const {
    result.clear();
    // The parser keeps repeated attributes; HTML5 drops every repetition of a name. Names differ
    // only in case when the parser adjusted one copy for SVG ("viewBox") and not the other.
    std::unordered_set<std::string> seen;
    constexpr std::size_t LINEAR_SCAN_LIMIT = 16;
    for (myhtml_tree_attr_t* a = first_attribute(node_); a != nullptr; a = a->next) {
        const Attribute attribute{qualified_name(a), attribute_value(a)};
        if (attribute.name.empty()) continue;
        bool repeated = false;
        if (result.size() < LINEAR_SCAN_LIMIT) {
            for (const auto& earlier : result) {
                repeated = repeated || ascii::equals_ignoring_case(earlier.name, attribute.name);
            }
        } else {
            if (seen.empty()) {
                for (const auto& earlier : result) seen.insert(ascii::to_lower(earlier.name));
            }
            repeated = !seen.insert(ascii::to_lower(attribute.name)).second;
        }
        if (!repeated) result.push_back(attribute);
    }
}

void raw_attributes(const Element& element, std::vector<Attribute>& attributes) {
    for (myhtml_tree_attr_t* a = first_attribute(NodeAccess::raw(element)); a != nullptr; a = a->next) {
        const std::string_view name = qualified_name(a);
        if (!name.empty()) attributes.push_back({name, attribute_value(a)});
    }
}

std::optional<Element> Element::parent_element() const { return parent().as_element(); }

std::vector<Element> Element::child_elements() const {
    std::vector<Element> result;
    for (Node child = first_child(); child; child = child.next_sibling()) {
        if (child.is_element()) result.push_back(Element(NodeAccess::raw(child)));
    }
    return result;
}

std::vector<std::string_view> Element::text_nodes() const {
    std::vector<std::string_view> result;
    walk_descendants(*this, [&](const Node& node) {
        if (node.is_text()) result.push_back(node.data());
        return true;
    });
    return result;
}

std::string Element::text() const {
    // Once the document's index exists, the text is already laid out there.
    if (const ElementIndex* index = built_index_of(*this)) return std::string(index->text_of(*this));
    std::string result;
    walk_descendants(*this, [&](const Node& node) {
        if (node.is_text()) result += node.data();
        return true;
    });
    return result;
}

std::string Element::inner_html() const {
    std::string out;
    serialize_children(*this, out);
    return out;
}

std::string Element::outer_html() const {
    std::string out;
    serialize_node(*this, out);
    return out;
}

std::string Element::outer_html(std::size_t max_bytes) const {
    std::string out;
    serialize_node(*this, out, max_bytes);
    return out;
}

std::vector<Element> Element::select(const Selector& selector) const {
    return select_in(*this, selector, std::numeric_limits<std::size_t>::max());
}

std::optional<Element> Element::select_first(const Selector& selector) const {
    auto found = select_in(*this, selector, 1);
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace sitelens::html
