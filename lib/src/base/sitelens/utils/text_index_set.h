// A set of distinct texts that live in a list its owner keeps (a page's links), held as their
// 32-bit places in that list: 16 to 32 bytes per text, where a node set of copies costs a hundred
// and more (on a page of hundreds of thousands of links, a good part of what each link costs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace sitelens::utils {

// `TextOf` maps a place to its text: std::string_view(std::uint32_t). The text at a place the set
// holds must not change while the set holds it; the list may grow and move.
template <class TextOf>
class TextIndexSet {
public:
    explicit TextIndexSet(TextOf text_of) : text_of_(std::move(text_of)) {}

    // Room for `count` texts without growing.
    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }

    // The place of the text equal to the one at `index`: the place already held, or `index`
    // itself, which is then added.
    std::uint32_t insert(std::uint32_t index) {
        if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
        const std::string_view text = text_of_(index);
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.index == EMPTY) {
                slot = Slot{index, hash};
                ++size_;
                return index;
            }
            if (slot.hash == hash && text_of_(slot.index) == text) return slot.index;
        }
    }

    std::size_t size() const { return size_; }

private:
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

    struct Slot {
        std::uint32_t index = EMPTY;
        std::uint32_t hash = 0;
    };

    // Kept at most half full, so a probe ends after a slot or two.
    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        const std::size_t mask = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.index == EMPTY) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].index != EMPTY) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    TextOf text_of_;
};

}  // namespace sitelens::utils
