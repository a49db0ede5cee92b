// One phrase -> count table of a page's n-grams. Counting a page enters thousands of phrases, so
// the table keeps their bytes in its own arena and looks them up in one open-addressing array,
// instead of a heap node and often a heap string per phrase. The JSON forms are in
// ngram_frequencies.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "sitelens/utils/text_arena.h"

namespace sitelens::semantic {

// Iterates in the order phrases were first entered; readers that need an order ask for
// in_phrase_order(). The phrases seen through it belong to the table: a copy stores its own, a
// move keeps them valid in the table moved to.
class NgramCounts {
public:
    using value_type = std::pair<std::string_view, std::uint32_t>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    NgramCounts() = default;
    // Later duplicates of a phrase are ignored, as in a map's list constructor.
    NgramCounts(std::initializer_list<value_type> entries);
    NgramCounts(const NgramCounts& other);
    NgramCounts& operator=(const NgramCounts& other);
    NgramCounts(NgramCounts&& other) noexcept;
    NgramCounts& operator=(NgramCounts&& other) noexcept;
    ~NgramCounts() = default;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // The count of `phrase`, entered as 0 when it is new.
    std::uint32_t& operator[](std::string_view phrase);
    // Enters `phrase` with `count` unless it is there already; its entry, and whether it was new.
    std::pair<const_iterator, bool> emplace(std::string_view phrase, std::uint32_t count);
    const_iterator find(std::string_view phrase) const;
    std::size_t count(std::string_view phrase) const { return find(phrase) == end() ? 0 : 1; }
    // Throws std::out_of_range for a phrase not in the table.
    std::uint32_t at(std::string_view phrase) const;
    void reserve(std::size_t phrases);
    // Empties the table but keeps its memory, with room for as many phrases as it held: a table
    // filled page after page writes into memory already there.
    void clear();

    // Every entry, phrases in byte order.
    std::vector<value_type> in_phrase_order() const;
    // The same into `ordered`, replacing what it held and keeping its memory.
    void in_phrase_order(std::vector<value_type>& ordered) const;

    // Equal when both hold the same phrases with the same counts, in whatever order.
    bool operator==(const NgramCounts& other) const;

private:
    // A used slot holds the phrase's hash and its entry's index + 1; 0 marks a free slot.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0;
    };

    // The index of the entry of `phrase`, entered with `count` when it is new; and whether it was.
    std::pair<std::size_t, bool> enter(std::string_view phrase, std::uint32_t count);
    void rehash(std::size_t slot_count);

    utils::TextArena arena_;
    std::vector<value_type> entries_;
    std::vector<Slot> slots_;  // a power of two in size, at most half used
    std::size_t phrase_bytes_ = 0;
};

}  // namespace sitelens::semantic
