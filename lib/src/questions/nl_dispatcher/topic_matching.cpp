// Lexical and vector topic scores, the two page scans and their diagnostics.
#include "nl_dispatcher/topic_matching.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "nl_dispatcher/keywords.h"
#include "nl_dispatcher/scope_filters.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace ffi::nl_dispatcher {
namespace {

using sitelens::storage::Statement;

// Scores how well pages fit a topic, by words and optionally by embeddings, and runs the two scans
// that list or count matching pages. Each scan reads its thresholds once, then takes every row
// through the page filter and hybrid_topic_match_score, while ScanFlags gathers whether vectors or
// the fallback were used for the final diagnostics. The vector part runs only when its environment
// switch holds 1, on, yes or true in any case; when it is off or fails, the lexical score stands
// alone. Topic vectors are shared through TopicEmbeddingCache, while page vectors are computed
// anew for each score.
bool vector_part_enabled() {
    const auto value = sitelens::env::get("DISPATCHER_TOPIC_ENABLE_VECTOR");
    if (!value) return false;
    const std::string lower = sitelens::unicode::to_lower(*value);
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

std::string lower_trimmed(std::string_view text) {
    return sitelens::unicode::to_lower(sitelens::unicode::trim_white_space(text));
}

// The page filter's text must occur in the page text.
bool passes_page_filter(const std::optional<std::string>& filter, std::string_view page_text) {
    if (!filter) return true;
    return contains(page_text, page_filter_text(*filter));
}

// Builds the lower-cased "url title" text that both the page filter and the topic scores search,
// so a word in either part counts.
std::string page_text_of(std::string_view url, std::string_view title) {
    return sitelens::unicode::to_lower(url) + " " + sitelens::unicode::to_lower(title);
}

struct ScanFlags {
    bool vector_used = false;
    bool fallback = false;

    // Passes the score through unchanged while adding its flags, so it can wrap a scoring call in
    // place. The flags are only ever switched on: one fallback marks the whole scan.
    TopicMatchScore note(const TopicMatchScore& score) {
        vector_used = vector_used || score.vector_used;
        fallback = fallback || score.fallback;
        return score;
    }

    TopicRetrievalDiagnostics diagnostics(const TopicThresholds& thresholds, const char* quiet_reason) const {
        TopicRetrievalDiagnostics d{thresholds, fallback, std::nullopt};
        // A fallback on any page outranks vectors used on others. quiet_reason covers the case
        // where neither flag was set, and with vectors used and no fallback the reason stays
        // empty.
        if (fallback) {
            d.fallback_reason = "vector_unavailable_or_sparse_using_lexical_fallback";
        } else if (!vector_used) {
            d.fallback_reason = quiet_reason;
        }
        return d;
    }
};

// Reads the column as text first, because that is how NULL shows up apart from a real 0. If the
// text read itself fails, the integer read below decides and its error is returned.
sitelens::Result<std::optional<std::int64_t>> read_optional_i64(const Statement& statement, int column) {
    auto text = statement.read_optional_text(column);
    if (text && !*text) return std::optional<std::int64_t>();
    auto value = statement.read_i64(column);
    if (!value) return tl::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

}  // namespace

nlohmann::json to_json(const TopicRetrievalDiagnostics& d) {
    nlohmann::json out;
    out["strategy"] = "hybrid_lexical_vector";
    // Widening to double makes the float's rounding visible: 0.55F comes out as about 0.55000001.
    out["match_threshold"] = static_cast<double>(d.thresholds.match);
    out["vector_threshold"] = static_cast<double>(d.thresholds.vector);
    out["rerank_bonus"] = static_cast<double>(d.thresholds.rerank_bonus);
    out["fallback_used"] = d.fallback_used;
    out["fallback_reason"] = d.fallback_reason ? nlohmann::json(*d.fallback_reason) : nlohmann::json(nullptr);
    return out;
}

// Returns a copy, so the vector stays valid after the lock is released even if another thread
// stores the same key.
std::optional<std::vector<float>> TopicEmbeddingCache::find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto it = vectors_.find(key);
    if (it == vectors_.end()) return std::nullopt;
    return it->second;
}

void TopicEmbeddingCache::store(const std::string& key, std::vector<float> vector) {
    const std::lock_guard lock(mutex_);
    vectors_[key] = std::move(vector);
}

TopicModel installed_topic_model() {
    // One cache for the whole process: each TopicModel made here points to it, and as a static it
    // outlives them during normal running.
    static TopicEmbeddingCache TOPIC_EMBEDDINGS;
    return {open_installed_model, &TOPIC_EMBEDDINGS};
}

// Returns the fallback unless the whole value is one number: "0.6" and "+0.6" parse, while "0.6x",
// " 0.6" and an empty value do not.
float env_f32(const std::string& name, float fallback) {
    const auto value = sitelens::env::get(name);
    if (!value || !sitelens::utf8::is_valid(*value) || value->empty()) return fallback;
    std::string_view text = *value;
    // A leading "+" is a valid sign here; from_chars alone refuses it.
    if (text.front() == '+') {
        text.remove_prefix(1);
        // After a "+" is stripped a second sign must be refused here, or "+-1" would be read as
        // -1.
        if (text.empty() || text.front() == '+' || text.front() == '-') return fallback;
    }
    float parsed = 0.0F;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return fallback;
    return parsed;
}

TopicThresholds thresholds_from_env() {
    return {env_f32("DISPATCHER_TOPIC_MATCH_THRESHOLD", 0.55F), env_f32("DISPATCHER_TOPIC_VECTOR_THRESHOLD", 0.60F),
            env_f32("DISPATCHER_TOPIC_RERANK_BONUS", 0.08F)};
}

// Strips plural endings so that the stem can be found inside longer words: "pages" becomes "pag"
// and "jobs" becomes "job". Endings are removed repeatedly, so a token such as "ss" ends up empty
// and callers must cope with that.
std::string normalize_token(std::string_view token) {
    std::string t = lower_trimmed(token);
    if (t.size() < 2) return t;
    if (t.size() > 2 && t.ends_with("es")) {
        while (t.ends_with("es")) t.resize(t.size() - 2);
        return t;
    }
    if (t.ends_with("s")) {
        while (t.ends_with("s")) t.pop_back();
    }
    return t;
}

// Gives 1 when the topic, as given or with its tokens normalized, occurs as one phrase in the page
// text. Otherwise the score is the share of tokens found: for "remote jobs" on a page with "job"
// but not "remote" it is 1 of 2, so 0.5. The page text is expected in lower case.
float lexical_topic_score(std::string_view page_text, std::string_view topic) {
    std::vector<std::string> pieces;
    std::string normalized_phrase;
    {
        const std::string collapsed = sitelens::unicode::collapse_white_space(topic);
        std::size_t start = 0;
        while (start <= collapsed.size() && !collapsed.empty()) {
            const std::size_t space = collapsed.find(' ', start);
            const std::string_view piece = std::string_view(collapsed).substr(start, space - start);
            pieces.push_back(normalize_token(piece));
            // The last piece has no space after it; stopping here keeps start from being computed
            // from npos.
            if (space == std::string::npos) break;
            start = space + 1;
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) normalized_phrase += ' ';
        normalized_phrase += pieces[i];
    }
    if (contains(page_text, topic)) return 1.0F;
    if (contains(page_text, normalized_phrase)) return 1.0F;
    std::size_t tokens = 0;
    std::size_t found = 0;
    for (const auto& piece : pieces) {
        // Tokens emptied by normalize_token are left out of both counts, so they neither raise nor
        // lower the share.
        if (piece.empty()) continue;
        ++tokens;
        if (contains(page_text, piece)) ++found;
    }
    if (tokens == 0) return 0.0F;
    return static_cast<float>(found) / static_cast<float>(tokens);
}

// Combines both scores by taking the larger, so vectors can lift a page but not push it below its
// lexical score. Any failure to open the model or embed a text ends in the lexical score with the
// fallback flag set, not in an error.
TopicMatchScore hybrid_topic_match_score(std::string_view page_text, std::string_view topic,
                                         const TopicThresholds& thresholds, const TopicModel& model) {
    const float lexical = lexical_topic_score(page_text, topic);
    const TopicMatchScore lexical_only{lexical, false, true};
    // With vectors switched off the model is never opened, and the fallback flag is set only when
    // the lexical score found nothing.
    if (!vector_part_enabled()) return {lexical, false, !(lexical > 0.0F)};

    const auto page_embedder = model.open();
    if (!page_embedder) return lexical_only;
    const auto page_vector = (*page_embedder)(page_text);
    if (!page_vector) return lexical_only;
    // The cache key is also the text that gets embedded, so topics differing only in case or outer
    // white space share one vector.
    const std::string key = lower_trimmed(topic);
    if (key.empty()) return lexical_only;
    auto topic_vector = model.cache->find(key);
    if (!topic_vector) {
        const auto topic_embedder = model.open();
        if (!topic_embedder) return lexical_only;
        auto embedded = (*topic_embedder)(key);
        if (!embedded) return lexical_only;
        model.cache->store(key, *embedded);
        topic_vector = std::move(*embedded);
    }
    const float cosine = cosine_similarity(*page_vector, *topic_vector);
    // A NaN cosine is replaced by the lexical score, and the comparison below is then false, so no
    // bonus is added either.
    float score = std::isnan(cosine) ? lexical : std::max(lexical, cosine);
    // The bonus needs both scores to reach their own thresholds. With the defaults, lexical 0.6
    // and cosine 0.7 give 0.7 + 0.08 = 0.78; the cap keeps the result at 1 or below.
    if (lexical >= thresholds.match && cosine >= thresholds.vector) score = std::min(score + thresholds.rerank_bonus, 1.0F);
    return {score, true, false};
}

sitelens::Result<std::pair<nlohmann::json, TopicRetrievalDiagnostics>> scan_topic_pages(
    sitelens::storage::Connection& connection, std::string_view session_id, const PlanFields& plan,
    const TopicModel& model) {
    const TopicThresholds thresholds = thresholds_from_env();
    // Left joins keep pages without a stored analyzer output; their time is then NULL.
    auto statement = connection.prepare(
        "SELECT pv.url, pv.title, CAST(json_extract(ao.output_data, '$.ttfb_millis') AS INTEGER) FROM page_vectors pv "
        "LEFT JOIN pages p ON p.url = pv.url AND p.crawl_session_id = pv.crawl_session_id LEFT JOIN analyzer_outputs "
        "ao ON ao.page_id = p.id WHERE pv.crawl_session_id = ?1");
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, session_id); !bound) return tl::unexpected(bound.error());

    ScanFlags flags;
    nlohmann::json pages = nlohmann::json::array();
    std::set<std::string> listed;  // each URL once, although the joins give a row per stored output
    for (;;) {
        const auto row = statement->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) break;
        auto url = statement->read_text(0);
        if (!url) return tl::unexpected(url.error());
        auto title = statement->read_text(1);
        if (!title) return tl::unexpected(title.error());
        const auto ttfb = read_optional_i64(*statement, 2);
        if (!ttfb) return tl::unexpected(ttfb.error());

        const std::string page_text = page_text_of(*url, *title);
        if (!passes_page_filter(plan.page_filter, page_text)) continue;
        // A missing time counts as 0, and the limit itself does not pass: with a minimum of 500, a
        // page at 500 is skipped and one at 501 goes on.
        if (plan.min_ttfb_ms && ttfb->value_or(0) <= *plan.min_ttfb_ms) continue;
        bool keep = true;
        if (plan.topic_include) {
            const auto score = flags.note(hybrid_topic_match_score(page_text, *plan.topic_include, thresholds, model));
            keep = score.score >= thresholds.match;
        }
        // Scored even when the include test has already failed, so the diagnostics reflect both
        // topics.
        if (plan.topic_exclude) {
            const auto score = flags.note(hybrid_topic_match_score(page_text, *plan.topic_exclude, thresholds, model));
            keep = keep && score.score < thresholds.match;
        }
        // The URL is recorded only once a row has passed every test. Recording it earlier would
        // let a row with too low a time hide a later row of the same page that qualifies.
        if (!keep || !listed.insert(*url).second) continue;
        pages.push_back({{"url", std::move(*url)}, {"title", std::move(*title)}});
    }
    return std::make_pair(std::move(pages), flags.diagnostics(thresholds, "no_topic_filters_applied"));
}

// Counts each page for each topic separately, so one page can raise both counts or neither.
// Without a topic pair in the plan, the words "left" and "right" are themselves the topics
// searched for.
sitelens::Result<std::pair<nlohmann::json, TopicRetrievalDiagnostics>> scan_compare_topics(
    sitelens::storage::Connection& connection, std::string_view session_id, const PlanFields& plan,
    const TopicModel& model) {
    const auto [left, right] = plan.compare_topics.value_or(std::make_pair(std::string("left"), std::string("right")));
    const TopicThresholds thresholds = thresholds_from_env();
    auto statement = connection.prepare("SELECT pv.url, pv.title FROM page_vectors pv WHERE pv.crawl_session_id = ?1");
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, session_id); !bound) return tl::unexpected(bound.error());

    ScanFlags flags;
    std::int64_t left_count = 0;
    std::int64_t right_count = 0;
    for (;;) {
        const auto row = statement->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) break;
        const auto url = statement->read_text(0);
        if (!url) return tl::unexpected(url.error());
        const auto title = statement->read_text(1);
        if (!title) return tl::unexpected(title.error());
        const std::string page_text = page_text_of(*url, *title);
        if (!passes_page_filter(plan.page_filter, page_text)) continue;
        if (flags.note(hybrid_topic_match_score(page_text, left, thresholds, model)).score >= thresholds.match) ++left_count;
        if (flags.note(hybrid_topic_match_score(page_text, right, thresholds, model)).score >= thresholds.match)
            ++right_count;
    }
    nlohmann::json value = {{"left_topic", left}, {"left_count", left_count}, {"right_topic", right},
                            {"right_count", right_count}};
    return std::make_pair(std::move(value), flags.diagnostics(thresholds, "no_vector_signal_used"));
}

}  // namespace ffi::nl_dispatcher
