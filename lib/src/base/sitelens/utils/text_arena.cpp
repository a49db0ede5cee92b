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
      used_(std::exchange(other.used_, 0)),
      free_(std::exchange(other.free_, nullptr)),
      room_(std::exchange(other.room_, 0)),
      next_block_(std::exchange(other.next_block_, 0)) {
    other.blocks_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
    if (this == &other) return *this;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    used_ = std::exchange(other.used_, 0);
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
    // A kept block that is large enough, else a new one; either way it becomes the next used one.
    const auto kept = std::find_if(blocks_.begin() + static_cast<std::ptrdiff_t>(used_), blocks_.end(),
                                   [bytes](const Block& block) { return block.size >= bytes; });
    const auto next = blocks_.begin() + static_cast<std::ptrdiff_t>(used_);
    if (kept != blocks_.end()) {
        std::iter_swap(kept, next);
    } else {
        blocks_.insert(next, Block{std::make_unique_for_overwrite<char[]>(bytes), bytes});
    }
    Block& block = blocks_[used_++];
    free_ = block.bytes.get();
    room_ = block.size;
}

void TextArena::clear() {
    blocks_.clear();
    used_ = 0;
    free_ = nullptr;
    room_ = 0;
    next_block_ = 0;
}

void TextArena::reset() {
    used_ = 0;
    free_ = nullptr;
    room_ = 0;
    next_block_ = 0;
}

}  // namespace sitelens::utils
