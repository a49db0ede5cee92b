// Compiles robots.txt rules into three compacted tries and matches a path against all of them in
// one pass. A rule's pieces between stars are placed greedily at their leftmost possible position
// (an earlier end never hurts the pieces after it, so this finds a match whenever one exists); here
// every rule waits in the queue of the piece it needs next while an Aho-Corasick automaton of all
// pieces reads the path once, so a rule that cannot match costs nothing beyond its place in a
// queue, and identical patterns are one entry.
//
// The tries keep a node only where a word ends or words part, so they cost about their text (a
// file of distinct rules holds mostly text no other rule shares). The piece automaton also keeps a
// node every 16 bytes of a longer edge: the suffix place of a place inside an edge is not kept but
// found again by reading the edge's bytes from the suffix place of its parent, which costs at most
// 15 bytes read again each time the automaton falls back, so a path still costs a bounded number of
// steps per byte.
#include "sitelens/crawler/robots_index.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <unordered_map>

#include "sitelens/crawler/robots.h"

namespace sitelens::crawler::robots {
namespace {

constexpr std::uint32_t NONE = RuleIndex::Trie::NONE;
// The longest edge of the piece trie; a place's distance above its node fits in 4 bits.
constexpr std::uint32_t MAX_PIECE_EDGE = 16;
constexpr std::uint32_t UNCUT = UINT32_MAX;
constexpr std::uint32_t EMPTIED = UINT32_MAX - 1;

template <typename T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

// The trie of `words` (repeats allowed), no edge longer than `max_edge` bytes. The distinct words
// in byte order are numbered in that order, and `ids` receives each word's number. Each node stands
// for the run of sorted words that share its text; a node is made for each run of a byte after it,
// at the depth where the run's first and last words part.
RuleIndex::Trie build_trie(const std::vector<std::string_view>& words, std::uint32_t max_edge, std::vector<std::uint32_t>& ids) {
    std::vector<std::pair<std::string_view, std::uint32_t>> order;
    order.reserve(words.size());
    for (std::uint32_t w = 0; w < words.size(); ++w) order.emplace_back(words[w], w);
    std::sort(order.begin(), order.end());
    std::vector<std::string_view> distinct;
    ids.assign(words.size(), NONE);
    for (const auto& [word, w] : order) {
        if (distinct.empty() || distinct.back() != word) distinct.push_back(word);
        ids[w] = static_cast<std::uint32_t>(distinct.size() - 1);
    }
    order = {};

    // The words [begin, end) share their first `shared` bytes; the node stands `depth` bytes down.
    struct Run {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t depth;
        std::uint32_t shared;
    };
    // The labels hold each word's text past what it shares with the word before it; room for the
    // most nodes the trie can take: one where each word ends and one where two part, and one more
    // per `max_edge` bytes of an edge.
    std::size_t text = 0;
    for (std::size_t w = 0; w < distinct.size(); ++w) {
        const std::string_view word = distinct[w];
        std::size_t shared = 0;
        if (w > 0) {
            const std::string_view before = distinct[w - 1];
            const std::size_t most = std::min(word.size(), before.size());
            while (shared < most && word[shared] == before[shared]) ++shared;
        }
        text += word.size() - shared;
    }
    const std::size_t most_nodes = 2 * distinct.size() + 1 + (max_edge == UNCUT ? 0 : text / max_edge);
    RuleIndex::Trie trie;
    trie.labels.reserve(text);
    trie.label_start.reserve(most_nodes + 1);
    trie.byte.reserve(most_nodes);
    trie.word.reserve(most_nodes);
    trie.first_child.reserve(most_nodes + 1);
    std::vector<Run> runs;
    runs.reserve(most_nodes);
    runs.push_back({0, static_cast<std::uint32_t>(distinct.size()), 0, 0});
    trie.label_start.push_back(0);
    trie.byte.push_back(0);
    trie.word.push_back(NONE);
    const auto add = [&](std::uint32_t begin, std::uint32_t end, std::uint32_t from, std::uint32_t shared) {
        const std::uint32_t to = shared - from > max_edge ? from + max_edge : shared;
        runs.push_back({begin, end, to, shared});
        trie.label_start.push_back(static_cast<std::uint32_t>(trie.labels.size()));
        trie.labels.append(distinct[begin].substr(from, to - from));
        trie.byte.push_back(static_cast<unsigned char>(distinct[begin][from]));
        trie.word.push_back(NONE);
    };
    const auto byte_at = [&](std::uint32_t w, std::uint32_t depth) { return static_cast<unsigned char>(distinct[w][depth]); };
    for (std::size_t node = 0; node < runs.size(); ++node) {
        const Run run = runs[node];
        trie.first_child.push_back(static_cast<std::uint32_t>(runs.size()));
        if (run.depth < run.shared) {
            add(run.begin, run.end, run.depth, run.shared);
            continue;
        }
        std::uint32_t begin = run.begin;
        if (begin < run.end && distinct[begin].size() == run.depth) trie.word[node] = begin++;
        while (begin < run.end) {
            const unsigned char c = byte_at(begin, run.depth);
            std::uint32_t end = begin + 1;
            if (end < run.end && byte_at(run.end - 1, run.depth) == c) {
                end = run.end;
            } else if (end < run.end) {
                // Sorted, so the words with byte c at this depth come together.
                std::uint32_t low = begin + 1;
                std::uint32_t high = run.end - 1;  // byte_at(high) != c
                while (low < high) {
                    const std::uint32_t mid = low + (high - low) / 2;
                    if (byte_at(mid, run.depth) == c) {
                        low = mid + 1;
                    } else {
                        high = mid;
                    }
                }
                end = low;
            }
            std::uint32_t shared = static_cast<std::uint32_t>(distinct[begin].size());
            if (end - begin > 1) {
                const std::string_view first = distinct[begin];
                const std::string_view last = distinct[end - 1];
                shared = run.depth + 1;
                while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) ++shared;
            }
            add(begin, end, run.depth, shared);
            begin = end;
        }
    }
    trie.first_child.push_back(static_cast<std::uint32_t>(runs.size()));
    trie.label_start.push_back(static_cast<std::uint32_t>(trie.labels.size()));
    for (const std::string_view word : distinct) trie.word_length.push_back(static_cast<std::uint32_t>(word.size()));
    // Give back the room not taken, as the trie lives long.
    trie.first_child.shrink_to_fit();
    trie.label_start.shrink_to_fit();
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

std::size_t RuleIndex::Trie::held_bytes() const {
    return bytes_of(first_child) + bytes_of(label_start) + labels.capacity() + bytes_of(byte) + bytes_of(word) +
           bytes_of(word_length);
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
    {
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
    }

    std::vector<std::uint32_t> head_ids;
    std::vector<std::uint32_t> piece_ids;
    std::vector<std::uint32_t> tail_ids;
    {
        std::vector<std::string_view> heads;
        for (const Distinct& d : distinct) heads.push_back(d.shape.head);
        heads_ = build_trie(heads, UNCUT, head_ids);
    }
    pieces_ = build_trie(pieces, MAX_PIECE_EDGE, piece_ids);
    {
        std::vector<std::string> reversed(distinct.size());
        for (std::size_t i = 0; i < distinct.size(); ++i) reversed[i].assign(distinct[i].shape.tail.rbegin(), distinct[i].shape.tail.rend());
        tails_ = build_trie(std::vector<std::string_view>(reversed.begin(), reversed.end()), UNCUT, tail_ids);
    }

    // Entries grouped by head, so that a head found in the path names a run of entries, and within
    // it by the bytes they need after the head, so that a short path stops at the first that
    // cannot fit.
    struct Sorted {
        std::uint32_t head;
        std::uint32_t needed;
        std::uint32_t distinct;
        auto operator<=>(const Sorted&) const = default;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(distinct.size());
    for (std::uint32_t i = 0; i < distinct.size(); ++i) {
        const std::uint32_t pieces_end = i + 1 < distinct.size() ? distinct[i + 1].first_piece : static_cast<std::uint32_t>(pieces.size());
        std::uint32_t needed = static_cast<std::uint32_t>(distinct[i].shape.tail.size());
        for (std::uint32_t p = distinct[i].first_piece; p < pieces_end; ++p) needed += static_cast<std::uint32_t>(pieces[p].size());
        sorted.push_back({head_ids[i], needed, i});
    }
    std::sort(sorted.begin(), sorted.end());
    head_entries_.assign(heads_.word_length.size() + 1, 0);
    entries_.reserve(sorted.size());
    for (const Sorted& s : sorted) {
        const std::uint32_t i = s.distinct;
        const Distinct& d = distinct[i];
        Entry entry;
        entry.specificity = static_cast<std::uint32_t>(d.rule->pattern.size() + (d.rule->anchored ? 1 : 0));
        entry.needed = s.needed;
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
        ++head_entries_[s.head + 1];
    }
    for (std::size_t h = 1; h < head_entries_.size(); ++h) head_entries_[h] += head_entries_[h - 1];
    piece_order_.shrink_to_fit();

    // Pieces renumbered in the order entries first need them, so that entries started together
    // (a head's entries are often the lines of one file in a row) find their queues side by side.
    {
        std::vector<std::uint32_t> renumbered(pieces_.word_length.size(), NONE);
        std::uint32_t next = 0;
        for (std::uint32_t& piece : piece_order_) {
            if (renumbered[piece] == NONE) renumbered[piece] = next++;
            piece = renumbered[piece];
        }
        for (std::uint32_t& word : pieces_.word) {
            if (word != NONE) word = renumbered[word];
        }
        std::vector<std::uint32_t> lengths(pieces_.word_length.size());
        for (std::size_t old = 0; old < lengths.size(); ++old) lengths[renumbered[old]] = pieces_.word_length[old];
        pieces_.word_length = std::move(lengths);
    }

    build_automaton();
}

std::uint32_t RuleIndex::parent_of(std::uint32_t node) const {
    const auto& first = pieces_.first_child;
    if (node < first[1]) return 0;
    return static_cast<std::uint32_t>(std::upper_bound(first.begin(), first.end(), node) - first.begin()) - 1;
}

RuleIndex::Walk::Walk(unsigned known_bits) : known(std::size_t{1} << known_bits), shift(32 - known_bits) {}

void RuleIndex::Walk::next_generation() {
    if (++generation == 0) {
        std::fill(known.begin(), known.end(), Known{});
        generation = 1;
    }
}

inline RuleIndex::Place RuleIndex::step(Place place, unsigned char c, Walk& walk) const {
    const Trie& trie = pieces_;
    while (true) {
        const std::uint32_t node = place / MAX_PIECE_EDGE;
        const std::uint32_t up = place % MAX_PIECE_EDGE;
        if (up != 0) {
            if (static_cast<unsigned char>(trie.labels[trie.label_start[node + 1] - up]) == c) return place - 1;
            // One byte into an edge from the root: the suffix place is the root.
            if (node < trie.first_child[1] && edge_length_[node] - up == 1) {
                place = 0;
                continue;
            }
            if (const Walk::Known& known = walk.known_at(place); known.generation == walk.generation && known.place == place) {
                place = known.suffix;
                continue;
            }
            return fall_back(place, c, walk);
        }
        if (node == 0) return root_step_[c];
        if (const std::uint32_t child = trie.child(node, c); child != NONE) return child * MAX_PIECE_EDGE + edge_length_[child] - 1;
        place = fail_[node];
    }
}

// `c` does not follow `place`, a place inside an edge. Its suffix place is that of the edge's
// parent with the edge's bytes read so far read again, which may fall back from other places
// inside edges in turn: the bytes still to read are a stack of runs.
RuleIndex::Place RuleIndex::fall_back(Place place, unsigned char c, Walk& walk) const {
    const Trie& trie = pieces_;
    const auto* labels = reinterpret_cast<const unsigned char*>(trie.labels.data());
    auto& replay = walk.replay;
    replay.clear();
    replay.push_back({&c, 1});
    while (!replay.empty()) {
        Walk::Replay& next = replay.back();
        const unsigned char* at = next.at;
        if (next.found != NONE) {
            // The run read again before this byte is read: `place` is the suffix place of `found`.
            walk.known_at(next.found) = {next.found, place, walk.generation};
            next.found = NONE;
        }
        if (--next.count == 0) {
            replay.pop_back();
        } else {
            ++next.at;
        }
        const unsigned char b = *at;
        while (true) {
            const std::uint32_t node = place / MAX_PIECE_EDGE;
            const std::uint32_t up = place % MAX_PIECE_EDGE;
            if (up != 0) {
                if (labels[trie.label_start[node + 1] - up] == b) {
                    --place;
                    break;
                }
                if (const Walk::Known& known = walk.known_at(place); known.generation == walk.generation && known.place == place) {
                    place = known.suffix;
                    continue;
                }
                const std::uint32_t parent = parent_of(node);
                const std::uint32_t read = trie.label_length(node) - up;
                replay.push_back({at, 1, place});
                if (parent == 0) {
                    place = 0;
                    if (read > 1) replay.push_back({labels + trie.label_start[node] + 1, read - 1});
                } else {
                    place = fail_[parent];
                    replay.push_back({labels + trie.label_start[node], read});
                }
                break;
            }
            if (const std::uint32_t child = trie.child(node, b); child != NONE) {
                place = child * MAX_PIECE_EDGE + edge_length_[child] - 1;
                break;
            }
            if (node == 0) break;
            place = fail_[node];
        }
    }
    return place;
}

inline std::uint32_t RuleIndex::piece_ending_at(Place place) const {
    const std::uint32_t node = place / MAX_PIECE_EDGE;
    const std::uint32_t up = place % MAX_PIECE_EDGE;
    if (up == 0) return piece_at_node_[node];
    const std::uint32_t bit = 1u << up;
    if ((ending_mask_[node] & bit) == 0) return NONE;
    return ending_[ending_start_[node] + static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(ending_mask_[node] & (bit - 1))))];
}

void RuleIndex::build_automaton() {
    const Trie& trie = pieces_;
    const auto nodes = static_cast<std::uint32_t>(trie.byte.size());
    edge_length_.resize(nodes);
    for (std::uint32_t node = 0; node < nodes; ++node) edge_length_[node] = static_cast<std::uint8_t>(trie.label_length(node));
    // Falling back most often ends at the root, which has the most children.
    for (std::uint32_t child = trie.first_child[0]; child < trie.first_child[1]; ++child) {
        root_step_[trie.byte[child]] = child * MAX_PIECE_EDGE + edge_length_[child] - 1;
    }
    std::vector<std::uint32_t> parent(nodes, 0);
    std::vector<std::uint32_t> depth(nodes, 0);
    for (std::uint32_t node = 0; node < nodes; ++node) {
        for (std::uint32_t child = trie.first_child[node]; child < trie.first_child[node + 1]; ++child) {
            parent[child] = node;
            depth[child] = depth[node] + trie.label_length(child);
        }
    }
    // The suffix place of every place, found level by level: a place's suffix place is its
    // parent place's suffix place read on by one byte, and everything shallower is known by then.
    // Each edge keeps the suffix place of its last place read. A place inside an edge where a
    // piece ends (rare) is marked in ending_mask_ and its piece put on a list of the node's, which
    // ending_start_ heads while building; nothing is kept for the other places.
    fail_.assign(nodes, 0);
    piece_at_node_.assign(nodes, NONE);
    ending_mask_.assign(nodes, 0);
    ending_start_.assign(nodes, NONE);
    struct Inside {
        std::uint32_t piece;
        std::uint32_t up;
        std::uint32_t next;
    };
    std::vector<Inside> inside;
    const auto ending_at = [&](Place place) {
        const std::uint32_t node = place / MAX_PIECE_EDGE;
        const std::uint32_t up = place % MAX_PIECE_EDGE;
        if (up == 0) return piece_at_node_[node];
        if ((ending_mask_[node] & (1u << up)) == 0) return NONE;
        std::uint32_t at = ending_start_[node];
        while (inside[at].up != up) at = inside[at].next;
        return inside[at].piece;
    };
    // Edges in order of their parents' depth.
    std::uint32_t deepest = 0;
    for (std::uint32_t node = 0; node < nodes; ++node) deepest = std::max(deepest, depth[node]);
    std::vector<std::uint32_t> by_parent_depth(nodes > 0 ? nodes - 1 : 0);
    {
        std::vector<std::uint32_t> start(static_cast<std::size_t>(deepest) + 2, 0);
        for (std::uint32_t node = 1; node < nodes; ++node) ++start[depth[parent[node]] + 1];
        for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (std::uint32_t node = 1; node < nodes; ++node) by_parent_depth[start[depth[parent[node]]]++] = node;
    }
    std::vector<Place> last(nodes, 0);
    std::vector<std::uint32_t> open;
    Walk walk(Walk::KNOWN_WHILE_BUILDING);
    std::size_t next = 0;
    for (std::uint32_t level = 1; next < by_parent_depth.size() || !open.empty(); ++level) {
        while (next < by_parent_depth.size() && depth[parent[by_parent_depth[next]]] + 1 == level) open.push_back(by_parent_depth[next++]);
        std::size_t still_open = 0;
        for (const std::uint32_t node : open) {
            const std::uint32_t above = parent[node];
            const std::uint32_t k = level - depth[above] - 1;  // the label byte read at this level
            const auto c = static_cast<unsigned char>(trie.labels[trie.label_start[node] + k]);
            Place suffix = 0;
            if (k > 0) {
                suffix = step(last[node], c, walk);
            } else if (above != 0) {
                suffix = step(fail_[above], c, walk);
            }
            last[node] = suffix;
            const std::uint32_t up = edge_length_[node] - 1 - k;
            if (up == 0) {
                fail_[node] = suffix;
                piece_at_node_[node] = trie.word[node] != NONE ? trie.word[node] : ending_at(suffix);
                continue;
            }
            if (const std::uint32_t piece = ending_at(suffix); piece != NONE) {
                ending_mask_[node] = static_cast<std::uint16_t>(ending_mask_[node] | (1u << up));
                inside.push_back({piece, up, ending_start_[node]});
                ending_start_[node] = static_cast<std::uint32_t>(inside.size() - 1);
            }
            open[still_open++] = node;
        }
        open.resize(still_open);
    }
    // Each node's list was put together deepest place first, so it reads nearest the node first,
    // the order of piece_ending_at.
    for (std::uint32_t node = 0; node < nodes; ++node) {
        std::uint32_t at = ending_start_[node];
        ending_start_[node] = static_cast<std::uint32_t>(ending_.size());
        for (; at != NONE; at = inside[at].next) ending_.push_back(inside[at].piece);
    }
    ending_.shrink_to_fit();

    const auto piece_count = static_cast<std::uint32_t>(trie.word_length.size());
    shorter_piece_.assign(piece_count, NONE);
    for (std::uint32_t node = 0; node < nodes; ++node) {
        if (trie.word[node] != NONE) shorter_piece_[trie.word[node]] = piece_ending_at(fail_[node]);
    }
    // Matching reads piece_at_node_ instead.
    pieces_.word = {};

    // A shorter piece comes before the longer ones that end with it: sizes are summed from the
    // back, places handed out from the front.
    std::vector<std::uint32_t> by_length(piece_count);
    std::iota(by_length.begin(), by_length.end(), 0u);
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return trie.word_length[a] < trie.word_length[b]; });
    std::vector<std::uint32_t> next_place(piece_count + 1, 0);  // the last entry serves the roots
    std::vector<std::uint32_t> subtree(piece_count, 1);
    for (std::size_t i = piece_count; i-- > 0;) {
        const std::uint32_t p = by_length[i];
        if (shorter_piece_[p] != NONE) subtree[shorter_piece_[p]] += subtree[p];
    }
    piece_in_.assign(piece_count, 0);
    piece_out_.assign(piece_count, 0);
    piece_at_.assign(piece_count, 0);
    for (const std::uint32_t p : by_length) {
        const std::uint32_t above = shorter_piece_[p] == NONE ? piece_count : shorter_piece_[p];
        piece_in_[p] = next_place[above];
        next_place[above] += subtree[p];
        piece_out_[p] = subtree[p] > 1 ? piece_in_[p] + subtree[p] : 0;
        next_place[p] = piece_in_[p] + 1;
        piece_at_[piece_in_[p]] = p;
    }
    while (tree_leaves_ < piece_count) tree_leaves_ *= 2;
}

std::size_t RuleIndex::held_bytes() const {
    return sizeof(*this) + bytes_of(entries_) + bytes_of(head_entries_) + bytes_of(piece_order_) + heads_.held_bytes() +
           tails_.held_bytes() + pieces_.held_bytes() + bytes_of(edge_length_) + bytes_of(fail_) + bytes_of(piece_at_node_) + bytes_of(ending_mask_) +
           bytes_of(ending_start_) + bytes_of(ending_) + bytes_of(shorter_piece_) + bytes_of(piece_in_) +
           bytes_of(piece_out_) + bytes_of(piece_at_);
}

namespace {

// What one path test writes, kept per thread from one test to the next: allocating and clearing
// arrays the size of the rules for every URL would cost more than most tests. Between tests the
// per-piece and per-tail arrays hold their empty values again (only what a test touched is put
// back); the per-entry arrays are written before they are read.
struct Scratch {
    std::vector<std::pair<std::size_t, std::uint32_t>> heads;
    std::vector<char> tail_ends_path;
    std::vector<std::uint32_t> tails_found;
    // Per piece, NONE between tests. An empty queue is a front of NONE; its back stays NONE
    // until the queue is first used in a test, and is EMPTIED once it was.
    std::vector<std::uint32_t> queue_front;
    std::vector<std::uint32_t> queue_back;
    // The pieces whose queue was used in this test: each at most once, so room for every piece.
    std::vector<std::uint32_t> pieces_queued;
    std::vector<std::uint32_t> next_in_queue;  // per entry
    std::vector<std::size_t> start_from;
    std::vector<std::uint32_t> next_piece;
    std::vector<std::uint32_t> waiting_out;  // a tree of maxima, 0 between tests
    RuleIndex::Walk walk;
};

thread_local Scratch scratch;

}  // namespace

// One path matched against the index. Every pieced entry whose head begins the path waits in
// the queue of the piece it needs next, with the position that piece may start at. Entries join
// queues in order of that position, so each queue is sorted by it and an occurrence of the piece
// releases a prefix of its queue.
class RuleIndex::Match {
public:
    Match(const RuleIndex& index, std::string_view path) : index_(index), path_(path), s_(scratch) {
        const std::size_t pieces = index.pieces_.word_length.size();
        const std::size_t entries = index.entries_.size();
        // Each grown on its own, so that an allocation failure leaves every one usable.
        if (s_.queue_front.size() < pieces) s_.queue_front.resize(pieces, NONE);
        if (s_.queue_back.size() < pieces) s_.queue_back.resize(pieces, NONE);
        if (s_.next_in_queue.size() < entries) s_.next_in_queue.resize(entries);
        if (s_.start_from.size() < entries) s_.start_from.resize(entries);
        if (s_.next_piece.size() < entries) s_.next_piece.resize(entries);
        if (s_.tail_ends_path.size() < index.tails_.word_length.size()) s_.tail_ends_path.resize(index.tails_.word_length.size(), 0);
        // Room for every piece queue used and tail found is made now, so the list of what to put
        // back never fails to grow.
        if (s_.pieces_queued.size() < pieces) s_.pieces_queued.resize(pieces);
        s_.tails_found.clear();
        s_.tails_found.reserve(index.tails_.word_length.size());
        s_.heads.clear();
        s_.walk.next_generation();
    }

    // Puts back the empty values of what this test touched, also when it ends by an exception.
    ~Match() {
        for (std::size_t k = 0; k < queued_; ++k) {
            const std::uint32_t piece = s_.pieces_queued[k];
            s_.queue_front[piece] = NONE;
            s_.queue_back[piece] = NONE;
            if (tree_ready_ && index_.piece_out_[piece] != 0) mark_waited(piece, 0);
        }
        for (const std::uint32_t tail : s_.tails_found) s_.tail_ends_path[tail] = 0;
    }

    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    bool is_allowed() {
        heads_found();
        const auto& heads = s_.heads;
        if (heads.empty()) return true;
        find_tails();
        std::size_t next_head = 0;
        Place place = 0;
        for (std::size_t i = 0; i < path_.size(); ++i) {
            for (; next_head < heads.size() && heads[next_head].first == i; ++next_head) start_head(i, heads[next_head].second);
            if (waiting_ == 0) {
                if (next_head == heads.size()) break;
                // Nothing waits: no occurrence before the next head can matter.
                i = heads[next_head].first - 1;
                place = 0;
                continue;
            }
            place = index_.step(place, static_cast<unsigned char>(path_[i]), s_.walk);
            const std::uint32_t first = waited_from(index_.piece_ending_at(place));
            for (std::uint32_t piece = first; piece != NONE; piece = waited_from(index_.shorter_piece_[piece])) {
                release(piece, i + 1);
            }
        }
        for (; next_head < heads.size(); ++next_head) start_head(heads[next_head].first, heads[next_head].second);
        return !matched_ || best_allow_;
    }

private:
    // Heads that begin the path, shortest first: (length, head).
    void heads_found() {
        const Trie& heads = index_.heads_;
        std::size_t depth = 0;
        std::uint32_t node = 0;
        while (true) {
            if (heads.word[node] != NONE) s_.heads.emplace_back(depth, heads.word[node]);
            if (depth == path_.size()) break;
            node = heads.child(node, static_cast<unsigned char>(path_[depth]));
            if (node == NONE) break;
            const std::uint32_t length = heads.label_length(node);
            if (path_.size() - depth < length || path_.compare(depth, length, heads.labels.data() + heads.label_start[node], length) != 0) break;
            depth += length;
        }
    }

    void find_tails() {
        const Trie& tails = index_.tails_;
        if (tails.word_length.empty()) return;
        const std::size_t n = path_.size();
        std::size_t depth = 0;
        std::uint32_t node = 0;
        while (true) {
            if (const std::uint32_t tail = tails.word[node]; tail != NONE) {
                s_.tail_ends_path[tail] = 1;
                s_.tails_found.push_back(tail);
            }
            if (depth == n) break;
            node = tails.child(node, static_cast<unsigned char>(path_[n - 1 - depth]));
            if (node == NONE) break;
            const std::uint32_t length = tails.label_length(node);
            if (n - depth < length) break;
            const char* label = tails.labels.data() + tails.label_start[node];
            bool whole = true;
            for (std::uint32_t k = 1; k < length && whole; ++k) whole = label[k] == path_[n - 1 - depth - k];
            if (!whole) break;
            depth += length;
        }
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
        const std::size_t room = path_.size() - length;
        for (std::uint32_t e = index_.head_entries_[head]; e < index_.head_entries_[head + 1]; ++e) {
            const Entry& entry = index_.entries_[e];
            // The head's entries come in order of the bytes they need after it.
            if (entry.needed > room) break;
            if (!entry.starred) {
                if (!entry.anchored || length == path_.size()) record(entry);
                continue;
            }
            s_.next_piece[e] = entry.first_piece;
            enqueue(e, length);
        }
    }

    // Entry `e` has placed its pieces so far, the last ending before `from`.
    void enqueue(std::uint32_t e, std::size_t from) {
        const Entry& entry = index_.entries_[e];
        if (s_.next_piece[e] == entry.first_piece + entry.piece_count) {
            const bool tail_fits = entry.tail == NONE ||
                                   (s_.tail_ends_path[entry.tail] && path_.size() - from >= entry.tail_length);
            if (!entry.anchored || tail_fits) record(entry);
            return;
        }
        const std::uint32_t piece = index_.piece_order_[s_.next_piece[e]];
        s_.start_from[e] = from;
        s_.next_in_queue[e] = NONE;
        if (s_.queue_front[piece] == NONE) {
            if (s_.queue_back[piece] == NONE) s_.pieces_queued[queued_++] = piece;
            s_.queue_front[piece] = e;
            if (const std::uint32_t out = index_.piece_out_[piece]; out != 0) mark_waited(piece, out);
        } else {
            s_.next_in_queue[s_.queue_back[piece]] = e;
        }
        s_.queue_back[piece] = e;
        ++waiting_;
    }

    // `piece` occurs ending just before `end`: the entries that may place it there move on.
    void release(std::uint32_t piece, std::size_t end) {
        const std::size_t start = end - index_.pieces_.word_length[piece];
        while (s_.queue_front[piece] != NONE && s_.start_from[s_.queue_front[piece]] <= start) {
            const std::uint32_t e = s_.queue_front[piece];
            s_.queue_front[piece] = s_.next_in_queue[e];
            if (s_.queue_front[piece] == NONE) {
                s_.queue_back[piece] = EMPTIED;
                if (index_.piece_out_[piece] != 0) mark_waited(piece, 0);
            }
            --waiting_;
            ++s_.next_piece[e];
            enqueue(e, end);
        }
    }

    // Of the pieces that end at a position (`piece` and the shorter ones it ends with), only
    // those with entries waiting matter. The longest of them is, of the waited pieces whose range
    // covers piece's place, the one with the greatest place; a tree of maxima over the range ends
    // of the waited pieces finds it without walking the pieces nobody waits for, however often
    // queues fill and empty.
    std::uint32_t waited_from(std::uint32_t piece) const {
        if (piece == NONE || s_.queue_front[piece] != NONE) return piece;
        if (!tree_ready_ || index_.shorter_piece_[piece] == NONE) return NONE;
        const auto& tree = s_.waiting_out;
        const std::size_t leaves = index_.tree_leaves_;
        const std::uint32_t place = index_.piece_in_[piece];
        // Up from the piece's own leaf to the first left neighbour that holds a waited range
        // covering the place, then down to its rightmost such leaf.
        std::size_t node = leaves + place;
        while (true) {
            if (node == 1) return NONE;
            if (node % 2 == 1 && tree[node - 1] > place) break;
            node /= 2;
        }
        for (--node; node < leaves;) node = tree[2 * node + 1] > place ? 2 * node + 1 : 2 * node;
        return index_.piece_at_[node - leaves];
    }

    // `out` is the end of the waited piece's range, 0 when nobody waits for it any more. Only
    // pieces that end longer ones are ever looked for in the tree (any other is found as the
    // longest piece at its place), so only they are marked, and the tree is made ready at the
    // first.
    void mark_waited(std::uint32_t piece, std::uint32_t out) {
        const std::size_t leaves = index_.tree_leaves_;
        auto& tree = s_.waiting_out;
        if (!tree_ready_) {
            if (out == 0) return;
            if (tree.size() < 2 * leaves) tree.resize(2 * leaves, 0);
            tree_ready_ = true;
        }
        std::size_t at = leaves + index_.piece_in_[piece];
        tree[at] = out;
        for (at /= 2; at > 0; at /= 2) {
            const std::uint32_t most = std::max(tree[2 * at], tree[2 * at + 1]);
            if (tree[at] == most) break;  // nothing above changes either
            tree[at] = most;
        }
    }

    const RuleIndex& index_;
    const std::string_view path_;
    Scratch& s_;
    std::size_t queued_ = 0;  // pieces_queued in use
    std::size_t waiting_ = 0;
    bool tree_ready_ = false;
    bool matched_ = false;
    std::uint32_t best_specificity_ = 0;
    bool best_allow_ = false;
};

bool RuleIndex::is_allowed(std::string_view path) const { return Match(*this, path).is_allowed(); }

}  // namespace sitelens::crawler::robots
