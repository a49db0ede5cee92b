// Compiles robots.txt rules into three tries and matches a path against all of them in one pass.
// A rule's pieces between stars are placed greedily at their leftmost possible position (an
// earlier end never hurts the pieces after it, so this finds a match whenever one exists); here
// every rule waits in the queue of the piece it needs next while an Aho-Corasick automaton of all
// pieces reads the path once, so a rule that cannot match costs nothing beyond its place in a
// queue, and identical patterns are one entry.
#include "sitelens/crawler/robots_index.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "sitelens/crawler/robots.h"

namespace sitelens::crawler::robots {
namespace {

constexpr std::uint32_t NONE = RuleIndex::Trie::NONE;

// The trie of `words` (repeats allowed). Each node stands for the range of words that share its
// prefix; splitting the ranges level by level numbers the nodes breadth first, each split
// ordering its range by one byte. `ids` receives, for each word, its number among the distinct
// words.
RuleIndex::Trie build_trie(const std::vector<std::string_view>& words, std::vector<std::uint32_t>& ids) {
    struct Range {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t depth;
    };
    RuleIndex::Trie trie;
    ids.assign(words.size(), NONE);
    std::vector<std::uint32_t> order(words.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<Range> ranges = {{0, static_cast<std::uint32_t>(words.size()), 0}};
    std::vector<std::uint32_t> scratch;
    trie.byte.push_back(0);
    for (std::size_t node = 0; node < ranges.size(); ++node) {
        const Range range = ranges[node];
        trie.first_child.push_back(static_cast<std::uint32_t>(ranges.size()));
        const auto begin = order.begin() + range.begin;
        const auto end = order.begin() + range.end;
        const auto longer = std::partition(begin, end, [&](std::uint32_t w) { return words[w].size() == range.depth; });
        if (longer != begin) {
            const auto id = static_cast<std::uint32_t>(trie.word_length.size());
            for (auto w = begin; w != longer; ++w) ids[*w] = id;
            trie.word.push_back(id);
            trie.word_length.push_back(range.depth);
        } else {
            trie.word.push_back(NONE);
        }
        const auto byte_at = [&](std::uint32_t w) { return static_cast<unsigned char>(words[w][range.depth]); };
        if (end - longer <= 64) {
            std::sort(longer, end, [&](std::uint32_t a, std::uint32_t b) { return byte_at(a) < byte_at(b); });
        } else {
            // Counting sort: a big range is mostly a few bytes repeated.
            std::uint32_t starts[257] = {};
            for (auto w = longer; w != end; ++w) ++starts[byte_at(*w) + 1];
            for (int c = 1; c <= 256; ++c) starts[c] += starts[c - 1];
            scratch.resize(static_cast<std::size_t>(end - longer));
            for (auto w = longer; w != end; ++w) scratch[starts[byte_at(*w)]++] = *w;
            std::copy(scratch.begin(), scratch.end(), longer);
        }
        for (auto i = longer; i != end;) {
            const unsigned char c = byte_at(*i);
            auto j = i + 1;
            while (j != end && byte_at(*j) == c) ++j;
            ranges.push_back({static_cast<std::uint32_t>(i - order.begin()), static_cast<std::uint32_t>(j - order.begin()),
                              range.depth + 1});
            trie.byte.push_back(c);
            i = j;
        }
    }
    trie.first_child.push_back(static_cast<std::uint32_t>(ranges.size()));
    // Grown one node at a time: give back what the growth left over, as the trie lives long.
    trie.first_child.shrink_to_fit();
    trie.byte.shrink_to_fit();
    trie.word.shrink_to_fit();
    trie.word_length.shrink_to_fit();
    return trie;
}

// A pattern cut at its stars: what precedes the first, the non-empty pieces after it (appended
// to `pieces`) and, for an anchored pattern, what follows the last.
struct Shape {
    std::string_view head;
    std::string_view tail;
    bool starred = false;
};

Shape cut(std::string_view pattern, bool anchored, std::vector<std::string_view>& pieces) {
    Shape shape;
    const std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) {
        shape.head = pattern;
        return shape;
    }
    shape.starred = true;
    shape.head = pattern.substr(0, first_star);
    std::string_view rest = pattern.substr(first_star + 1);
    if (anchored) {
        const std::size_t last_star = rest.rfind('*');
        shape.tail = last_star == std::string_view::npos ? rest : rest.substr(last_star + 1);
        rest = last_star == std::string_view::npos ? std::string_view() : rest.substr(0, last_star);
    }
    while (!rest.empty()) {
        const std::size_t star = rest.find('*');
        const std::string_view piece = rest.substr(0, star);
        if (!piece.empty()) pieces.push_back(piece);
        if (star == std::string_view::npos) break;
        rest.remove_prefix(star + 1);
    }
    return shape;
}

}  // namespace

std::uint32_t RuleIndex::Trie::child(std::uint32_t node, unsigned char c) const {
    const auto begin = byte.begin() + first_child[node];
    const auto end = byte.begin() + first_child[node + 1];
    const auto at = std::lower_bound(begin, end, c);
    return at != end && *at == c ? static_cast<std::uint32_t>(at - byte.begin()) : NONE;
}

RuleIndex::RuleIndex(const std::vector<Rule>& rules) {
    // Rules with the same pattern and anchor match the same paths with the same specificity, so
    // one entry that allows when any of them allows gives the same verdict.
    struct Distinct {
        const Rule* rule;
        bool allow;
        Shape shape;
        std::uint32_t first_piece;  // into `pieces`
    };
    std::vector<Distinct> distinct;
    std::vector<std::string_view> pieces;
    std::unordered_map<std::string_view, std::uint32_t> seen[2];
    seen[0].reserve(rules.size());
    for (const Rule& rule : rules) {
        const auto [at, added] = seen[rule.anchored ? 1 : 0].try_emplace(rule.pattern, distinct.size());
        if (added) {
            const auto first_piece = static_cast<std::uint32_t>(pieces.size());
            distinct.push_back({&rule, rule.allow, cut(rule.pattern, rule.anchored, pieces), first_piece});
        } else {
            distinct[at->second].allow = distinct[at->second].allow || rule.allow;
        }
    }

    std::vector<std::string_view> heads;
    std::vector<std::string> reversed_tails;
    for (const Distinct& d : distinct) {
        heads.push_back(d.shape.head);
        reversed_tails.emplace_back(d.shape.tail.rbegin(), d.shape.tail.rend());
    }
    std::vector<std::uint32_t> head_ids;
    std::vector<std::uint32_t> piece_ids;
    std::vector<std::uint32_t> tail_ids;
    heads_ = build_trie(heads, head_ids);
    pieces_ = build_trie(pieces, piece_ids);
    tails_ = build_trie(std::vector<std::string_view>(reversed_tails.begin(), reversed_tails.end()), tail_ids);

    // Entries grouped by head, so that a head found in the path names a run of entries.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_head;  // (head, distinct index)
    for (std::uint32_t i = 0; i < distinct.size(); ++i) by_head.emplace_back(head_ids[i], i);
    std::sort(by_head.begin(), by_head.end());
    head_entries_.assign(heads_.word_length.size() + 1, 0);
    for (const auto& [head, i] : by_head) {
        const Distinct& d = distinct[i];
        Entry entry;
        entry.specificity = static_cast<std::uint32_t>(d.rule->pattern.size() + (d.rule->anchored ? 1 : 0));
        entry.allow = d.allow;
        entry.anchored = d.rule->anchored;
        entry.starred = d.shape.starred;
        const std::uint32_t pieces_end = i + 1 < distinct.size() ? distinct[i + 1].first_piece : static_cast<std::uint32_t>(pieces.size());
        entry.first_piece = static_cast<std::uint32_t>(piece_order_.size());
        entry.piece_count = pieces_end - d.first_piece;
        piece_order_.insert(piece_order_.end(), piece_ids.begin() + d.first_piece, piece_ids.begin() + pieces_end);
        if (!d.shape.tail.empty()) {
            entry.tail = tail_ids[i];
            entry.tail_length = static_cast<std::uint32_t>(d.shape.tail.size());
        }
        entries_.push_back(entry);
        ++head_entries_[head + 1];
    }
    for (std::size_t h = 1; h < head_entries_.size(); ++h) head_entries_[h] += head_entries_[h - 1];

    // Breadth-first order visits a node's suffix links before its own children need them.
    const std::size_t nodes = pieces_.byte.size();
    fail_.assign(nodes, 0);
    std::vector<std::uint32_t> output(nodes, NONE);  // the longest proper suffix that is a piece
    for (std::uint32_t node = 0; node < nodes; ++node) {
        for (std::uint32_t child = pieces_.first_child[node]; child < pieces_.first_child[node + 1]; ++child) {
            std::uint32_t link = 0;
            if (node != 0) {
                for (std::uint32_t at = fail_[node];; at = fail_[at]) {
                    if (const std::uint32_t next = pieces_.child(at, pieces_.byte[child]); next != NONE) {
                        link = next;
                        break;
                    }
                    if (at == 0) break;
                }
            }
            fail_[child] = link;
            output[child] = pieces_.word[link] != NONE ? link : output[link];
        }
    }
    first_piece_at_.assign(nodes, NONE);
    shorter_piece_.assign(pieces_.word_length.size(), NONE);
    for (std::uint32_t node = 0; node < nodes; ++node) {
        const std::uint32_t shorter = output[node] == NONE ? NONE : pieces_.word[output[node]];
        const std::uint32_t own = pieces_.word[node];
        first_piece_at_[node] = own != NONE ? own : shorter;
        if (own != NONE) shorter_piece_[own] = shorter;
    }
    // Pieces are numbered breadth first, so a shorter piece always comes before the longer ones
    // that end with it: sizes are summed from the back, places handed out from the front.
    const std::size_t piece_count = shorter_piece_.size();
    std::vector<std::uint32_t> next_place(piece_count + 1, 0);  // the last entry serves the roots
    std::vector<std::uint32_t> subtree(piece_count, 1);
    for (std::size_t p = piece_count; p-- > 0;) {
        if (shorter_piece_[p] != NONE) subtree[shorter_piece_[p]] += subtree[p];
    }
    piece_in_.assign(piece_count, 0);
    piece_out_.assign(piece_count, 0);
    piece_at_.assign(piece_count, 0);
    for (std::uint32_t p = 0; p < piece_count; ++p) {
        const std::uint32_t parent = shorter_piece_[p] == NONE ? static_cast<std::uint32_t>(piece_count) : shorter_piece_[p];
        piece_in_[p] = next_place[parent];
        next_place[parent] += subtree[p];
        piece_out_[p] = piece_in_[p] + subtree[p];
        next_place[p] = piece_in_[p] + 1;
        piece_at_[piece_in_[p]] = p;
    }
    // Matching reads first_piece_at_ instead.
    pieces_.word = {};
    entries_.shrink_to_fit();
    piece_order_.shrink_to_fit();
}

// One path matched against the index. Every pieced entry whose head begins the path waits in
// the queue of the piece it needs next, with the position that piece may start at. Entries join
// queues in order of that position, so each queue is sorted by it and an occurrence of the piece
// releases a prefix of its queue.
class RuleIndex::Match {
public:
    Match(const RuleIndex& index, std::string_view path)
        : index_(index),
          path_(path),
          queue_front_(index.pieces_.word_length.size(), NONE),
          queue_back_(index.pieces_.word_length.size(), NONE),
          next_in_queue_(index.entries_.size()),
          start_from_(index.entries_.size()),
          next_piece_(index.entries_.size()) {}

    bool is_allowed() {
        const std::vector<std::pair<std::size_t, std::uint32_t>> heads = heads_found();
        if (heads.empty()) return true;
        find_tails();
        std::size_t next_head = 0;
        std::uint32_t node = 0;
        for (std::size_t i = 0; i < path_.size(); ++i) {
            for (; next_head < heads.size() && heads[next_head].first == i; ++next_head) start_head(i, heads[next_head].second);
            if (waiting_ == 0) {
                if (next_head == heads.size()) break;
                // Nothing waits: no occurrence before the next head can matter.
                i = heads[next_head].first - 1;
                node = 0;
                continue;
            }
            node = step(node, static_cast<unsigned char>(path_[i]));
            const std::uint32_t first = waited_from(index_.first_piece_at_[node]);
            for (std::uint32_t piece = first; piece != NONE; piece = waited_from(index_.shorter_piece_[piece])) {
                release(piece, i + 1);
            }
        }
        for (; next_head < heads.size(); ++next_head) start_head(heads[next_head].first, heads[next_head].second);
        return !matched_ || best_allow_;
    }

private:
    // Heads that begin the path, shortest first: (length, head).
    std::vector<std::pair<std::size_t, std::uint32_t>> heads_found() const {
        const Trie& heads = index_.heads_;
        std::vector<std::pair<std::size_t, std::uint32_t>> found;
        std::uint32_t node = 0;
        for (std::size_t depth = 0;; ++depth) {
            if (heads.word[node] != NONE) found.emplace_back(depth, heads.word[node]);
            if (depth == path_.size()) break;
            node = heads.child(node, static_cast<unsigned char>(path_[depth]));
            if (node == NONE) break;
        }
        return found;
    }

    void find_tails() {
        const Trie& tails = index_.tails_;
        tail_ends_path_.assign(tails.word_length.size(), 0);
        if (tail_ends_path_.empty()) return;
        const std::size_t n = path_.size();
        std::uint32_t node = 0;
        for (std::size_t depth = 0;; ++depth) {
            if (tails.word[node] != NONE) tail_ends_path_[tails.word[node]] = 1;
            if (depth == n) break;
            node = tails.child(node, static_cast<unsigned char>(path_[n - 1 - depth]));
            if (node == NONE) break;
        }
    }

    // The automaton's state after reading `c`.
    std::uint32_t step(std::uint32_t node, unsigned char c) const {
        const Trie& pieces = index_.pieces_;
        std::uint32_t next = pieces.child(node, c);
        while (next == NONE && node != 0) {
            node = index_.fail_[node];
            next = pieces.child(node, c);
        }
        return next == NONE ? 0 : next;
    }

    void record(const Entry& entry) {
        if (!matched_ || entry.specificity > best_specificity_ ||
            (entry.specificity == best_specificity_ && entry.allow && !best_allow_)) {
            matched_ = true;
            best_specificity_ = entry.specificity;
            best_allow_ = entry.allow;
        }
    }

    void start_head(std::size_t length, std::uint32_t head) {
        for (std::uint32_t e = index_.head_entries_[head]; e < index_.head_entries_[head + 1]; ++e) {
            const Entry& entry = index_.entries_[e];
            if (!entry.starred) {
                if (!entry.anchored || length == path_.size()) record(entry);
                continue;
            }
            next_piece_[e] = entry.first_piece;
            enqueue(e, length);
        }
    }

    // Entry `e` has placed its pieces so far, the last ending before `from`.
    void enqueue(std::uint32_t e, std::size_t from) {
        const Entry& entry = index_.entries_[e];
        if (next_piece_[e] == entry.first_piece + entry.piece_count) {
            const bool tail_fits = entry.tail == NONE ||
                                   (tail_ends_path_[entry.tail] && path_.size() - from >= entry.tail_length);
            if (!entry.anchored || tail_fits) record(entry);
            return;
        }
        const std::uint32_t piece = index_.piece_order_[next_piece_[e]];
        start_from_[e] = from;
        next_in_queue_[e] = NONE;
        if (queue_back_[piece] == NONE) {
            queue_front_[piece] = e;
            mark_waited(piece, index_.piece_out_[piece]);
        } else {
            next_in_queue_[queue_back_[piece]] = e;
        }
        queue_back_[piece] = e;
        ++waiting_;
    }

    // `piece` occurs ending just before `end`: the entries that may place it there move on.
    void release(std::uint32_t piece, std::size_t end) {
        const std::size_t start = end - index_.pieces_.word_length[piece];
        while (queue_front_[piece] != NONE && start_from_[queue_front_[piece]] <= start) {
            const std::uint32_t e = queue_front_[piece];
            queue_front_[piece] = next_in_queue_[e];
            if (queue_front_[piece] == NONE) {
                queue_back_[piece] = NONE;
                mark_waited(piece, 0);
            }
            --waiting_;
            ++next_piece_[e];
            enqueue(e, end);
        }
    }

    // Of the pieces that end at a position (`piece` and the shorter ones it ends with), only
    // those with entries waiting matter. The longest of them is, of the waited pieces whose range
    // covers piece's place, the one with the greatest place; a tree of maxima over the range ends
    // of the waited pieces finds it without walking the pieces nobody waits for, however often
    // queues fill and empty.
    std::uint32_t waited_from(std::uint32_t piece) const {
        if (piece == NONE || queue_front_[piece] != NONE) return piece;
        if (waiting_out_.empty() || index_.shorter_piece_[piece] == NONE) return NONE;
        const std::uint32_t place = index_.piece_in_[piece];
        // Up from the piece's own leaf to the first left neighbour that holds a waited range
        // covering the place, then down to its rightmost such leaf.
        std::size_t node = leaves_ + place;
        while (true) {
            if (node == 1) return NONE;
            if (node % 2 == 1 && waiting_out_[node - 1] > place) break;
            node /= 2;
        }
        for (--node; node < leaves_;) node = waiting_out_[2 * node + 1] > place ? 2 * node + 1 : 2 * node;
        return index_.piece_at_[node - leaves_];
    }

    // `out` is the end of the waited piece's range, 0 when nobody waits for it any more. Only
    // pieces that end longer ones are ever looked for in the tree (any other is found as the
    // longest piece at its place), so only they are marked, and the tree is made at the first.
    void mark_waited(std::uint32_t piece, std::uint32_t out) {
        if (index_.piece_out_[piece] - index_.piece_in_[piece] == 1) return;
        if (waiting_out_.empty()) {
            while (leaves_ < index_.piece_at_.size()) leaves_ *= 2;
            waiting_out_.assign(2 * leaves_, 0);
        }
        std::size_t at = leaves_ + index_.piece_in_[piece];
        waiting_out_[at] = out;
        for (at /= 2; at > 0; at /= 2) {
            const std::uint32_t most = std::max(waiting_out_[2 * at], waiting_out_[2 * at + 1]);
            if (waiting_out_[at] == most) break;  // nothing above changes either
            waiting_out_[at] = most;
        }
    }

    const RuleIndex& index_;
    const std::string_view path_;
    std::vector<char> tail_ends_path_;
    std::vector<std::uint32_t> queue_front_;  // per piece
    std::vector<std::uint32_t> queue_back_;
    std::vector<std::uint32_t> next_in_queue_;  // per entry
    std::vector<std::size_t> start_from_;
    std::vector<std::uint32_t> next_piece_;  // into piece_order_
    std::size_t waiting_ = 0;
    std::size_t leaves_ = 1;
    std::vector<std::uint32_t> waiting_out_;  // a tree of maxima, leaves by place
    bool matched_ = false;
    std::uint32_t best_specificity_ = 0;
    bool best_allow_ = false;
};

bool RuleIndex::is_allowed(std::string_view path) const { return Match(*this, path).is_allowed(); }

}  // namespace sitelens::crawler::robots
