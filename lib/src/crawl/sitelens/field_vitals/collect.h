// The field-data collection run at the end of a crawl: the site's origin and the best-ranked
// crawled pages are asked of the field-data service one after another; each record found is stored
// with its findings, and the page's lab warnings that real users contradict are lowered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/field_vitals/crux.h"
#include "sitelens/field_vitals/field_vitals.h"
#include "sitelens/runtime/locked.h"
#include "sitelens/storage/crawl_database.h"

namespace sitelens::field_vitals::collect {

inline constexpr std::size_t DEFAULT_LIMIT = 50;
// Spacing between two queries (after the previous reply), under the service's per-minute quota.
inline constexpr std::chrono::milliseconds QUERY_SPACING{450};
inline constexpr std::string_view QUOTA_PER_MINUTE = "150";
// The crawl_config text of the origin row.
inline constexpr std::string_view ROW_CONFIG = R"({"field_vitals":true})";

using DatabaseSlot = crawler::crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>>;
using SessionSlot = crawler::crawler_state::SharedLocked<std::optional<std::string>>;

struct RunInputs {
    std::string start_url;
    FormFactor form_factor = FormFactor::All;
    std::size_t limit = DEFAULT_LIMIT;
};

// Builds a client for the key and endpoint and runs with it. Both return how many records found
// could not be stored whole (a row or an output the database refused).
std::size_t run(const std::string& api_key, const std::string& endpoint, const RunInputs& inputs,
                const DatabaseSlot& database, const SessionSlot& session_id);
std::size_t run_with_client(const crux::CruxClient& client, const RunInputs& inputs, const DatabaseSlot& database,
                            const SessionSlot& session_id);

// Status 200 and an http or https URL.
bool is_queryable(const storage::PageData& page);
// Non-empty path segments; the largest value for text that is no URL.
std::size_t depth_of(std::string_view url);
// Shallowest first, then shortest, then byte order; at most `limit`.
std::vector<std::string> rank_candidates(std::vector<std::string> urls, std::size_t limit);

// Stores the record as the page's "field_vitals" output and merges the warnings: the stored list,
// demoted by the record, then the new ones. A stored list that does not read is left as it is.
// False when a write of the record failed (it is logged).
bool record_for_page(const storage::CrawlDatabase& database, std::int64_t page_id, const FieldVitals& record,
                     std::vector<page::output::WarningOutput> new_warnings);
// Inserts the origin row (origin + "/", status 0, `row_config`) and records on it; false as above.
bool record_for_origin(const storage::CrawlDatabase& database, const std::string& session_id, std::string_view origin,
                       const FieldVitals& record, std::vector<page::output::WarningOutput> new_warnings,
                       std::string_view row_config);

}  // namespace sitelens::field_vitals::collect
