// The page-vector store (see the header). Database writes happen before and outside the cache
// lock, so no page task waits on the cache while another waits on the database.
#include "sitelens/semantic/vector_storage.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "sitelens/utils/redact.h"

namespace sitelens::semantic {
namespace {

// Holds the page vectors in memory and answers reads and searches from that copy, while an insert
// goes to the database first and to the copy second. Readers share mutex_; an insert takes it
// exclusively for the cache change alone. A search is a linear scan that scores the cached rows
// against the query, sorts row indices by score and copies out the best few.
storage::PageVectorData::NgramCounts sorted(const NgramCounts& counts) { return {counts.begin(), counts.end()}; }

}  // namespace

// The lengths are compared first because the loop indexes both vectors by the query's size. For
// {3, 4} against {4, 3}: dot is 24, qq and pp are 25, so the score is 24 / (5 * 5) = 0.96.
float cosine_score(const std::vector<float>& query, const std::vector<float>& row) {
    if (query.size() != row.size() || query.empty()) return 0.0f;
    float dot = 0.0f, qq = 0.0f, pp = 0.0f;
    for (std::size_t i = 0; i < query.size(); ++i) {
        dot += query[i] * row[i];
        qq += query[i] * query[i];
        pp += row[i] * row[i];
    }
    // Without this an all-zero vector would divide 0 by 0 and score NaN.
    if (qq == 0.0f || pp == 0.0f) return 0.0f;
    return dot / (std::sqrt(qq) * std::sqrt(pp));
}

VectorStorageService::VectorStorageService(storage::CrawlDatabase db, std::vector<storage::PageVectorData> rows)
    : db_(std::make_shared<const storage::CrawlDatabase>(std::move(db))), cache_(std::move(rows)) {}

Result<std::shared_ptr<VectorStorageService>> VectorStorageService::open(const std::string& db_path) {
    auto db = storage::CrawlDatabase::create(db_path);
    if (!db) return tl::unexpected(db.error());
    return from_db(std::move(*db));
}

Result<std::shared_ptr<VectorStorageService>> VectorStorageService::from_db(storage::CrawlDatabase db) {
    // The rows must be read before db is moved into the service below.
    auto rows = db.get_all_page_vectors();
    if (!rows) return tl::unexpected(rows.error());
    return std::make_shared<VectorStorageService>(std::move(db), std::move(*rows));
}

Result<void> VectorStorageService::insert_page(std::string_view url, std::string_view title, std::vector<float> vector,
                                               const NgramFrequencies& ngrams, std::size_t word_count,
                                               std::string_view crawl_session_id) {
    auto row = storage::PageVectorData::create(std::string(url), std::string(title), std::move(vector), word_count,
                                               sorted(ngrams.ngrams_2), sorted(ngrams.ngrams_3),
                                               std::string(crawl_session_id));
    if (auto inserted = db_->insert_page_vector(row); !inserted) return tl::unexpected(inserted.error());
    // The cache holds what the table holds: the URL as stored, password masked.
    row.url = redact::mask_url_passwords(row.url);
    std::unique_lock lock(mutex_);
    // Needs the masked URL set just above: cached URLs are in stored form, so an unmasked one
    // would match nothing and leave a second row for the page.
    std::erase_if(cache_, [&row](const storage::PageVectorData& cached) {
        return cached.url == row.url && cached.crawl_session_id == row.crawl_session_id;
    });
    cache_.push_back(std::move(row));
    return {};
}

std::vector<storage::PageVectorData> VectorStorageService::get_all_pages() const {
    std::shared_lock lock(mutex_);
    return cache_;
}

std::vector<SearchResult> VectorStorageService::search_similar(const std::vector<float>& query, std::size_t limit) const {
    std::shared_lock lock(mutex_);
    // Sorting indices spares moving whole rows; they stay valid because the lock is held until the
    // results are built.
    std::vector<std::pair<std::size_t, float>> scored;
    scored.reserve(cache_.size());
    for (std::size_t i = 0; i < cache_.size(); ++i) scored.emplace_back(i, cosine_score(query, cache_[i].vector));
    // Only a strictly greater score goes first, so a NaN ties with everything.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // Without the min, a limit above the row count would pad the list with index 0 entries and
    // repeat the first row.
    scored.resize(std::min(limit, scored.size()));
    std::vector<SearchResult> results;
    results.reserve(scored.size());
    for (const auto& [index, score] : scored) {
        const auto& row = cache_[index];
        results.push_back(SearchResult{row.url, row.title, static_cast<std::size_t>(row.word_count), score});
    }
    return results;
}

}  // namespace sitelens::semantic
