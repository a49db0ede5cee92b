// One page's embedding vector and phrase counts: the row of `page_vectors`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sitelens::storage {

struct PageVectorData {
    using NgramCounts = std::map<std::string, std::uint32_t>;

    std::optional<std::int64_t> id;  // absent until read back
    std::string url;
    std::string title;
    std::vector<float> vector;
    std::uint64_t word_count = 0;
    NgramCounts ngrams_2;
    NgramCounts ngrams_3;
    std::string crawl_session_id;
    std::string created_at;  // RFC 3339, UTC

    // A record stamped now.
    static PageVectorData create(std::string url, std::string title, std::vector<float> vector,
                                 std::uint64_t word_count, NgramCounts ngrams_2, NgramCounts ngrams_3,
                                 std::string crawl_session_id);

    bool operator==(const PageVectorData&) const = default;
};

}  // namespace sitelens::storage
