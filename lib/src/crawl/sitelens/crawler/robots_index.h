// The rules of one robots.txt compiled for matching: one pass over a path tests it against every
// rule at once, instead of one walk over the path per rule. Built once per parsed file; matching
// is const and may run on many threads.
#pragma once

#include <cstdint>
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

    // A trie whose nodes are numbered breadth first, so that the children of a node are
    // consecutive and sorted by their byte.
    struct Trie {
        static constexpr std::uint32_t NONE = UINT32_MAX;
        // Children of node v are the nodes first_child[v] .. first_child[v + 1] - 1.
        std::vector<std::uint32_t> first_child;
        // The byte on the edge into each node (0 for the root).
        std::vector<unsigned char> byte;
        // The number of the word that ends at each node, or NONE.
        std::vector<std::uint32_t> word;
        // The length of each word.
        std::vector<std::uint32_t> word_length;

        std::uint32_t child(std::uint32_t node, unsigned char c) const;
    };

private:
    class Match;

    // One distinct (pattern, anchored) pair of the file. Its pattern is a head, then, when it has
    // a "*", the pieces between stars (empty ones dropped) and, when anchored, a tail that must
    // end the path. An unanchored pattern's last piece is just one more piece.
    struct Entry {
        std::uint32_t specificity = 0;
        std::uint32_t first_piece = 0;  // into piece_order_
        std::uint32_t piece_count = 0;
        std::uint32_t tail = Trie::NONE;  // a word of the tail trie; NONE when empty
        std::uint32_t tail_length = 0;
        bool allow = false;
        bool anchored = false;
        bool starred = false;
    };

    std::vector<Entry> entries_;  // grouped by head
    std::vector<std::uint32_t> head_entries_;  // entries of head h: head_entries_[h] .. [h + 1] - 1
    std::vector<std::uint32_t> piece_order_;  // the pieces of every entry, in pattern order
    Trie heads_;
    Trie tails_;  // spelt backwards
    Trie pieces_;
    // Aho-Corasick links of the piece trie: the longest proper suffix of each node that is a node;
    // the piece ending where a node is reached (its own, else its longest suffix that is a piece);
    // and for each piece, the next shorter piece that is a suffix of it. NONE where there is none.
    std::vector<std::uint32_t> fail_;
    std::vector<std::uint32_t> first_piece_at_;
    std::vector<std::uint32_t> shorter_piece_;
    // The pieces as a forest under "next shorter piece", in depth-first order: piece p and the
    // longer pieces that end with it take the places piece_in_[p] .. piece_out_[p] - 1, and
    // piece_at_ names the piece at each place.
    std::vector<std::uint32_t> piece_in_;
    std::vector<std::uint32_t> piece_out_;
    std::vector<std::uint32_t> piece_at_;
};

}  // namespace sitelens::crawler::robots
