// The session's life in the crawl database: its id, its settings text, its row at the start of the
// crawl (with the segment rules) and its end time and page count at the end.
#include "sitelens/crawler/crawler_state/storage.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillmark_version.h"
#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/log.h"
#include "sitelens/utils/time.h"

namespace sitelens::crawler::crawler_state {

namespace storage {

// Joins the seconds in lower-case hex, without padding, to the first six characters of the UUID
// text: 1700000000 and "3fa2c1d0" give "6553f100-3fa2c1". A shorter UUID text is used whole.
std::string format_session_id(std::uint64_t unix_seconds, std::string_view uuid_simple) {
    return fmt::format("{:x}-{}", unix_seconds, uuid_simple.substr(0, 6));
}

std::string new_session_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // uuid_unparse_lower writes 36 characters and a terminating zero, so 37 is the least this
    // buffer can hold.
    char text[37];
    uuid_unparse_lower(uuid, text);
    // The first eight characters carry no hyphen, so they are the simple form's first eight too.
    const std::string_view simple(text, 8);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives negative seconds; they become 0 here, since the cast to
    // unsigned would turn them into a huge number.
    return format_session_id(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)), simple);
}

}  // namespace storage

std::string CrawlerState::session_settings_text() const { return plan->session_settings_text; }

// Works on a local database handle until the session row and each segment row are written. An
// early return drops that handle, so other holders of the state never see a half-prepared session.
Result<void> CrawlerState::initialize_database(const std::string& start_url, const std::string& db_path) const {
    auto database = sitelens::storage::CrawlDatabase::create(db_path);
    if (!database) return tl::unexpected(database.error());
    const std::string id = storage::new_session_id();
    const auto metadata = sitelens::storage::CrawlMetadata::create(id, start_url, QM_VERSION, session_settings_text());
    if (auto inserted = database->insert_crawl_metadata(metadata); !inserted) return tl::unexpected(inserted.error());
    // Segment rows carry the session id, so they follow the session row.
    for (const auto& segment : config->segments) {
        if (auto inserted = database->insert_segment(segment.name, segment.rule, id); !inserted) {
            return tl::unexpected(inserted.error());
        }
    }
    *db->write() = std::move(*database);
    *session_id->write() = id;
    log::info_with_params("log.database_initialized", {{"session", id}, {"path", db_path}});
    return {};
}

Result<void> CrawlerState::finalize_database(bool count_stored) const {
    // Both read locks are held until the function returns, so neither slot can be replaced between
    // the check and the update.
    const auto database = db->read();
    const auto session = session_id->read();
    if (!*database || !*session) {
        log::info("log.database_not_used");
        return {};
    }
    std::size_t count = pages->read()->size();
    if (count_stored) {
        // When the stored count cannot be had, the count of `pages` stands. With 3 finished pages
        // and 5 stored ones the total is 5; a negative count becomes 0.
        if (const auto stored = (*database)->count_analysed_pages(**session)) {
            count = static_cast<std::size_t>(std::max<std::int64_t>(*stored, 0));
        }
    }
    // The total is a 32-bit signed value, so larger counts are capped at 2147483647 instead of
    // wrapping to a negative number.
    const auto total = static_cast<std::int32_t>(std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
    const std::string end_time = time::rfc3339_utc(std::chrono::system_clock::now());
    if (auto updated = (*database)->update_crawl_metadata(**session, end_time, total); !updated) {
        return tl::unexpected(updated.error());
    }
    log::info_with_params("log.database_finalized", {{"session", **session}, {"pages", std::to_string(total)}});
    return {};
}

}  // namespace sitelens::crawler::crawler_state
