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
    // Matching reads first_piece_at_ instead.
    pieces_.word = {};
    entries_.shrink_to_fit();
    piece_order_.shrink_to_fit();
}

bool RuleIndex::is_allowed(std::string_view path) const {
    const std::size_t n = path.size();
    bool matched = false;
    std::uint32_t best_specificity = 0;
    bool best_allow = false;
    const auto record = [&](const Entry& entry) {
        if (!matched || entry.specificity > best_specificity ||
            (entry.specificity == best_specificity && entry.allow && !best_allow)) {
            matched = true;
            best_specificity = entry.specificity;
            best_allow = entry.allow;
        }
    };

    // Heads that begin the path, shortest first: (length, head).
    std::vector<std::pair<std::size_t, std::uint32_t>> heads_found;
    for (std::uint32_t node = 0, depth = 0;; ++depth) {
        if (heads_.word[node] != NONE) heads_found.emplace_back(depth, heads_.word[node]);
        if (depth == n) break;
        node = heads_.child(node, static_cast<unsigned char>(path[depth]));
        if (node == NONE) break;
    }
    if (heads_found.empty()) return true;

    // Tails that end the path.
    std::vector<char> tail_ends_path(tails_.word_length.size(), 0);
    if (!tail_ends_path.empty()) {
        for (std::uint32_t node = 0, depth = 0;; ++depth) {
            if (tails_.word[node] != NONE) tail_ends_path[tails_.word[node]] = 1;
            if (depth == n) break;
            node = tails_.child(node, static_cast<unsigned char>(path[n - 1 - depth]));
            if (node == NONE) break;
        }
    }

    // Every pieced entry whose head begins the path waits in the queue of the piece it needs
    // next, with the position that piece may start at. Entries join queues in order of that
    // position, so each queue is sorted by it and an occurrence releases a prefix of its queue.
    const std::size_t piece_count = pieces_.word_length.size();
    std::vector<std::uint32_t> queue_front(piece_count, NONE);
    std::vector<std::uint32_t> queue_back(piece_count, NONE);
    std::vector<std::uint32_t> next_in_queue(entries_.size());
    std::vector<std::size_t> start_from(entries_.size());
    std::vector<std::uint32_t> next_piece(entries_.size());
    std::size_t waiting = 0;

    // Of the pieces that end at a position, only those with rules waiting matter. Each piece
    // remembers the next one down its chain of shorter pieces that had waiting rules, valid until
    // some queue empties or fills (the version changes), so a path that keeps meeting the same
    // nested pieces that nobody waits for does not walk their chains again.
    std::vector<std::uint32_t> next_waited(piece_count);
    std::vector<std::uint32_t> checked_in(piece_count, 0);
    std::uint32_t version = 1;
    std::vector<std::uint32_t> unwaited;
    const auto waited_from = [&](std::uint32_t piece) {
        unwaited.clear();
        while (piece != NONE && queue_front[piece] == NONE) {
            if (checked_in[piece] == version) {
                piece = next_waited[piece];
                break;
            }
            unwaited.push_back(piece);
            piece = shorter_piece_[piece];
        }
        for (const std::uint32_t p : unwaited) {
            next_waited[p] = piece;
            checked_in[p] = version;
        }
        return piece;
    };

    const auto finish = [&](const Entry& entry, std::size_t end) {
        if (!entry.anchored || entry.tail == NONE) {
            record(entry);
        } else if (tail_ends_path[entry.tail] && n - end >= entry.tail_length) {
            record(entry);
        }
    };
    const auto enqueue = [&](std::uint32_t e, std::size_t from) {
        const Entry& entry = entries_[e];
        if (next_piece[e] == entry.first_piece + entry.piece_count) {
            finish(entry, from);
            return;
        }
        const std::uint32_t piece = piece_order_[next_piece[e]];
        start_from[e] = from;
        next_in_queue[e] = NONE;
        if (queue_back[piece] == NONE) {
            queue_front[piece] = e;
            ++version;
        } else {
            next_in_queue[queue_back[piece]] = e;
        }
        queue_back[piece] = e;
        ++waiting;
    };
    const auto start_head = [&](std::size_t length, std::uint32_t head) {
        for (std::uint32_t e = head_entries_[head]; e < head_entries_[head + 1]; ++e) {
            const Entry& entry = entries_[e];
            if (!entry.starred) {
                if (!entry.anchored || length == n) record(entry);
                continue;
            }
            next_piece[e] = entry.first_piece;
            enqueue(e, length);
        }
    };

    std::size_t next_head = 0;
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (next_head < heads_found.size() && heads_found[next_head].first == i) {
            start_head(i, heads_found[next_head].second);
            ++next_head;
        }
        if (waiting == 0) {
            if (next_head == heads_found.size()) break;
            // Nothing waits: no occurrence before the next head can matter.
            i = heads_found[next_head].first - 1;
            node = 0;
            continue;
        }
        const auto c = static_cast<unsigned char>(path[i]);
        std::uint32_t next = pieces_.child(node, c);
        while (next == NONE && node != 0) {
            node = fail_[node];
            next = pieces_.child(node, c);
        }
        node = next == NONE ? 0 : next;
        for (std::uint32_t piece = waited_from(first_piece_at_[node]); piece != NONE; piece = waited_from(shorter_piece_[piece])) {
            const std::size_t start = i + 1 - pieces_.word_length[piece];
            while (queue_front[piece] != NONE && start_from[queue_front[piece]] <= start) {
                const std::uint32_t e = queue_front[piece];
                queue_front[piece] = next_in_queue[e];
                if (queue_front[piece] == NONE) {
                    queue_back[piece] = NONE;
                    ++version;
                }
                --waiting;
                ++next_piece[e];
                enqueue(e, i + 1);
            }
        }
    }
    for (; next_head < heads_found.size(); ++next_head) start_head(heads_found[next_head].first, heads_found[next_head].second);

    return !matched || best_allow;
}

}  // namespace sitelens::crawler::robots
