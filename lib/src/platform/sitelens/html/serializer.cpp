// HTML fragment serialisation (the WHATWG "serialising HTML fragments" algorithm) over the node
// handles: lower-case names, attributes in source order, escaped text and attribute values,
// no end tag for void elements, raw text inside script, style and the other raw-text elements.
// We write it ourselves rather than trusting the parser's serialiser with these rules. The writer
// is generic over its output, so that the length of a serialisation can be had without the text,
// and a copy cut at a bound can be made without writing (or walking) past the bound.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <myhtml/tree.h>

#include "sitelens/html/element.h"
#include "sitelens/html/node_access.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::html {
namespace {

constexpr std::string_view NBSP = "\xC2\xA0";

bool is_html_named(const Element& element, std::string_view const* names, std::size_t count) {
    if (element.element_namespace() != Namespace::Html) return false;
    const std::string_view name = element.local_name();
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == name) return true;
    }
    return false;
}

bool is_void(const Element& element) {
    static constexpr std::array<std::string_view, 18> VOID_ELEMENTS{
        "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
        "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return is_html_named(element, VOID_ELEMENTS.data(), VOID_ELEMENTS.size());
}

// Text children of these are written as they are; scripting is enabled in our documents, so
// <noscript> belongs here too.
bool holds_raw_text(const Node& parent) {
    static constexpr std::array<std::string_view, 8> RAW_TEXT_PARENTS{
        "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript"};
    const auto element = parent.as_element();
    return element && is_html_named(*element, RAW_TEXT_PARENTS.data(), RAW_TEXT_PARENTS.size());
}

// Counts what a std::string would receive.
struct LengthCounter {
    std::size_t length = 0;
    LengthCounter& operator+=(char) {
        ++length;
        return *this;
    }
    LengthCounter& operator+=(std::string_view text) {
        length += text.size();
        return *this;
    }
    void append(std::string_view text, std::size_t from, std::size_t count) {
        length += std::min(count, text.size() - from);
    }
};

// Appends to a string until it holds `capacity` bytes and drops the rest, so that what it holds is
// always the start of the whole serialisation.
class BoundedOutput {
public:
    BoundedOutput(std::string& out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    bool full() const { return out_.size() >= capacity_; }
    std::size_t room() const { return full() ? 0 : capacity_ - out_.size(); }

    BoundedOutput& operator+=(char c) {
        if (!full()) out_ += c;
        return *this;
    }
    BoundedOutput& operator+=(std::string_view text) {
        out_.append(text.substr(0, room()));
        return *this;
    }
    void append(std::string_view text, std::size_t from, std::size_t count) {
        out_.append(text.substr(from, std::min(count, room())));
    }

private:
    std::string& out_;
    std::size_t capacity_;
};

// Whether the output can take no more; only a bounded output ever fills.
template <class Out>
bool is_full(const Out& out) {
    if constexpr (std::is_same_v<Out, BoundedOutput>) {
        return out.full();
    } else {
        return false;
    }
}

// What escaping adds to the length of a text: "&amp;" for '&', "&lt;" and "&gt;", "&quot;" in
// attribute values, "&nbsp;" for the two bytes of U+00A0. Counted per byte without writing.
std::size_t escaping_growth(std::string_view text, bool attribute_mode) {
    // Growth per byte; '"' and the lead byte of U+00A0 depend on the mode and the next byte.
    constexpr std::uint8_t DEPENDS = 0xFF;
    static constexpr auto GROWTH = [] {
        std::array<std::uint8_t, 256> growth{};
        growth['&'] = 4;
        growth['<'] = 3;
        growth['>'] = 3;
        growth['"'] = DEPENDS;
        growth[0xC2] = DEPENDS;
        return growth;
    }();
    std::size_t growth = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::uint8_t here = GROWTH[c];
        if (here == 0) continue;
        if (here != DEPENDS) {
            growth += here;
        } else if (c == '"') {
            if (attribute_mode) growth += 5;
        } else if (i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            growth += 4;
            ++i;
        }
    }
    return growth;
}

template <class Out>
void append_escaped(Out& out, std::string_view text, bool attribute_mode) {
    if constexpr (std::is_same_v<Out, LengthCounter>) {
        out.length += text.size() + escaping_growth(text, attribute_mode);
        return;
    }
    if constexpr (std::is_same_v<Out, BoundedOutput>) {
        // Every byte writes at least one, so the bytes past the room are never written; one more
        // keeps a U+00A0 that straddles the room's end whole.
        text = text.substr(0, out.room() + 1);
    }
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        std::size_t consumed = 1;
        switch (text[i]) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            if (attribute_mode) replacement = "&quot;";
            break;
        case '\xC2':
            if (text.substr(i, 2) == NBSP) {
                replacement = "&nbsp;";
                consumed = 2;
            }
            break;
        default:
            break;
        }
        if (replacement.empty()) continue;
        out.append(text, run_start, i - run_start);
        out += replacement;
        i += consumed - 1;
        run_start = i + 1;
    }
    out.append(text, run_start, std::string_view::npos);
}

template <class Out>
void write_start_tag(const Element& element, Out& out) {
    out += '<';
    out += element.local_name();
    // One list per thread, refilled for each element: a start tag is never written inside another.
    thread_local std::vector<Attribute> attributes;
    element.attributes(attributes);
    for (const auto& attribute : attributes) {
        out += ' ';
        out += attribute.name;
        out += "=\"";
        append_escaped(out, attribute.value, true);
        out += '"';
    }
    out += '>';
}

template <class Out>
void write_end_tag(const Element& element, Out& out) {
    out += "</";
    out += element.local_name();
    out += '>';
}

// Writes a node without children, or the start of an element; returns whether the walk should
// descend into its children (and close it afterwards).
template <class Out>
bool write_opening(const Node& node, Out& out) {
    switch (node.kind()) {
    case NodeKind::Element: {
        const Element element = *node.as_element();
        write_start_tag(element, out);
        return !is_void(element);
    }
    case NodeKind::Text:
        if (holds_raw_text(node.parent())) {
            out += node.data();
        } else {
            append_escaped(out, node.data(), false);
        }
        return false;
    case NodeKind::Comment:
        out += "<!--";
        out += node.data();
        out += "-->";
        return false;
    case NodeKind::Doctype:
        out += "<!DOCTYPE ";
        out += node.doctype_name();
        out += '>';
        return false;
    case NodeKind::Document:
        return true;
    }
    return false;
}

template <class Out>
void write_closing(const Node& node, Out& out) {
    if (node.is_element()) write_end_tag(*node.as_element(), out);
}

// The walk of walk_descendants, which it stops once the output is full: a bounded copy of an
// element with many descendants visits only those it writes.
template <class Out>
void write_children(const Node& node, Out& out) {
    if (const auto element = node.as_element(); element && is_void(*element)) return;
    Node current = node.first_child();
    while (current && !is_full(out)) {
        if (write_opening(current, out)) {
            if (const Node child = current.first_child()) {
                current = child;
                continue;
            }
            write_closing(current, out);
        }
        while (true) {
            if (const Node next = current.next_sibling()) {
                current = next;
                break;
            }
            current = current.parent();
            if (!current || current == node) return;
            write_closing(current, out);
        }
    }
}

// Serialises into `out` with `write`, keeping at most `max_bytes` of it, cut at a character
// boundary. One byte past the bound is written so that the cut can see whether it splits a
// character.
template <class Write>
void write_bounded(std::string& out, std::size_t max_bytes, Write&& write) {
    const std::size_t start = out.size();
    const std::size_t capacity = max_bytes >= std::string::npos - start - 1 ? std::string::npos : start + max_bytes + 1;
    BoundedOutput bounded(out, capacity);
    write(bounded);
    if (out.size() - start <= max_bytes) return;
    out.resize(start + utf8::truncate(std::string_view(out).substr(start), max_bytes).size());
}

}  // namespace

void serialize_children(const Node& node, std::string& out) { write_children(node, out); }

namespace {

// What a serialisation of the children would hold, counted over myhtml's nodes directly: the
// content analyzer measures every page this way, and the handles' calls cost more than the count.
class LengthWalk {
public:
    std::size_t children_of(myhtml_tree_node_t* root) {
        LengthCounter counter;
        myhtml_tree_node_t* node = root->child;
        while (node != nullptr) {
            if (opening(node, counter) && node->child != nullptr) {
                node = node->child;
                continue;
            }
            if (node->tag_id != MyHTML_TAG__TEXT && node->tag_id != MyHTML_TAG__COMMENT &&
                node->tag_id != MyHTML_TAG__DOCTYPE && !is_void_element(node)) {
                closing(node, counter);
            }
            while (node->next == nullptr) {
                node = node->parent;
                if (node == nullptr || node == root) return counter.length;
                closing(node, counter);
            }
            node = node->next;
        }
        return counter.length;
    }

private:
    static constexpr std::uint8_t KNOWN = 1;
    static constexpr std::uint8_t VOID = 2;
    static constexpr std::uint8_t RAW_TEXT = 4;

    // What the name tests say of an HTML element of this tag, asked once per tag.
    std::uint8_t facts(myhtml_tree_node_t* node) {
        const std::size_t id = node->tag_id;
        if (id >= facts_.size()) facts_.resize(id + 1, 0);
        if (facts_[id] == 0) {
            const Element element = NodeAccess::element(node);
            facts_[id] = static_cast<std::uint8_t>(KNOWN | (is_void(element) ? VOID : 0) |
                                                   (holds_raw_text(element) ? RAW_TEXT : 0));
        }
        return facts_[id];
    }

    // The length of the element's local name: one name per tag in a tree, whatever the namespace
    // does to its case.
    std::size_t name_length(myhtml_tree_node_t* node) {
        constexpr std::size_t UNKNOWN = static_cast<std::size_t>(-1);
        const std::size_t id = node->tag_id;
        if (id >= name_lengths_.size()) name_lengths_.resize(id + 1, UNKNOWN);
        if (name_lengths_[id] == UNKNOWN) name_lengths_[id] = NodeAccess::element(node).local_name().size();
        return name_lengths_[id];
    }
    bool is_void_element(myhtml_tree_node_t* node) {
        return node->ns == MyHTML_NAMESPACE_HTML && (facts(node) & VOID) != 0;
    }
    bool holds_raw_text_node(myhtml_tree_node_t* node) {
        return node != nullptr && node->ns == MyHTML_NAMESPACE_HTML && node->tag_id != MyHTML_TAG__TEXT &&
               node->tag_id != MyHTML_TAG__COMMENT && node->tag_id != MyHTML_TAG__DOCTYPE &&
               node != node->tree->document && (facts(node) & RAW_TEXT) != 0;
    }

    bool opening(myhtml_tree_node_t* node, LengthCounter& out) {
        switch (node->tag_id) {
        case MyHTML_TAG__TEXT: {
            const std::string_view data = NodeAccess::node(node).data();
            out.length += data.size();
            if (!holds_raw_text_node(node->parent)) out.length += escaping_growth(data, false);
            return false;
        }
        case MyHTML_TAG__COMMENT:
            out.length += 7 + NodeAccess::node(node).data().size();
            return false;
        case MyHTML_TAG__DOCTYPE:
            out.length += 11 + NodeAccess::node(node).doctype_name().size();
            return false;
        default:
            start_tag(node, out);
            return !is_void_element(node);
        }
    }

    void start_tag(myhtml_tree_node_t* node, LengthCounter& out) {
        const Element element = NodeAccess::element(node);
        out.length += 2 + name_length(node);
        attributes_.clear();
        raw_attributes(element, attributes_);
        // Of attributes whose names differ only in case the first is written; a long list takes
        // the set-based path of Element::attributes instead of comparing every pair.
        constexpr std::size_t PAIRWISE_LIMIT = 16;
        if (attributes_.size() > PAIRWISE_LIMIT) {
            element.attributes(attributes_);
            for (const auto& attribute : attributes_) count_attribute(attribute, out);
            return;
        }
        for (std::size_t i = 0; i < attributes_.size(); ++i) {
            bool repeated = false;
            for (std::size_t j = 0; j < i && !repeated; ++j) {
                repeated = ascii::equals_ignoring_case(attributes_[j].name, attributes_[i].name);
            }
            if (!repeated) count_attribute(attributes_[i], out);
        }
    }

    static void count_attribute(const Attribute& attribute, LengthCounter& out) {
        // ' name="value"'
        out.length += 4 + attribute.name.size() + attribute.value.size() + escaping_growth(attribute.value, true);
    }

    void closing(myhtml_tree_node_t* node, LengthCounter& out) {
        out.length += 3 + name_length(node);
    }

    std::vector<std::uint8_t> facts_;
    std::vector<std::size_t> name_lengths_;
    std::vector<Attribute> attributes_;
};

}  // namespace

std::size_t serialized_children_length(const Node& node) {
    if (const auto element = node.as_element(); element && is_void(*element)) return 0;
    return LengthWalk().children_of(NodeAccess::raw(node));
}

void serialize_node(const Node& node, std::string& out) {
    if (!write_opening(node, out)) return;
    serialize_children(node, out);
    write_closing(node, out);
}

void serialize_node(const Node& node, std::string& out, std::size_t max_bytes) {
    write_bounded(out, max_bytes, [&](BoundedOutput& bounded) {
        if (!write_opening(node, bounded)) return;
        write_children(node, bounded);
        write_closing(node, bounded);
    });
}

}  // namespace sitelens::html
