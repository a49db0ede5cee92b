// Topic matching of the metric questions: whether a stored page is "about" a topic phrase, from
// plain substring tests on its URL and title and, when switched on by DISPATCHER_TOPIC_ENABLE_VECTOR,
// the cosine of sentence embeddings; and the two page scans that use it ("topic_pages",
// "compare_topic_page_counts") with the diagnostics of how their scores were obtained.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "nl_dispatcher/query_plan.h"
#include "nl_dispatcher/text_embedder.h"
#include "sitelens/types/error.h"

namespace sitelens::storage {
class Connection;
}

namespace ffi::nl_dispatcher {

struct TopicThresholds {
    float match = 0.55F;
    float vector = 0.60F;
    float rerank_bonus = 0.08F;
};

struct TopicMatchScore {
    float score = 0.0F;
    bool vector_used = false;
    bool fallback = false;
};

struct TopicRetrievalDiagnostics {
    TopicThresholds thresholds;
    bool fallback_used = false;
    std::optional<std::string> fallback_reason;
};

// The object form: six keys in ascending order, each float widened to double as it stands.
nlohmann::json to_json(const TopicRetrievalDiagnostics& diagnostics);

// Topic vectors by topic key, kept for the life of the cache and only growing.
class TopicEmbeddingCache {
public:
    std::optional<std::vector<float>> find(const std::string& key);
    void store(const std::string& key, std::vector<float> vector);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<float>> vectors_;
};

// Where the cosine part gets its model and topic vectors.
struct TopicModel {
    OpenEmbedder open;
    TopicEmbeddingCache* cache;
};

// The installed model and the process-wide topic cache.
TopicModel installed_topic_model();

// The variable parsed as a float (no trimming), or the default when unset or unparsable.
float env_f32(const std::string& name, float fallback);
TopicThresholds thresholds_from_env();

std::string normalize_token(std::string_view token);
float lexical_topic_score(std::string_view page_text, std::string_view topic);
TopicMatchScore hybrid_topic_match_score(std::string_view page_text, std::string_view topic,
                                         const TopicThresholds& thresholds, const TopicModel& model);

// "topic_pages": the kept pages as [{url, title}], each URL once.
sitelens::Result<std::pair<nlohmann::json, TopicRetrievalDiagnostics>> scan_topic_pages(
    sitelens::storage::Connection& connection, std::string_view session_id, const PlanFields& plan,
    const TopicModel& model);

// "compare_topic_page_counts": {left_topic, left_count, right_topic, right_count}.
sitelens::Result<std::pair<nlohmann::json, TopicRetrievalDiagnostics>> scan_compare_topics(
    sitelens::storage::Connection& connection, std::string_view session_id, const PlanFields& plan,
    const TopicModel& model);

}  // namespace ffi::nl_dispatcher
