// The page-vector store: one embedding vector per page and crawl session, with the page's two- and
// three-word counts, written to the crawl database's page_vectors table and held in a cache that
// answers cosine-similarity searches. Each store reads the table once, when it is opened.
#pragma once

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/semantic/ngram_frequencies.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/storage/page_vector_data.h"
#include "sitelens/types/error.h"

namespace sitelens::semantic {

struct SearchResult {
    std::string url;
    std::string title;
    std::size_t word_count = 0;
    float score = 0.0f;

    bool operator==(const SearchResult&) const = default;
};

// Cosine similarity in 32-bit floats, summed in index order; 0 when the lengths differ, the query
// is empty or either vector is all zeros.
float cosine_score(const std::vector<float>& query, const std::vector<float>& row);

class VectorStorageService {
public:
    // Opens the crawl database at `db_path` and continues as from_db.
    static Result<std::shared_ptr<VectorStorageService>> open(const std::string& db_path);
    // Caches every page-vector row of every session, in table order.
    static Result<std::shared_ptr<VectorStorageService>> from_db(storage::CrawlDatabase db);

    // Writes the row, then replaces the cached rows of the same URL and session with it (at the end
    // of the cache). A failed write leaves the cache as it was.
    Result<void> insert_page(std::string_view url, std::string_view title, std::vector<float> vector,
                             const NgramFrequencies& ngrams, std::size_t word_count, std::string_view crawl_session_id);

    // A copy of the cache, in cache order.
    std::vector<storage::PageVectorData> get_all_pages() const;

    // The `limit` best-scoring cached rows, highest score first; equal scores (NaN counts as equal
    // to everything) keep cache order.
    std::vector<SearchResult> search_similar(const std::vector<float>& query, std::size_t limit) const;

    VectorStorageService(storage::CrawlDatabase db, std::vector<storage::PageVectorData> rows);

private:
    std::shared_ptr<const storage::CrawlDatabase> db_;
    mutable std::shared_mutex mutex_;
    std::vector<storage::PageVectorData> cache_;
};

}  // namespace sitelens::semantic
