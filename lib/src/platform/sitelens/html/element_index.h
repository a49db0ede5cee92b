// The element index of a parsed document: every element in document order, the elements of each
// tag, attribute name, id and class name, and the page's text laid out once (every text node in
// document order, so that the text of any element is one slice of it). `Document::index()` builds
// it in one walk on first use; analyzers read the page through it instead of each walking the
// tree again, and selections of single compound selectors ("meta[name]", "script:not([src])",
// "[onclick], [onload]") are answered from its lists. It never changes once built, so any number
// of threads may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sitelens/html/element.h"

namespace sitelens::html {

class ElementIndex;
class Selector;
struct SelectorList;

// Names to list slots, looked up by string_view without making a string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};
using NameSlots = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;

// Some elements of one document, in document order: a view into the index that made it, valid
// while the document lives. Indexing and size are constant time.
class ElementList {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Element;

        iterator() = default;
        Element operator*() const { return list_->operator[](at_); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        iterator& operator--() {
            --at_;
            return *this;
        }
        iterator& operator+=(difference_type n) {
            at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
            return *this;
        }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

    private:
        friend class ElementList;
        iterator(const ElementList* list, std::size_t at) : list_(list), at_(at) {}
        const ElementList* list_ = nullptr;
        std::size_t at_ = 0;
    };

    ElementList() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Element operator[](std::size_t i) const { return positions_ == nullptr ? elements_[i] : elements_[positions_[i]]; }
    Element front() const { return (*this)[0]; }
    Element back() const { return (*this)[size_ - 1]; }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size_); }
    std::vector<Element> to_vector() const { return std::vector<Element>(begin(), end()); }

private:
    friend class ElementIndex;
    ElementList(const Element* elements, const std::uint32_t* positions, std::size_t size)
        : elements_(elements), positions_(positions), size_(size) {}

    const Element* elements_ = nullptr;
    const std::uint32_t* positions_ = nullptr;  // null: the elements themselves
    std::size_t size_ = 0;
};

// A set of elements of one document, such as those a selector matches; membership is a constant
// time test. An element of another document is never in it.
class ElementSet {
public:
    ElementSet() = default;
    bool contains(const Element& element) const;
    std::size_t size() const { return size_; }

private:
    friend class ElementIndex;
    const ElementIndex* index_ = nullptr;
    std::shared_ptr<const std::vector<std::uint64_t>> bits_;
    std::size_t size_ = 0;
};

class ElementIndex {
public:
    // Built by Document::index(); `document` is the document node.
    explicit ElementIndex(const Node& document);
    // Becomes the index of another document, built in the memory this one holds: a parse tree
    // reused for page after page keeps its index too. No reader of the old document may remain.
    void rebuild(const Node& document);
    // The index of the document that holds `node` (built on first use, as Document::index()).
    static const ElementIndex& of(const Node& node);
    ElementIndex(const ElementIndex&) = delete;
    ElementIndex& operator=(const ElementIndex&) = delete;

    // Every element of the document (template contents included), in document order.
    ElementList elements() const { return ElementList(elements_.data(), nullptr, elements_.size()); }
    // The element's place in elements(); the elements inside it follow it, up to end_of().
    // Only for elements of this document.
    std::size_t position(const Element& element) const;
    std::size_t end_of(const Element& element) const { return spans_[position(element)].end; }
    // Whether `element` lies inside `ancestor` (an element is not inside itself).
    bool is_inside(const Element& element, const Element& ancestor) const;

    // The elements of a local name (compared ASCII case-insensitively, so "foreignobject" finds
    // SVG's foreignObject).
    ElementList by_tag(std::string_view local_name) const;
    // The elements that carry an attribute of that name (ASCII case-insensitive; an empty value
    // counts; a repeated attribute counts once, as HTML5 keeps only the first).
    ElementList with_attribute(std::string_view name) const;
    // The elements whose id is exactly `id`, and those whose class list holds `name` (compared
    // case-sensitively, as selectors compare them; a class named twice counts once).
    ElementList with_id(std::string_view id) const;
    ElementList with_class(std::string_view name) const;
    // The part of `list` (a list of this index) that lies inside `ancestor`.
    ElementList inside(const ElementList& list, const Element& ancestor) const;

    // Every text node of the document joined in document order with nothing between them.
    std::string_view text() const { return text_; }
    // The text of an element: its descendant text nodes joined, as Element::text() gives it.
    std::string_view text_of(const Element& element) const;

    // The elements of this document that the selector matches: one selection, then constant-time
    // tests (for exclusion lists tested against every element of a walk).
    ElementSet matching(const Selector& selector) const;
    // Selector::matches for selectors with combinators: keeps the sets of a few recent selectors.
    bool cached_match(const Selector& selector, const Element& element) const;

private:
    friend class ElementSet;

    struct Span {
        std::uint32_t text_begin = 0;
        std::uint32_t text_end = 0;
        std::uint32_t end = 0;  // one past the position of the element's last descendant
    };
    struct CachedSet {
        std::shared_ptr<const SelectorList> list;
        ElementSet set;
    };

    ElementList list_at(std::size_t slot, const std::vector<std::vector<std::uint32_t>>& lists) const;
    bool owns(const Element& element) const;
    void build();

    Node document_;
    const void* tree_ = nullptr;
    std::vector<Element> elements_;
    std::vector<Span> spans_;
    std::string text_;
    // Lists of positions, one per lower-case tag or attribute name, id and class name. A rebuilt
    // index keeps the lists it had beyond its names' slots, emptied, for its next names.
    NameSlots tag_slots_;
    std::vector<std::vector<std::uint32_t>> tag_lists_;
    NameSlots attribute_slots_;
    std::vector<std::vector<std::uint32_t>> attribute_lists_;
    NameSlots id_slots_;  // by the value as written
    std::vector<std::vector<std::uint32_t>> id_lists_;
    NameSlots class_slots_;
    std::vector<std::vector<std::uint32_t>> class_lists_;

    mutable std::mutex cache_mutex_;
    mutable std::vector<CachedSet> cache_;
};

}  // namespace sitelens::html
