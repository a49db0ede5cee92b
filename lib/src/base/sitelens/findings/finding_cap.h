// The bound on one page's findings: a page keeps at most FindingCap::PER_KEY distinct findings
// (distinct message texts) with the same key, the first ones met, and counts by key the distinct
// texts it left out, so that a page that repeats one element hundreds of thousands of times costs
// what a thousand of them cost. A finding whose text is kept already costs nothing against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sitelens::page::output {

class FindingCap {
public:
    static constexpr std::size_t PER_KEY = 1000;

    // For an analyzer that keeps a record per element: whether it keeps one more finding with
    // `key` whose message is `text`. A text not met yet takes one of the key's places while there
    // is one and is left out past them. A text kept already takes no place; it is kept again while
    // the key has fewer than PER_KEY findings kept, so a page that repeats one element keeps a
    // bounded record of it.
    bool admit(std::string_view key, std::string_view text);

    // For a caller that holds each text once (the page's merge): whether `key` holds PER_KEY texts.
    bool full(std::string_view key) const;
    // One more distinct text with `key` held.
    void keep(std::string_view key);
    // A text with `key` left out; a text left out again is not counted again.
    void leave_out(std::string_view key, std::string_view text);
    // Adds what `other` left out to what this one left out (a text both left out counts once).
    void add_left_out(FindingCap other);

    // Counts the texts left out so far and lets their fingerprints go, for a cap that is only read
    // from now on (a text left out after this would be counted even if it was before).
    void settle();

    bool any_left_out() const { return !left_out_.empty(); }
    // The keys whose findings were left out, in the order they reached the bound, with how many
    // distinct texts.
    std::vector<std::pair<std::string, std::size_t>> left_out() const;
    // "key: count, key: count", or empty when nothing was left out.
    std::string left_out_text() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // A text stands here by its 64-bit fingerprint: two of a page's texts sharing one is as good
    // as impossible, and a page past the bound makes hundreds of thousands of texts.
    struct Kept {
        std::size_t texts = 0;     // distinct texts held
        std::size_t findings = 0;  // findings admit kept, repeats included
        std::unordered_set<std::uint64_t> admitted;  // the texts admit kept
        std::size_t left_out = NONE;                 // its entry in left_out_ once a text was left out
    };
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    Kept& kept(std::string_view key);

    // The texts left out with one key, as fingerprints: a page can leave out hundreds of thousands
    // of them, and only how many are distinct is reported. They are kept in blocks of a fixed
    // size, so they cost 8 bytes a text and a growing list is never copied; the distinct ones are
    // counted when asked for.
    struct LeftOut {
        std::string key;
        std::size_t settled = 0;  // distinct texts counted before their fingerprints went
        std::vector<std::vector<std::uint64_t>> blocks;
        void add(std::uint64_t text);
        void add(LeftOut&& other);
        std::size_t count() const;
    };
    std::size_t left_out_entry(std::string_view key);

    std::unordered_map<std::string, Kept, Hash, std::equal_to<>> kept_;
    // The keys met last: analyzers pass the same few keys for every element, and comparing them
    // costs less than hashing them each time. It points into kept_, so a copied or moved cap
    // starts it afresh (and so does the cap it was moved from).
    struct RecentKeys {
        static constexpr std::size_t SIZE = 8;
        struct Entry {
            std::string_view key;  // the map's own copy
            Kept* kept = nullptr;
        };
        Entry entries[SIZE];
        std::size_t next = 0;

        RecentKeys() = default;
        RecentKeys(const RecentKeys&) {}
        RecentKeys(RecentKeys&& other) noexcept { other = RecentKeys(); }
        RecentKeys& operator=(const RecentKeys&) {
            *this = RecentKeys();
            return *this;
        }
        RecentKeys& operator=(RecentKeys&& other) noexcept {
            for (auto& entry : entries) entry = {};
            for (auto& entry : other.entries) entry = {};
            next = other.next = 0;
            return *this;
        }
    };
    RecentKeys recent_;
    // Few keys ever reach the bound: a list is the cheaper table.
    std::vector<LeftOut> left_out_;
};

}  // namespace sitelens::page::output
