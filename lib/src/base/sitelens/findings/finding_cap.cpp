// Counting a page's findings by key and distinct text against the bound.
#include "sitelens/findings/finding_cap.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace sitelens::page::output {
namespace {

// Fingerprints per block of left-out texts (512 KB).
constexpr std::size_t BLOCK = 65536;

std::uint64_t fingerprint(std::string_view text) { return std::hash<std::string_view>{}(text); }

// How many distinct values `values` holds (it is reordered): spread by the byte at `shift`, each
// part counted alone, and the few values of a small part sorted. Fingerprints are spread evenly,
// so two bytes leave parts of a few values even for millions of texts, and no comparison sort
// runs over many.
std::size_t count_distinct(std::uint64_t* values, std::size_t n, int shift, std::vector<std::uint64_t>& scratch) {
    if (n <= 1) return n;
    if (n <= 512 || shift < 0) {
        std::sort(values, values + n);
        return static_cast<std::size_t>(std::unique(values, values + n) - values);
    }
    std::array<std::size_t, 257> start{};
    for (std::size_t i = 0; i < n; ++i) ++start[((values[i] >> shift) & 0xFF) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    scratch.resize(std::max(scratch.size(), n));
    auto next = start;
    for (std::size_t i = 0; i < n; ++i) scratch[next[(values[i] >> shift) & 0xFF]++] = values[i];
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), values);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i + 1 < start.size(); ++i) {
        distinct += count_distinct(values + start[i], start[i + 1] - start[i], shift - 8, scratch);
    }
    return distinct;
}

}  // namespace

bool FindingCap::admit(std::string_view key, std::string_view text) {
    Kept& entry = kept(key);
    const auto print = fingerprint(text);
    if (entry.admitted.contains(print)) {
        if (entry.findings >= PER_KEY) return false;
        ++entry.findings;
        return true;
    }
    if (entry.texts >= PER_KEY) {
        if (entry.left_out == NONE) entry.left_out = left_out_entry(key);
        left_out_[entry.left_out].add(print);
        return false;
    }
    entry.admitted.insert(print);
    ++entry.texts;
    ++entry.findings;
    return true;
}

bool FindingCap::full(std::string_view key) const {
    const auto found = kept_.find(key);
    return found != kept_.end() && found->second.texts >= PER_KEY;
}

void FindingCap::keep(std::string_view key) { ++kept(key).texts; }

FindingCap::Kept& FindingCap::kept(std::string_view key) {
    for (const auto& recent : recent_.entries) {
        if (recent.kept != nullptr && recent.key == key) return *recent.kept;
    }
    auto found = kept_.find(key);
    if (found == kept_.end()) found = kept_.emplace(std::string(key), Kept{}).first;
    // Entries of an unordered map, keys included, stay where they are while it grows.
    recent_.entries[recent_.next] = {found->first, &found->second};
    recent_.next = (recent_.next + 1) % RecentKeys::SIZE;
    return found->second;
}

void FindingCap::leave_out(std::string_view key, std::string_view text) {
    left_out_[left_out_entry(key)].add(fingerprint(text));
}

void FindingCap::add_left_out(FindingCap other) {
    for (auto& entry : other.left_out_) {
        const auto found = std::find_if(left_out_.begin(), left_out_.end(),
                                        [&](const LeftOut& mine) { return mine.key == entry.key; });
        if (found == left_out_.end()) {
            left_out_.push_back(std::move(entry));
        } else {
            found->add(std::move(entry));
        }
    }
}

void FindingCap::settle() {
    for (auto& entry : left_out_) {
        entry.settled = entry.count();
        entry.blocks = {};
    }
}

std::vector<std::pair<std::string, std::size_t>> FindingCap::left_out() const {
    std::vector<std::pair<std::string, std::size_t>> counts;
    counts.reserve(left_out_.size());
    for (const auto& entry : left_out_) counts.emplace_back(entry.key, entry.count());
    return counts;
}

std::string FindingCap::left_out_text() const {
    std::string text;
    for (const auto& entry : left_out_) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{}: {}", entry.key, entry.count());
    }
    return text;
}

std::size_t FindingCap::left_out_entry(std::string_view key) {
    const auto found =
        std::find_if(left_out_.begin(), left_out_.end(), [key](const LeftOut& entry) { return entry.key == key; });
    if (found != left_out_.end()) return static_cast<std::size_t>(found - left_out_.begin());
    left_out_.push_back(LeftOut{std::string(key), 0, {}});
    return left_out_.size() - 1;
}

void FindingCap::LeftOut::add(std::uint64_t text) {
    if (blocks.empty() || blocks.back().size() == BLOCK) {
        blocks.emplace_back();
        // The first block grows with its texts: most pages leave out a few or none.
        if (blocks.size() > 1) blocks.back().reserve(BLOCK);
    }
    blocks.back().push_back(text);
}

void FindingCap::LeftOut::add(LeftOut&& other) {
    settled += other.settled;
    for (auto& block : other.blocks) blocks.push_back(std::move(block));
}

std::size_t FindingCap::LeftOut::count() const {
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    if (total == 0) return settled;
    // Gathered, spread by their top byte on the way.
    std::vector<std::uint64_t> values(total);
    std::vector<std::uint64_t> scratch;
    std::array<std::size_t, 257> start{};
    for (const auto& block : blocks) {
        for (const auto value : block) ++start[(value >> 56) + 1];
    }
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    auto next = start;
    for (const auto& block : blocks) {
        for (const auto value : block) values[next[value >> 56]++] = value;
    }
    std::size_t distinct = settled;
    for (std::size_t i = 0; i + 1 < start.size(); ++i) {
        distinct += count_distinct(values.data() + start[i], start[i + 1] - start[i], 48, scratch);
    }
    return distinct;
}

}  // namespace sitelens::page::output
