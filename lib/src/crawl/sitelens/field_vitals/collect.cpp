// The field-data collection run.
#include "sitelens/field_vitals/collect.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "sitelens/crawler/page_rows.h"
#include "sitelens/field_vitals/demote.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/facade.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/redact.h"

namespace sitelens::field_vitals::collect {
namespace {

using crux::QueryOutcome;
using page::output::WarningOutput;

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::field_vitals::collect";

// Shared by the writes below so that a failed one is logged in the same form, with passwords in
// the URL masked.
void database_error(std::string_view url, const Error& error) {
    log::error_with_params("log.database_error",
                           {{"url", redact::mask_url_passwords(url)}, {"error", error.display()}});
}

// The stored form of a findings list: one JSON array. record_for_page uses it both for a first
// insert and for an update, so the two stay readable by the same parser.
std::string warnings_text(const std::vector<WarningOutput>& warnings) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& warning : warnings) list.push_back(page::output::to_json_value(warning));
    return json::dump(list);
}

// Both slots read together; none when either is empty.
struct Candidates {
    std::string session_id;
    std::vector<std::string> urls;
};

// The session id is copied out, so records found later are stored under the session the candidates
// came from, even if the slot changes during the run. When the pages cannot be read the URL list
// is just empty, and the run still asks for the origin.
std::optional<Candidates> select_candidates(const DatabaseSlot& database_slot, const SessionSlot& session_slot,
                                            std::size_t limit) {
    const auto database = database_slot.read();
    const auto session = session_slot.read();
    if (!*database || !*session) return std::nullopt;
    std::vector<std::string> urls;
    if (auto pages = (*database)->get_pages_by_session(**session)) {
        for (auto& page : *pages)
            if (is_queryable(page)) urls.push_back(std::move(page.url));
    }
    return Candidates{**session, rank_candidates(std::move(urls), limit)};
}

// False when a write of the record failed; a record with no page to go to is no failed write.
bool store_found(const DatabaseSlot& database_slot, const crux::Target& target, const FieldVitals& record,
                 const std::string& session_id) {
    // The slot is read anew for each record, since it may have been emptied while the queries were
    // running. Without a database nothing is written, and that does not count as a failure.
    const auto database = database_slot.read();
    if (!*database) return true;
    // An origin record belongs to no crawled page, so it gets a row of its own; a URL record is
    // attached to the row the crawl already stored.
    if (target.scope == Scope::Origin) {
        return record_for_origin(**database, session_id, target.text, record, audit_origin_record(record), ROW_CONFIG);
    }
    auto warnings = audit_url_record(record);
    const auto row = (*database)->get_page_by_url_and_session(target.text, session_id);
    if (!row || !*row || !(*row)->id) return true;
    return record_for_page(**database, *(*row)->id, record, std::move(warnings));
}

}  // namespace

bool is_queryable(const storage::PageData& page) {
    if (page.status_code != 200) return false;
    const auto parsed = url::parse(page.url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

std::size_t depth_of(std::string_view text) {
    const auto parsed = url::parse(text);
    // The largest value sorts text that is no URL behind every real page, so it is taken only when
    // the limit leaves room.
    if (!parsed) return std::numeric_limits<std::size_t>::max();
    const auto segments = parsed->path_segments();
    if (!segments) return 0;
    // Empty segments come from doubled or trailing slashes and do not count: "/" has depth 0 and
    // "/x//y/" has depth 2.
    return static_cast<std::size_t>(
        std::count_if(segments->begin(), segments->end(), [](std::string_view s) { return !s.empty(); }));
}

std::vector<std::string> rank_candidates(std::vector<std::string> urls, std::size_t limit) {
    std::vector<std::pair<std::size_t, std::string>> ranked;
    ranked.reserve(urls.size());
    // The depth is worked out once per URL, so the sort does not parse again at each comparison.
    // std::move is only a cast here; the string is moved inside emplace_back, after depth_of has
    // read it.
    for (auto& url : urls) ranked.emplace_back(depth_of(url), std::move(url));
    // On one host with limit 2, the paths "/a/c", "/b" and "/a" give "/a" and "/b": depth 1 comes
    // before depth 2, and equal lengths fall back to byte order. Duplicates are not removed, and
    // each takes up a place.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
        return a.second < b.second;
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(std::move(ranked[i].second));
    return out;
}

bool record_for_page(const storage::CrawlDatabase& database, std::int64_t page_id, const FieldVitals& record,
                     std::vector<WarningOutput> new_warnings) {
    // Remembers a failed write of the record itself while the warnings are still merged; the two
    // writes are independent, and either failing makes the result false.
    bool whole = true;
    const auto output = storage::AnalyzerOutput::create(page_id, "field_vitals", to_json_value(record));
    if (auto stored = database.insert_analyzer_output(output); !stored) {
        database_error(record.key, stored.error());
        whole = false;
    }

    std::optional<storage::AnalyzerOutput> stored_warnings;
    if (auto outputs = database.get_analyzer_outputs(page_id)) {
        for (auto& existing : *outputs) {
            // The first output named "warnings" is taken as the page's list, and any further one
            // is left untouched.
            if (existing.analyzer_name != "warnings") continue;
            stored_warnings = std::move(existing);
            break;
        }
    }
    if (!stored_warnings) {
        // With no stored list and no new findings, no empty "warnings" output is created.
        if (new_warnings.empty()) return whole;
        const auto fresh = storage::AnalyzerOutput::from_text(page_id, "warnings", warnings_text(new_warnings));
        if (auto inserted = database.insert_analyzer_output(fresh); !inserted) {
            database_error(record.key, inserted.error());
            return false;
        }
        return whole;
    }
    auto warnings = page::output::warnings_from_json_text(stored_warnings->output_data);
    if (!warnings) {
        // Rewriting would lose the stored findings; they stay as they are.
        log::showf(log::Level::Warn, LOG_TARGET, "stored findings of {} could not be read and were left as they are: {}",
                  redact::mask_url_passwords(record.key), warnings.error().display());
        return whole;
    }
    // Demotion runs before the new findings are appended, so it touches only those stored earlier;
    // the new ones were derived from this same record and keep their level.
    for (auto& warning : *warnings) demote::apply(warning, record);
    warnings->insert(warnings->end(), std::make_move_iterator(new_warnings.begin()),
                     std::make_move_iterator(new_warnings.end()));
    if (!stored_warnings->id) return whole;
    // The merged list replaces the text of the existing output under its id, so the page does not
    // end up with a second "warnings" output.
    if (auto updated = database.update_analyzer_output_data(*stored_warnings->id, warnings_text(*warnings)); !updated) {
        database_error(record.key, updated.error());
        return false;
    }
    return whole;
}

bool record_for_origin(const storage::CrawlDatabase& database, const std::string& session_id, std::string_view origin,
                       const FieldVitals& record, std::vector<WarningOutput> new_warnings, std::string_view row_config) {
    // All trailing slashes are stripped and one is added, so the row's URL has the same form
    // whether the origin came with none, one or several.
    std::string row_url(origin);
    while (!row_url.empty() && row_url.back() == '/') row_url.pop_back();
    row_url += '/';
    const auto row = crawler::page_rows::build_row(std::string(row_config), {.url = row_url});
    // The row has to be inserted first, because outputs are stored under its page id. If that
    // fails there is nothing to attach the record to, and the function gives up.
    const auto page_id = database.insert_page(row, session_id);
    if (!page_id) {
        database_error(row_url, page_id.error());
        return false;
    }
    return record_for_page(database, *page_id, record, std::move(new_warnings));
}

std::size_t run(const std::string& api_key, const std::string& endpoint, const RunInputs& inputs,
                const DatabaseSlot& database, const SessionSlot& session_id) {
    const crux::CruxClient client(api_key, endpoint);
    return run_with_client(client, inputs, database, session_id);
}

// A start URL without an origin, or an empty database or session slot, ends the run with 0 before
// any query is sent. Otherwise targets are asked strictly one at a time, and each record is stored
// before the next query.
std::size_t run_with_client(const crux::CruxClient& client, const RunInputs& inputs, const DatabaseSlot& database,
                            const SessionSlot& session_id) {
    const auto origin = crux::origin_of(inputs.start_url);
    if (!origin) return 0;
    const auto candidates = select_candidates(database, session_id, inputs.limit);
    if (!candidates) return 0;
    log::info_with_params("log.field_vitals_start", {{"count", std::to_string(candidates->urls.size())}});

    std::vector<crux::Target> targets;
    // The origin goes first, so it is asked even if the quota runs out early. It comes on top of
    // the limit: the default of 50 allows 51 queries, while the count logged above covers the
    // pages only.
    targets.push_back(crux::Target::origin(*origin));
    for (const auto& url : candidates->urls) targets.push_back(crux::Target::url(url));

    std::size_t found = 0;
    std::size_t missing = 0;
    std::size_t not_stored = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // No wait before the first query. At 450 ms apart at most about 133 queries start per
        // minute, below the quota of 150.
        if (i > 0) std::this_thread::sleep_for(QUERY_SPACING);
        const auto& target = targets[i];
        const auto outcome = client.query(target, inputs.form_factor);
        if (outcome.kind == QueryOutcome::Kind::Found) {
            ++found;
            if (!store_found(database, target, *outcome.record, candidates->session_id)) ++not_stored;
        } else if (outcome.kind == QueryOutcome::Kind::NotFound) {
            ++missing;
        } else if (outcome.kind == QueryOutcome::Kind::RateLimited) {
            // Further queries would meet the same limit, so the remaining targets are dropped;
            // records stored so far stay. The "done" figure counts records found, not queries
            // sent.
            log::warn_with_params("log.field_vitals_rate_limited",
                                  {{"limit", std::string(QUOTA_PER_MINUTE)}, {"done", std::to_string(found)}});
            break;
        } else if (outcome.kind == QueryOutcome::Kind::Unauthorized) {
            // The key is the same for every target, so a refusal ends the run as well.
            log::warn_with_params("log.field_vitals_unauthorized", {{"error", outcome.message}});
            break;
        } else {
            // Any other failure concerns this target alone and the loop goes on. It is counted
            // neither as found nor as missing, so the closing figures can add up to less than the
            // number of targets.
            log::warn_with_params("log.field_vitals_failed",
                                  {{"url", redact::mask_url_passwords(target.text)}, {"error", outcome.message}});
        }
    }
    // Also reached after an early stop, so the summary follows the warning and covers the part
    // that was done.
    log::info_with_params("log.field_vitals_complete",
                          {{"found", std::to_string(found)}, {"missing", std::to_string(missing)}});
    return not_stored;
}

}  // namespace sitelens::field_vitals::collect
