// Building the element index in one walk and answering from it. An element's position is kept in
// the user-data field of its myhtml node, so that finding it costs no lookup; the document node's
// field belongs to Document (it points back to the owning tree).
#include "sitelens/html/element_index.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include <myhtml/tree.h>

#include "sitelens/html/node_access.h"
#include "sitelens/html/selector.h"
#include "sitelens/utils/ascii.h"

namespace sitelens::html {
namespace {

// Selector::matches keeps the element sets of this many selectors per document.
constexpr std::size_t CACHED_SELECTORS = 32;
constexpr std::uint32_t NO_SLOT = std::numeric_limits<std::uint32_t>::max();

// Offsets and positions are 32 bits wide; a document that outgrows them could not have been
// parsed in the memory a process has.
std::uint32_t narrow(std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    return static_cast<std::uint32_t>(value);
}

bool has_upper_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_css_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The slot of a name, made when it is new; names of tags and attributes are lower-cased first
// (`lowered` holds the lower-case copy), class names and ids are taken as written.
// `key`, when given, is set to view the map's key for the name.
std::uint32_t slot_of(NameSlots& slots, std::vector<std::vector<std::uint32_t>>& lists, std::string_view name,
                      std::string* lowered, std::string_view* key = nullptr) {
    if (lowered != nullptr && has_upper_ascii(name)) {
        *lowered = ascii::to_lower(name);
        name = *lowered;
    }
    if (const auto found = slots.find(name); found != slots.end()) {
        if (key != nullptr) *key = found->first;
        return found->second;
    }
    const std::uint32_t slot = narrow(slots.size());
    const auto made = slots.emplace(std::string(name), slot).first;
    if (key != nullptr) *key = made->first;
    if (slot == lists.size()) lists.emplace_back();
    return slot;
}

// Calls on_class for each name of a class attribute's white-space separated list.
template <class OnClass>
void for_each_class(std::string_view classes, OnClass&& on_class) {
    std::size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && is_css_white_space(classes[i])) ++i;
        std::size_t end = i;
        while (end < classes.size() && !is_css_white_space(classes[end])) ++end;
        if (end > i) on_class(classes.substr(i, end - i));
        i = end;
    }
}

// A few recent names and their slots in front of slot_of: a page names the same attributes and
// classes over and over, and a compare of a short name costs less than hashing it. Each entry
// views the map's own key, which stays put while the map lives.
class RecentSlots {
public:
    // `fold_case`: names are compared ASCII case-insensitively (the keys are lower case).
    explicit RecentSlots(bool fold_case) : fold_case_(fold_case) {}

    std::uint32_t slot_of(NameSlots& slots, std::vector<std::vector<std::uint32_t>>& lists, std::string_view name,
                          std::string* lowered) {
        if (name.empty()) return sitelens::html::slot_of(slots, lists, name, fold_case_ ? lowered : nullptr);
        Entry& entry = entries_[bucket(name)];
        if (entry.slot != NO_SLOT && matches(entry.key, name)) return entry.slot;
        entry.slot = sitelens::html::slot_of(slots, lists, name, fold_case_ ? lowered : nullptr, &entry.key);
        return entry.slot;
    }

private:
    static constexpr std::size_t SIZE = 64;
    struct Entry {
        std::string_view key;
        std::uint32_t slot = NO_SLOT;
    };

    std::size_t bucket(std::string_view name) const {
        const auto first = static_cast<unsigned char>(fold_case_ ? ascii::to_lower(name.front()) : name.front());
        const auto last = static_cast<unsigned char>(fold_case_ ? ascii::to_lower(name.back()) : name.back());
        return (name.size() * 31 + first * 7 + last) % SIZE;
    }
    bool matches(std::string_view key, std::string_view name) const {
        // Names are nearly always written in lower case already.
        return key == name || (fold_case_ && ascii::equals_ignoring_case(key, name));
    }
    bool fold_case_;
    std::array<Entry, SIZE> entries_{};
};

std::uint32_t find_slot(const NameSlots& slots, std::string_view name, bool fold_case) {
    const std::string lowered = fold_case ? ascii::to_lower(name) : std::string();
    const auto found = slots.find(fold_case ? std::string_view(lowered) : name);
    return found == slots.end() ? NO_SLOT : found->second;
}

// Adds `at` to the list of a slot once, however often the element names it.
void add_once(std::vector<std::uint32_t>& list, std::uint32_t at) {
    if (list.empty() || list.back() != at) list.push_back(at);
}

myhtml_tree_node_t* raw(const Node& node) { return NodeAccess::raw(node); }

}  // namespace

bool ElementSet::contains(const Element& element) const {
    if (index_ == nullptr || !index_->owns(element)) return false;
    const std::size_t at = index_->position(element);
    return ((*bits_)[at / 64] >> (at % 64) & 1) != 0;
}

ElementIndex::ElementIndex(const Node& document) : document_(document), tree_(raw(document)->tree) { build(); }

void ElementIndex::rebuild(const Node& document) {
    document_ = document;
    tree_ = raw(document)->tree;
    elements_.clear();
    spans_.clear();
    text_.clear();
    for (auto* lists : {&tag_lists_, &attribute_lists_, &id_lists_, &class_lists_}) {
        for (auto& list : *lists) list.clear();
    }
    for (auto* slots : {&tag_slots_, &attribute_slots_, &id_slots_, &class_slots_}) slots->clear();
    {
        const std::lock_guard lock(cache_mutex_);
        cache_.clear();
    }
    build();
}

void ElementIndex::build() {
    const Node& document = document_;
    std::vector<std::uint32_t> slot_by_tag_id;
    std::vector<Attribute> attributes;
    std::string lowered;
    RecentSlots recent_attributes(true);
    RecentSlots recent_classes(false);
    walk_descendants(
        document,
        [&](const Node& node) {
            myhtml_tree_node_t* raw_node = raw(node);
            if (node.is_text()) {
                text_ += node.data();
                return false;
            }
            if (!node.is_element()) return false;
            const Element element = *node.as_element();
            const std::uint32_t at = narrow(elements_.size());
            elements_.push_back(element);
            spans_.push_back({narrow(text_.size()), 0, 0});
            raw_node->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(at) + 1);

            const std::size_t tag_id = raw_node->tag_id;
            if (tag_id >= slot_by_tag_id.size()) slot_by_tag_id.resize(tag_id + 1, NO_SLOT);
            if (slot_by_tag_id[tag_id] == NO_SLOT) {
                slot_by_tag_id[tag_id] = slot_of(tag_slots_, tag_lists_, element.local_name(), &lowered);
            }
            tag_lists_[slot_by_tag_id[tag_id]].push_back(at);

            attributes.clear();
            raw_attributes(element, attributes);
            bool seen_id = false;
            bool seen_class = false;
            for (const auto& [name, value] : attributes) {
                add_once(attribute_lists_[recent_attributes.slot_of(attribute_slots_, attribute_lists_, name, &lowered)],
                         at);
                // Of repeated attributes only the first counts, as Element::attr reads it.
                if (!seen_id && ascii::equals_ignoring_case(name, "id")) {
                    seen_id = true;
                    add_once(id_lists_[slot_of(id_slots_, id_lists_, value, nullptr)], at);
                } else if (!seen_class && ascii::equals_ignoring_case(name, "class")) {
                    seen_class = true;
                    for_each_class(value, [&](std::string_view name) {
                        add_once(class_lists_[recent_classes.slot_of(class_slots_, class_lists_, name, nullptr)], at);
                    });
                }
            }
            return true;
        },
        [&](const Node& node) {
            Span& span = spans_[position(*node.as_element())];
            span.text_end = narrow(text_.size());
            span.end = narrow(elements_.size());
        });
}

const ElementIndex& ElementIndex::of(const Node& node) { return index_of(node); }

bool ElementIndex::owns(const Element& element) const {
    return element && raw(element)->tree == tree_ && raw(element)->data != nullptr;
}

std::size_t ElementIndex::position(const Element& element) const {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(raw(element)->data) - 1);
}

bool ElementIndex::is_inside(const Element& element, const Element& ancestor) const {
    const std::size_t at = position(element);
    const std::size_t from = position(ancestor);
    return at > from && at < spans_[from].end;
}

ElementList ElementIndex::list_at(std::size_t slot, const std::vector<std::vector<std::uint32_t>>& lists) const {
    if (slot == NO_SLOT) return {};
    const auto& list = lists[slot];
    return ElementList(elements_.data(), list.data(), list.size());
}

ElementList ElementIndex::by_tag(std::string_view local_name) const {
    return list_at(find_slot(tag_slots_, local_name, true), tag_lists_);
}

ElementList ElementIndex::with_attribute(std::string_view name) const {
    return list_at(find_slot(attribute_slots_, name, true), attribute_lists_);
}

ElementList ElementIndex::with_id(std::string_view id) const {
    return list_at(find_slot(id_slots_, id, false), id_lists_);
}

ElementList ElementIndex::with_class(std::string_view name) const {
    return list_at(find_slot(class_slots_, name, false), class_lists_);
}

ElementList ElementIndex::inside(const ElementList& list, const Element& ancestor) const {
    const std::size_t from = position(ancestor);
    const std::size_t to = spans_[from].end;
    // Lists are in document order, so the part inside is one run found by binary search.
    const auto first = std::partition_point(list.begin(), list.end(),
                                            [&](const Element& e) { return position(e) <= from; });
    const auto last = std::partition_point(first, list.end(), [&](const Element& e) { return position(e) < to; });
    const auto offset = static_cast<std::size_t>(first - list.begin());
    const auto count = static_cast<std::size_t>(last - first);
    if (list.positions_ == nullptr) return ElementList(list.elements_ + offset, nullptr, count);
    return ElementList(list.elements_, list.positions_ + offset, count);
}

std::string_view ElementIndex::text_of(const Element& element) const {
    const Span& span = spans_[position(element)];
    return std::string_view(text_).substr(span.text_begin, span.text_end - span.text_begin);
}

ElementSet ElementIndex::matching(const Selector& selector) const {
    auto bits = std::make_shared<std::vector<std::uint64_t>>((elements_.size() + 63) / 64, 0);
    const auto found = select_in(document_, selector, std::numeric_limits<std::size_t>::max());
    for (const auto& element : found) {
        const std::size_t at = position(element);
        (*bits)[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    ElementSet set;
    set.index_ = this;
    set.bits_ = std::move(bits);
    set.size_ = found.size();
    return set;
}

bool ElementIndex::cached_match(const Selector& selector, const Element& element) const {
    ElementSet set;
    {
        const std::lock_guard lock(cache_mutex_);
        for (const auto& entry : cache_) {
            if (entry.list == selector.list_) set = entry.set;
        }
    }
    if (set.index_ == nullptr) {
        // Selected outside the lock: two threads may both select, and both keep the same answer.
        set = matching(selector);
        const std::lock_guard lock(cache_mutex_);
        if (cache_.size() == CACHED_SELECTORS) cache_.erase(cache_.begin());
        cache_.push_back({selector.list_, set});
    }
    return set.contains(element);
}

}  // namespace sitelens::html
