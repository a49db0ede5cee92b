// Construction of page vector records.
#include "sitelens/storage/page_vector_data.h"

#include <chrono>

#include "sitelens/utils/time.h"

namespace sitelens::storage {

// Assembles a page vector record by moving in the strings, the vector and both n-gram counts, and
// stamps created_at with the current UTC time. The values are not checked here; a non-finite
// vector entry is refused only later, by CrawlDatabase::insert_page_vector.
PageVectorData PageVectorData::create(std::string url, std::string title, std::vector<float> vector,
                                      std::uint64_t word_count, NgramCounts ngrams_2, NgramCounts ngrams_3,
                                      std::string crawl_session_id) {
    PageVectorData record;
    record.url = std::move(url);
    record.title = std::move(title);
    record.vector = std::move(vector);
    record.word_count = word_count;
    record.ngrams_2 = std::move(ngrams_2);
    record.ngrams_3 = std::move(ngrams_3);
    record.crawl_session_id = std::move(crawl_session_id);
    record.created_at = time::rfc3339_utc(std::chrono::system_clock::now());
    return record;
}

}  // namespace sitelens::storage
