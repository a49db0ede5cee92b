// Byte storage for many short strings of one owner (a page's phrases): copies are packed into a
// few large blocks instead of one heap allocation each, and all are freed together.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace sitelens::utils {

// A view returned by store() stays valid until the arena is cleared, reset or destroyed, also
// after the arena is moved (blocks never move). Not copyable: a copy of the owner stores its
// strings anew.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    TextArena(TextArena&& other) noexcept;
    TextArena& operator=(TextArena&& other) noexcept;
    ~TextArena() = default;

    // A copy of `text` inside the arena.
    std::string_view store(std::string_view text);
    // Makes the next block hold at least `bytes` (a known total, as when copying an owner).
    void reserve(std::size_t bytes);
    // Frees every block; all views die.
    void clear();
    // All views die, but the blocks stay for the strings stored next: an owner that is filled
    // again and again (a thread's tables, page after page) writes into memory already there.
    void reset();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    // Blocks [0, used_) hold strings, the last of them being filled; blocks from used_ on are
    // kept from before a reset.
    std::vector<Block> blocks_;
    std::size_t used_ = 0;
    char* free_ = nullptr;
    std::size_t room_ = 0;
    std::size_t next_block_ = 0;
};

}  // namespace sitelens::utils
