// Spare text room: lists by size class (powers of two) under one lock. Taken and given back once
// or twice per page, which is nothing beside the page's own work.
#include "sitelens/utils/spare_texts.h"

#include <array>
#include <bit>
#include <mutex>
#include <utility>
#include <vector>

namespace sitelens::utils::spare_texts {

namespace {

// Smaller texts come from the allocator's caches cheaply; larger ones (a body near the size cap)
// are rare and would hold too much.
constexpr std::size_t MIN_ROOM = 16 * 1024;
constexpr std::size_t MAX_ROOM = 4 * 1024 * 1024;
constexpr std::size_t FIRST_CLASS = std::bit_width(MIN_ROOM) - 1;
constexpr std::size_t CLASSES = std::bit_width(MAX_ROOM) - FIRST_CLASS;
// About what a crawl has in flight of one size between its threads and the store's queue.
constexpr std::size_t KEPT_PER_CLASS = 32;
constexpr std::size_t MAX_KEPT_BYTES = 24 * 1024 * 1024;

struct Spare {
    std::mutex mutex;
    // Room of [2^(FIRST_CLASS + i), 2^(FIRST_CLASS + i + 1)) bytes.
    std::array<std::vector<std::string>, CLASSES> texts;
    std::size_t bytes = 0;
};

Spare& spare() {
    // Never destroyed: texts may be given back while static objects are torn down.
    static auto* kept = new Spare();
    return *kept;
}

std::size_t class_of(std::size_t room) { return std::bit_width(room) - 1 - FIRST_CLASS; }

}  // namespace

std::string take(std::size_t bytes) {
    if (bytes >= MIN_ROOM && bytes <= MAX_ROOM) {
        Spare& kept = spare();
        const std::lock_guard lock(kept.mutex);
        // Room of the text's own class when some is large enough, else of the class above (at
        // most four times the text).
        const std::size_t first = class_of(bytes);
        for (std::size_t c = first; c < CLASSES && c <= first + 1; ++c) {
            auto& texts = kept.texts[c];
            for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
                if (it->capacity() < bytes) continue;
                std::string text = std::move(*it);
                *it = std::move(texts.back());
                texts.pop_back();
                kept.bytes -= text.capacity();
                return text;
            }
        }
    }
    std::string text;
    text.reserve(bytes);
    return text;
}

void give(std::string&& text) {
    std::string given = std::move(text);
    const std::size_t room = given.capacity();
    if (room < MIN_ROOM || room > MAX_ROOM) return;
    given.clear();
    Spare& kept = spare();
    const std::lock_guard lock(kept.mutex);
    auto& texts = kept.texts[class_of(room)];
    if (texts.size() >= KEPT_PER_CLASS || kept.bytes + room > MAX_KEPT_BYTES) return;
    texts.push_back(std::move(given));
    kept.bytes += room;
}

void release() {
    std::array<std::vector<std::string>, CLASSES> released;
    Spare& kept = spare();
    {
        const std::lock_guard lock(kept.mutex);
        released.swap(kept.texts);
        kept.bytes = 0;
    }
}

std::size_t kept_bytes() {
    Spare& kept = spare();
    const std::lock_guard lock(kept.mutex);
    return kept.bytes;
}

}  // namespace sitelens::utils::spare_texts
