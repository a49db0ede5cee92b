// Fetching and judging the site files, and storing their findings as synthetic rows.
#include "sitelens/ai_readiness/site_audit.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "sitelens/ai_readiness/llms_txt.h"
#include "sitelens/ai_readiness/robots_audit.h"
#include "sitelens/crawler/page_rows.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::ai_readiness {

// Turns a start URL into stored findings about two site files. fetch_site_files reduces the URL to
// its root and reads each file into an optional text, audit judges those texts, and
// record_warnings splits the findings by file again and writes them. The steps share no state and
// don't call one another, so the caller passes the results along in that order.
std::vector<page::output::WarningOutput> audit(const SiteFiles& files) {
    // An absent robots.txt is judged as empty text, while llms_txt::audit gets the optional itself
    // and can tell absent from empty.
    auto findings = robots_audit::audit(files.robots_txt.value_or(""));
    auto llms = llms_txt::audit(files.llms_txt);
    findings.insert(findings.end(), std::make_move_iterator(llms.begin()), std::make_move_iterator(llms.end()));
    return findings;
}

}  // namespace sitelens::ai_readiness

namespace sitelens::ai_readiness::site_audit {
namespace {

// Enough to see the whole of a character that straddles the cap.
constexpr std::size_t READ_CAP = BODY_CAP + 4;

// Falls back to the bare path when the root doesn't parse or join, so the row still gets a URL.
std::string file_url(std::string_view root, std::string_view path) {
    const auto base = url::parse(root);
    if (!base) return std::string(path);
    const auto joined = base->join(path);
    return joined ? joined->href() : std::string(path);
}

}  // namespace

std::optional<std::string> site_root(std::string_view start_url) {
    auto parsed = url::parse(start_url);
    if (!parsed) return std::nullopt;
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
    if (!parsed->set_path("/")) return std::nullopt;
    parsed->set_query(std::nullopt);
    parsed->set_fragment(std::nullopt);
    return parsed->href();
}

std::optional<std::string> fetch_optional(const http::Client& client, std::string_view base, std::string_view path) {
    const auto base_url = url::parse(base);
    if (!base_url) return std::nullopt;
    const auto target = base_url->join(path);
    if (!target) return std::nullopt;

    auto request = http::Request::get(target->href());
    request.body_cap = READ_CAP;
    auto response = client.send(request);
    if (!response || !response->is_success()) return std::nullopt;
    std::string text = utf8::is_valid(response->body) ? std::move(response->body) : utf8::decode_lossy(response->body);
    // Checked after decoding because replacement can lengthen the text: U+FFFD takes three bytes,
    // so a body of 524,288 bytes with one invalid byte grows to 524,290 and must be cut.
    if (text.size() > BODY_CAP) text.resize(utf8::truncate(text, BODY_CAP).size());
    return text;
}

// A file that could not be fetched leaves only its own member empty; the outer optional is none
// only for an unusable start URL.
std::optional<SiteFiles> fetch_site_files(const http::Client& client, std::string_view start_url) {
    const auto root = site_root(start_url);
    if (!root) return std::nullopt;
    SiteFiles files;
    files.robots_txt = fetch_optional(client, *root, ROBOTS_PATH);
    files.llms_txt = fetch_optional(client, *root, LLMS_PATH);
    return files;
}

// The returned views point at the path constants, so they outlive the call. An empty result
// doesn't prove anything was stored: a missing database or session gives it too.
std::vector<std::string_view> record_warnings(std::vector<page::output::WarningOutput> findings, std::string_view root,
                                              const DatabaseSlot& database_slot, const SessionSlot& session_slot,
                                              std::string_view row_config) {
    std::vector<std::string_view> not_stored;
    if (findings.empty()) return not_stored;
    // Both guards are held until the function returns, so database and session stay the same for
    // both groups.
    const auto database = database_slot.read();
    const auto session = session_slot.read();
    if (!*database || !*session) return not_stored;

    std::vector<page::output::WarningOutput> robots_group;
    std::vector<page::output::WarningOutput> llms_group;
    for (auto& finding : findings) {
        // rfind with position 0 tests for a prefix. A finding without a key counts as a robots
        // finding.
        const bool llms = finding.key && finding.key->rfind("ai_readiness.llms_txt", 0) == 0;
        (llms ? llms_group : robots_group).push_back(std::move(finding));
    }
    const std::pair<std::string_view, const std::vector<page::output::WarningOutput>*> groups[] = {
        {ROBOTS_PATH, &robots_group}, {LLMS_PATH, &llms_group}};
    for (const auto& [path, group] : groups) {
        if (group->empty()) continue;
        const std::string row_url = file_url(root, path);
        const auto row = crawler::page_rows::build_row(std::string(row_config), {.url = row_url});
        // The row goes first because the output needs its page id.
        const auto page_id = (*database)->insert_page(row, *session);
        if (!page_id) {
            log::error_with_params("log.database_error",
                                   {{"url", redact::mask_url_passwords(row_url)}, {"error", page_id.error().display()}});
            not_stored.push_back(path);
            continue;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& finding : *group) list.push_back(page::output::to_json_value(finding));
        const auto output = storage::AnalyzerOutput::create(*page_id, "warnings", list);
        if (auto stored = (*database)->insert_analyzer_output(output); !stored) {
            log::error_with_params("log.database_error",
                                   {{"url", redact::mask_url_passwords(row_url)}, {"error", stored.error().display()}});
            // The path is reported even though its page row was already inserted.
            not_stored.push_back(path);
        }
    }
    return not_stored;
}

}  // namespace sitelens::ai_readiness::site_audit
