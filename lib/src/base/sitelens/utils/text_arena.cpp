// TextArena: blocks that double from 2 KiB up to 64 KiB. The cap keeps every block below glibc's
// default mmap threshold (128 KiB), so blocks come from the heap and later pages reuse them,
// instead of each block being mapped, faulted in and unmapped again.
#include "sitelens/utils/text_arena.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sitelens::utils {

namespace {
constexpr std::size_t FIRST_BLOCK = 2 * 1024;
constexpr std::size_t LARGEST_BLOCK = 64 * 1024;
}  // namespace

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      room_(std::exchange(other.room_, 0)),
      next_block_(std::exchange(other.next_block_, 0)) {
    other.blocks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
    if (this == &other) return *this;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    free_ = std::exchange(other.free_, nullptr);
    room_ = std::exchange(other.room_, 0);
    next_block_ = std::exchange(other.next_block_, 0);
    return *this;
}

std::string_view TextArena::store(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
        const std::size_t planned = next_block_ == 0 ? FIRST_BLOCK : next_block_;
        next_block_ = std::min(planned * 2, LARGEST_BLOCK);
        reserve(std::max(text.size(), planned));
    }
    char* const copy = free_;
    std::memcpy(copy, text.data(), text.size());
    free_ += text.size();
    room_ -= text.size();
    return {copy, text.size()};
}

void TextArena::reserve(std::size_t bytes) {
    if (bytes <= room_) return;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    free_ = blocks_.back().get();
    room_ = bytes;
}

void TextArena::clear() {
    blocks_.clear();
    free_ = nullptr;
    room_ = 0;
    next_block_ = 0;
}

}  // namespace sitelens::utils
