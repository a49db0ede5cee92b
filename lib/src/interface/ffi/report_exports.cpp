// C exports over stored crawl sessions: reports of a session in one of the output types chosen
// by numeric code, the path a report would be written to, and listing and deleting sessions.
// Each export opens its own store handle and drops it before returning.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ffi/boundary.h"
#include "quillmark.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/log.h"
#include "sitelens/output/dispatch.h"
#include "sitelens/output/output_path.h"
#include "sitelens/output/report_writer.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/types/output_type.h"

using ffi::guarded;
using ffi::text_arg;
using sitelens::output::OutputOptions;
using sitelens::types::OutputType;

namespace {

// Target of the log records written below, for failed exports and for sessions whose pages cannot
// be counted.
constexpr std::string_view HELPERS_TARGET = "quillmark_lib::ffi::helpers";

// The full map knows every type (JsonlSummary is 10); the short one, used by the exports that
// predate JsonlSummary, stops at 9. Codes are read as unsigned, so a negative one is out of range.
enum class Codes { Full, Short };

// Gives nothing for a code the chosen map does not know. A host passing -1 arrives here as
// 4294967295, which neither map holds, and code 10 is found by the full map only.
std::optional<OutputType> type_for_code(std::uint32_t code, Codes codes) {
    return codes == Codes::Full ? sitelens::types::output_type_from_full_code(code)
                                : sitelens::types::output_type_from_short_code(code);
}

// Fields not set here, such as guard_csv_formulas, keep the defaults of OutputOptions.
OutputOptions options_from(int include_ngrams, int min_severity, int include_summary) {
    OutputOptions options;
    options.include_ngrams = include_ngrams != 0;
    options.include_summary = include_summary != 0;
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails the
    // test just as 4 does. Such a value is not an error; the default minimum severity stays. Only
    // 0 to 3 are cast to Severity, so no other number reaches the enum.
    const auto severity = static_cast<unsigned>(min_severity);
    if (severity <= 3) options.min_severity = static_cast<sitelens::page::output::Severity>(severity);
    return options;
}

// What a failed report leaves for the host, beyond the false result.
enum class Failure { Silent, LogAndCallback };

// The common path of the exports that write one named session to a file. It checks the texts, then
// the code, and only then generates the report, so a bad argument returns false before the store
// is used. An exception also becomes false.
bool report_of_session(const char* db_path, const char* session_id, std::uint32_t code, const char* output_path,
                       Codes codes, const OutputOptions& options, Failure failure) {
    return guarded(false, [&] {
        const auto db = text_arg(db_path);
        const auto session = text_arg(session_id);
        const auto path = text_arg(output_path);
        if (!db || !session || !path) return false;
        const auto type = type_for_code(code, codes);
        if (!type) return false;
        const auto written = sitelens::output::generate_output_from_db(*db, *session, *type, *path, options);
        if (written) return true;
        // Only a failure of the report itself is announced. Bad arguments and unknown codes have
        // already returned false above, without a log record or callback, whatever the mode.
        if (failure == Failure::LogAndCallback) {
            const std::string text = "Export error: " + written.error().display();
            sitelens::log::record(sitelens::log::Level::Error, HELPERS_TARGET, text);
            sitelens::log::invoke_callback(text);
        }
        return false;
    });
}

// Like report_of_session, but the session is picked by the generator, so there is no id to check.
// It always reads the full code map, and a failure leaves nothing but the false result.
bool report_of_latest(const char* db_path, std::uint32_t code, const char* output_path, const OutputOptions& options) {
    return guarded(false, [&] {
        const auto db = text_arg(db_path);
        const auto path = text_arg(output_path);
        if (!db || !path) return false;
        const auto type = type_for_code(code, Codes::Full);
        if (!type) return false;
        return sitelens::output::generate_output_from_latest_crawl(*db, *type, *path, options).has_value();
    });
}

}  // namespace

extern "C" {

// Uses default options and the full map; the host learns of a failure only from the false result.
bool generate_output(const char* db_path, const char* session_id, uint32_t output_type, const char* output_path) {
    return report_of_session(db_path, session_id, output_type, output_path, Codes::Full, {}, Failure::Silent);
}

// The two include arguments are on for any nonzero value, and a min_severity outside 0 to 3 falls
// back to the default.
bool generate_output_with_options(const char* db_path, const char* session_id, uint32_t output_type,
                                  const char* output_path, int include_ngrams, int min_severity,
                                  int include_summary) {
    return report_of_session(db_path, session_id, output_type, output_path, Codes::Full,
                             options_from(include_ngrams, min_severity, include_summary), Failure::Silent);
}

// Changes the CSV guard alone; the n-gram, severity and summary options stay at their defaults.
bool generate_output_with_csv_guard(const char* db_path, const char* session_id, uint32_t output_type,
                                    const char* output_path, int guard_csv_formulas) {
    OutputOptions options;
    options.guard_csv_formulas = guard_csv_formulas != 0;
    return report_of_session(db_path, session_id, output_type, output_path, Codes::Full, options, Failure::Silent);
}

// Takes a signed code. A negative one turns into a large unsigned number and is refused as
// unknown, so -1 returns false.
bool generate_output_from_latest(const char* db_path, int32_t output_type, const char* output_path) {
    return report_of_latest(db_path, static_cast<uint32_t>(output_type), output_path, {});
}

bool generate_output_from_latest_with_options(const char* db_path, uint32_t output_type, const char* output_path,
                                              int include_ngrams, int min_severity, int include_summary) {
    return report_of_latest(db_path, output_type, output_path,
                            options_from(include_ngrams, min_severity, include_summary));
}

// Reads the short map, so code 10 returns false here although generate_output accepts it. It is
// also the one export that asks for a failed report to be logged and sent to the callback.
bool export_crawl_by_id_ffi(const char* db_path, const char* session_id, int32_t output_type,
                            const char* output_path) {
    return report_of_session(db_path, session_id, static_cast<uint32_t>(output_type), output_path, Codes::Short, {},
                             Failure::LogAndCallback);
}

// Writes the report to a descriptor supplied by the host instead of a path. It uses the short code
// map and default options.
bool generate_output_to_fd(const char* db_path, const char* session_id, uint32_t output_type, int fd) {
    return guarded(false, [&] {
        const auto db = text_arg(db_path);
        const auto session = text_arg(session_id);
        if (!db || !session) return false;
        const auto type = type_for_code(output_type, Codes::Short);
        // A negative descriptor is refused before a writer is made for it.
        if (!type || fd < 0) return false;
        auto writer = sitelens::output::ReportWriter::borrow(fd);
        const auto written = sitelens::output::generate_output_to_writer(*db, *session, *type, writer, {});
        if (written) return true;
        // A failure here goes to standard error, not to the log or the callback as in
        // export_crawl_by_id_ffi.
        std::fprintf(stderr, "Error generating output to FD: %s\n", written.error().display().c_str());
        return false;
    });
}

// This and the export_to_ functions below each fix one code of the full map, 0 to 10, and report
// on the latest crawl with default options. Their numbers must stay in step with that map.
bool export_to_json(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 0, output_path);
}
bool export_to_jsonl(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 1, output_path);
}
bool export_to_xml(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 2, output_path);
}
bool export_to_csv(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 3, output_path);
}
bool export_to_csv_flat(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 4, output_path);
}
bool export_to_html_folder(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 5, output_path);
}
bool export_to_json_files(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 6, output_path);
}
bool export_to_sitemap(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 7, output_path);
}
bool export_to_topic_cluster(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 8, output_path);
}
bool export_to_broken_links(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 9, output_path);
}
// Code 10 exists in the full map only; it works here because report_of_latest always uses that
// one.
bool export_to_jsonl_summary(const char* db_path, const char* output_path) {
    return generate_output_from_latest(db_path, 10, output_path);
}

// Works out the path without generating a report. It reads the same short map as
// export_crawl_by_id_ffi, so both accept the same codes. Any failure gives null, and the caller
// releases the string with free_string.
char* resolve_export_path_ffi(const char* db_path, const char* session_id, int32_t output_type,
                              const char* output_path) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const auto db = text_arg(db_path);
        const auto session = text_arg(session_id);
        const auto path = text_arg(output_path);
        if (!db || !session || !path) return nullptr;
        const auto type = type_for_code(static_cast<uint32_t>(output_type), Codes::Short);
        if (!type) return nullptr;
        const auto database = sitelens::storage::CrawlDatabase::create(*db);
        if (!database) return nullptr;
        const auto resolved = sitelens::output::resolve_db_output_path(*database, *session, *type, *path);
        if (!resolved) return nullptr;
        return ffi::to_c_string(*resolved);
    });
}

// Null means the path was bad or the store could not be opened or read. A store without sessions
// gives an empty JSON array instead, so the host can tell the two apart.
char* list_all_crawls_ffi(const char* db_path) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const auto db = text_arg(db_path);
        if (!db) return nullptr;
        const auto database = sitelens::storage::CrawlDatabase::create(*db);
        if (!database) return nullptr;
        auto sessions = database->get_all_crawl_sessions();
        if (!sessions) return nullptr;
        // An ordered_json object keeps its keys in insertion order, where the plain json type
        // would sort them.
        auto list = nlohmann::ordered_json::array();
        // The reference is not const because the total may be replaced below. That changes only
        // the copy in memory; this function does not write the new total back.
        for (auto& session : *sessions) {
            // Only the end of a crawl writes its total, so one whose process was killed (or that
            // still runs) is listed with what it has stored so far. One whose pages cannot be
            // counted keeps the total its row holds: it must not hide the other sessions.
            if (!session.end_time) {
                const auto stored = database->count_analysed_pages(session.crawl_session_id);
                if (stored) {
                    // The count is 64 bits wide and the field 32, so it is capped before the cast:
                    // 3000000000 stored pages are listed as 2147483647 instead of wrapping to a
                    // negative number.
                    session.total_pages = static_cast<std::int32_t>(
                        std::min<std::int64_t>(*stored, std::numeric_limits<std::int32_t>::max()));
                } else {
                    sitelens::log::showf(sitelens::log::Level::Warn, HELPERS_TARGET,
                                         "Could not count the stored pages of crawl session {}: {}",
                                         session.crawl_session_id, stored.error().display());
                }
            }
            list.push_back(sitelens::storage::to_ordered_json(session));
        }
        return ffi::to_c_string(sitelens::json::dump(list));
    });
}

// True means the store call returned no error. Bad arguments, a store that does not open and
// exceptions all give false.
bool delete_crawl_session_ffi(const char* db_path, const char* session_id) {
    return guarded(false, [&] {
        const auto db = text_arg(db_path);
        const auto session = text_arg(session_id);
        if (!db || !session) return false;
        const auto database = sitelens::storage::CrawlDatabase::create(*db);
        if (!database) return false;
        return database->delete_crawl_session(*session).has_value();
    });
}

}  // extern "C"
