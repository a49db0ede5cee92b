// NgramCounts: linear probing over slots that carry each phrase's hash, so a probe compares
// phrase bytes only on a full hash match and growing never hashes a phrase again.
#include "sitelens/semantic/ngram_counts.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sitelens::semantic {

namespace {

constexpr std::size_t FIRST_SLOTS = 16;

// The two halves of the 128-bit product, folded: every input bit reaches every output bit.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load(const char* bytes, std::size_t size) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
}

// Eight bytes a step, the last step overlapping the one before and short phrases read in at most
// two loads: phrases are short, and a general-purpose byte hash cost as much as the rest of a lookup.
std::uint32_t hash_of(std::string_view phrase) {
    constexpr std::uint64_t STEP = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t FINISH = 0xD6E8FEB86659FD93ull;
    const char* const bytes = phrase.data();
    const std::size_t size = phrase.size();
    std::uint64_t hash = size;
    if (size >= 8) {
        std::size_t at = 0;
        for (; at + 8 < size; at += 8) hash = fold_multiply(hash ^ load(bytes + at, 8), STEP);
        hash = fold_multiply(hash ^ load(bytes + size - 8, 8), STEP);
    } else if (size >= 4) {
        hash = fold_multiply(hash ^ (load(bytes, 4) << 32 | load(bytes + size - 4, 4)), STEP);
    } else if (size > 0) {
        const auto byte = [bytes](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
        hash = fold_multiply(hash ^ (byte(0) << 16 | byte(size / 2) << 8 | byte(size - 1)), STEP);
    }
    return static_cast<std::uint32_t>(fold_multiply(hash, FINISH));
}

// Eight bytes from `from` as a big-endian number (zeros past the end): two phrases whose numbers
// differ there, and agree before, are ordered as their bytes are, without a byte comparison.
std::uint64_t order_prefix(std::string_view phrase, std::size_t from) {
    std::uint64_t prefix = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        prefix = prefix << 8 | (i < phrase.size() ? static_cast<unsigned char>(phrase[i]) : 0u);
    }
    return prefix;
}

}  // namespace

NgramCounts::NgramCounts(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& [phrase, count] : entries) enter(phrase, count);
}

// The copy's phrases go into one block of its own arena; slots point at entries by index, so
// they are copied as they are.
NgramCounts::NgramCounts(const NgramCounts& other)
    : entries_(other.entries_), slots_(other.slots_), phrase_bytes_(other.phrase_bytes_) {
    arena_.reserve(phrase_bytes_);
    for (auto& entry : entries_) entry.first = arena_.store(entry.first);
}

NgramCounts& NgramCounts::operator=(const NgramCounts& other) {
    if (this != &other) *this = NgramCounts(other);
    return *this;
}

NgramCounts::NgramCounts(NgramCounts&& other) noexcept
    : arena_(std::move(other.arena_)),
      entries_(std::move(other.entries_)),
      slots_(std::move(other.slots_)),
      phrase_bytes_(std::exchange(other.phrase_bytes_, 0)) {
    other.entries_.clear();
    other.slots_.clear();
}

NgramCounts& NgramCounts::operator=(NgramCounts&& other) noexcept {
    if (this == &other) return *this;
    arena_ = std::move(other.arena_);
    entries_ = std::move(other.entries_);
    slots_ = std::move(other.slots_);
    phrase_bytes_ = std::exchange(other.phrase_bytes_, 0);
    other.entries_.clear();
    other.slots_.clear();
    return *this;
}

std::uint32_t& NgramCounts::operator[](std::string_view phrase) { return entries_[enter(phrase, 0).first].second; }

std::pair<NgramCounts::const_iterator, bool> NgramCounts::emplace(std::string_view phrase, std::uint32_t count) {
    const auto [index, entered] = enter(phrase, count);
    return {entries_.begin() + static_cast<std::ptrdiff_t>(index), entered};
}

NgramCounts::const_iterator NgramCounts::find(std::string_view phrase) const {
    if (slots_.empty()) return end();
    const std::uint32_t hash = hash_of(phrase);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0) return end();
        if (slot.hash == hash && entries_[slot.entry - 1].first == phrase) return begin() + (slot.entry - 1);
    }
}

std::uint32_t NgramCounts::at(std::string_view phrase) const {
    const auto hit = find(phrase);
    if (hit == end()) throw std::out_of_range("NgramCounts::at: no such phrase");
    return hit->second;
}

void NgramCounts::reserve(std::size_t phrases) {
    entries_.reserve(phrases);
    std::size_t slot_count = std::max(FIRST_SLOTS, slots_.size());
    while (slot_count < phrases * 2) slot_count *= 2;
    if (slot_count > slots_.size()) rehash(slot_count);
}

void NgramCounts::clear() {
    std::size_t slot_count = FIRST_SLOTS;
    while (slot_count < entries_.size() * 2) slot_count *= 2;
    arena_.reset();
    entries_.clear();
    phrase_bytes_ = 0;
    // Never more than it has: the table is at most half full.
    slots_.assign(std::min(slot_count, slots_.size()), Slot{});
}

std::vector<NgramCounts::value_type> NgramCounts::in_phrase_order() const {
    std::vector<value_type> ordered;
    in_phrase_order(ordered);
    return ordered;
}

void NgramCounts::in_phrase_order(std::vector<value_type>& ordered) const {
    // Phrases of a page share their first words often: with the first sixteen bytes in the keys,
    // the phrases themselves are compared only when those agree.
    struct Keyed {
        std::uint64_t first;
        std::uint64_t second;
        std::uint32_t entry;
    };
    // Kept by the thread: every stored page sorts its three tables.
    thread_local std::vector<Keyed> keyed;
    keyed.clear();
    keyed.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string_view phrase = entries_[i].first;
        keyed.push_back({order_prefix(phrase, 0), order_prefix(phrase, 8), static_cast<std::uint32_t>(i)});
    }
    std::sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return entries_[a.entry].first < entries_[b.entry].first;
    });
    ordered.clear();
    ordered.reserve(keyed.size());
    for (const Keyed& k : keyed) ordered.push_back(entries_[k.entry]);
}

bool NgramCounts::operator==(const NgramCounts& other) const {
    if (size() != other.size()) return false;
    return std::all_of(begin(), end(), [&other](const value_type& entry) {
        const auto hit = other.find(entry.first);
        return hit != other.end() && hit->second == entry.second;
    });
}

std::pair<std::size_t, bool> NgramCounts::enter(std::string_view phrase, std::uint32_t count) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max(FIRST_SLOTS, slots_.size() * 2));
    const std::uint32_t hash = hash_of(phrase);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.entry == 0) {
            entries_.emplace_back(arena_.store(phrase), count);
            phrase_bytes_ += phrase.size();
            slot = {hash, static_cast<std::uint32_t>(entries_.size())};
            return {entries_.size() - 1, true};
        }
        if (slot.hash == hash && entries_[slot.entry - 1].first == phrase) return {slot.entry - 1, false};
    }
}

void NgramCounts::rehash(std::size_t slot_count) {
    std::vector<Slot> grown(slot_count);
    const std::size_t mask = slot_count - 1;
    for (const Slot& slot : slots_) {
        if (slot.entry == 0) continue;
        std::size_t i = slot.hash & mask;
        while (grown[i].entry != 0) i = (i + 1) & mask;
        grown[i] = slot;
    }
    slots_ = std::move(grown);
}

}  // namespace sitelens::semantic
