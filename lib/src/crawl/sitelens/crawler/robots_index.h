// The rules of one robots.txt compiled for matching: one pass over a path tests it against every
// rule at once, instead of one walk over the path per rule. Built once per parsed file, in time and
// memory near the size of the rules' text; matching is const and may run on many threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitelens::crawler::robots {

struct Rule;

class RuleIndex {
public:
    explicit RuleIndex(const std::vector<Rule>& rules);

    // `path` already normalised. The verdict of the longest matching rule, allow winning a tie;
    // true when no rule matches.
    bool is_allowed(std::string_view path) const;

    // The bytes this index keeps allocated.
    std::size_t held_bytes() const;

    // A compacted trie: a node where a word ends or where words part, the edge into it labelled
    // with the bytes since its parent (at most a chosen length; a longer run is cut by nodes with
    // one child). Nodes are numbered breadth first, so the children of a node are consecutive and
    // sorted by the first byte of their labels.
    struct Trie {
        static constexpr std::uint32_t NONE = UINT32_MAX;
        // Children of node v are the nodes first_child[v] .. first_child[v + 1] - 1.
        std::vector<std::uint32_t> first_child;
        // The label of the edge into node v is labels[label_start[v] .. label_start[v + 1]) (empty
        // for the root).
        std::vector<std::uint32_t> label_start;
        std::string labels;
        // The first byte of each node's label (0 for the root), for finding children.
        std::vector<unsigned char> byte;
        // The number of the word that ends at each node, or NONE.
        std::vector<std::uint32_t> word;
        // The length of each word.
        std::vector<std::uint32_t> word_length;

        // Halving down to a few children, then a scan.
        std::uint32_t child(std::uint32_t node, unsigned char c) const {
            const unsigned char* begin = byte.data() + first_child[node];
            const unsigned char* end = byte.data() + first_child[node + 1];
            while (end - begin > 8) {
                const unsigned char* middle = begin + (end - begin) / 2;
                if (*middle < c) {
                    begin = middle + 1;
                } else {
                    end = middle + 1;
                }
            }
            for (; begin != end; ++begin) {
                if (*begin == c) return static_cast<std::uint32_t>(begin - byte.data());
            }
            return NONE;
        }
        std::uint32_t label_length(std::uint32_t node) const { return label_start[node + 1] - label_start[node]; }
        std::size_t held_bytes() const;
    };

    // A place in the piece trie, on a node or inside the edge into it: node * 16 + the number of
    // label bytes still to read before the node.
    using Place = std::uint32_t;
    // What the piece automaton writes while it reads: the bytes it reads again after falling back
    // from a place inside an edge (each run with the place whose suffix place is known once the
    // run is read), and the suffix places of such places found lately.
    struct Walk {
        struct Replay {
            const unsigned char* at;
            std::uint32_t count;
            Place found = UINT32_MAX;
        };
        struct Known {
            Place place = 0;
            Place suffix = 0;
            std::uint32_t generation = 0;
        };
        // log2 of the places remembered while matching one path, and while building.
        static constexpr unsigned KNOWN_WHILE_MATCHING = 8;
        static constexpr unsigned KNOWN_WHILE_BUILDING = 14;

        explicit Walk(unsigned known_bits = KNOWN_WHILE_MATCHING);
        void next_generation();
        Known& known_at(Place inside) { return known[(inside * 2654435761u) >> shift]; }

        std::vector<Replay> replay;
        std::vector<Known> known;
        unsigned shift;
        // Known entries of another generation are stale; a new one starts with each path.
        std::uint32_t generation = 1;
    };

private:
    class Match;

    // One distinct (pattern, anchored) pair of the file. Its pattern is a head, then, when it has
    // a "*", the pieces between stars (empty ones dropped) and, when anchored, a tail that must
    // end the path. An unanchored pattern's last piece is just one more piece.
    struct Entry {
        std::uint32_t specificity = 0;
        // Path bytes the entry needs after its head: its pieces and its tail.
        std::uint32_t needed = 0;
        std::uint32_t first_piece = 0;  // into piece_order_
        std::uint32_t piece_count = 0;
        std::uint32_t tail = Trie::NONE;  // a word of the tail trie; NONE when empty
        std::uint32_t tail_length = 0;
        bool allow = false;
        bool anchored = false;
        bool starred = false;
    };

    void build_automaton();
    // The automaton's place after reading `c` at `place`.
    Place step(Place place, unsigned char c, Walk& walk) const;
    Place fall_back(Place place, unsigned char c, Walk& walk) const;
    // The longest piece ending at `place`, or NONE.
    std::uint32_t piece_ending_at(Place place) const;
    std::uint32_t parent_of(std::uint32_t node) const;

    std::vector<Entry> entries_;  // grouped by head, each group by `needed`
    std::vector<std::uint32_t> head_entries_;  // entries of head h: head_entries_[h] .. [h + 1] - 1
    std::vector<std::uint32_t> piece_order_;  // the pieces of every entry, in pattern order
    Trie heads_;
    Trie tails_;  // spelt backwards
    Trie pieces_;
    // The Aho-Corasick automaton of the pieces. For each node: the place of its longest proper
    // suffix in the trie, and the longest piece ending there (its own, else its longest suffix
    // that is a piece). Places inside edges keep only the pieces ending there, for the few that
    // have one: bit u of ending_mask_[v] is set when a piece ends u bytes above node v, and those
    // pieces are ending_[ending_start_[v] ...] in order of u. Their suffix places are found again
    // when needed from the edge's parent (at most 15 bytes back).
    std::vector<std::uint8_t> edge_length_;  // the label length of each node, at most 16
    std::array<Place, 256> root_step_{};  // the place after each byte read at the root
    std::vector<Place> fail_;
    std::vector<std::uint32_t> piece_at_node_;
    std::vector<std::uint16_t> ending_mask_;
    std::vector<std::uint32_t> ending_start_;
    std::vector<std::uint32_t> ending_;
    // For each piece, the next shorter piece that is a suffix of it, or NONE.
    std::vector<std::uint32_t> shorter_piece_;
    // The pieces as a forest under "next shorter piece", in depth-first order: piece p and the
    // longer pieces that end with it take the places piece_in_[p] .. piece_out_[p] - 1, and
    // piece_at_ names the piece at each place. piece_out_ is 0 for a piece no longer one ends
    // with (matching never looks such a piece up by its range).
    std::vector<std::uint32_t> piece_in_;
    std::vector<std::uint32_t> piece_out_;
    std::vector<std::uint32_t> piece_at_;
    // Leaves of the tree of maxima over those places that matching keeps.
    std::size_t tree_leaves_ = 1;
};

}  // namespace sitelens::crawler::robots
