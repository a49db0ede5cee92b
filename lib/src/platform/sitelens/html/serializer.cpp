// HTML fragment serialisation (the WHATWG "serialising HTML fragments" algorithm) over the node
// handles: lower-case names, attributes in source order, escaped text and attribute values,
// no end tag for void elements, raw text inside script, style and the other raw-text elements.
// We write it ourselves rather than trusting the parser's serialiser with these rules. The writer
// is generic over its output, so that the length of a serialisation can be had without the text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sitelens/html/element.h"
#include "sitelens/html/node_access.h"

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

// What escaping adds to the length of a text: "&amp;" for '&', "&lt;" and "&gt;", "&quot;" in
// attribute values, "&nbsp;" for the two bytes of U+00A0. Counted per byte without writing.
std::size_t escaping_growth(std::string_view text, bool attribute_mode) {
    static constexpr auto GROWTH = [] {
        std::array<std::uint8_t, 256> growth{};
        growth['&'] = 4;
        growth['<'] = 3;
        growth['>'] = 3;
        return growth;
    }();
    std::size_t growth = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        growth += GROWTH[c];
        if (c == '"' && attribute_mode) growth += 5;
        if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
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

template <class Out>
void write_children(const Node& node, Out& out) {
    if (const auto element = node.as_element(); element && is_void(*element)) return;
    walk_descendants(
        node, [&](const Node& child) { return write_opening(child, out); },
        [&](const Node& child) { write_closing(child, out); });
}

}  // namespace

void serialize_children(const Node& node, std::string& out) { write_children(node, out); }

std::size_t serialized_children_length(const Node& node) {
    LengthCounter counter;
    write_children(node, counter);
    return counter.length;
}

void serialize_node(const Node& node, std::string& out) {
    if (!write_opening(node, out)) return;
    serialize_children(node, out);
    write_closing(node, out);
}

}  // namespace sitelens::html
