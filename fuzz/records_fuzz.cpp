// Fuzzes the small readers of outside text, one picked by the input's first byte, the rest being
// the text: IP address literals, the guard's URL check, password masking, the crawl utilities'
// record readers and domain helpers, stored findings and crawl settings read back as JSON,
// severities and audit profiles, and segment patterns (first line) matched against URLs (the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/segmentation/segmentation_manager.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/http/ip_address.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/storage/crawl_metadata.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/utf8.h"

namespace {

// Prints which rule broke before aborting, since the eight readers share one fuzz target and the
// abort alone would not tell them apart.
void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "records_fuzz: %s\n", what);
    std::abort();
}

void ip_address(std::string_view text) {
    const auto address = sitelens::http::IpAddress::parse(text);
    if (!address) return;
    // The parsed addresses are compared, not the texts, so an input may be spelled differently
    // from what to_string writes.
    const auto again = sitelens::http::IpAddress::parse(address->to_string());
    check(again && *again == *address, "an address does not re-parse from its text");
    (void)sitelens::net_guard::is_forbidden(*address);
}

void masking(std::string_view text) {
    const std::string masked = sitelens::redact::mask_url_passwords(text);
    // Tested only for valid input: bytes that were already broken may stay broken in the masked
    // text.
    if (sitelens::utf8::is_valid(text)) check(sitelens::utf8::is_valid(masked), "masking broke UTF-8");
}

void crawl_utils(std::string_view text) {
    namespace utils = sitelens::crawler::crawler_state::utils;
    (void)utils::extract_raw_content(text);
    (void)utils::extract_performance_metrics(text);
    if (const auto domain = utils::extract_domain(text)) {
        check(utils::is_same_site(*domain, *domain), "a domain is not its own site");
        (void)utils::domain_to_folder_name(*domain);
    }
    // Cuts one input into two independent names to compare; 7 bytes become 3 and 4. The cut
    // ignores character boundaries, so either half may hold a partial UTF-8 sequence.
    const std::size_t half = text.size() / 2;
    (void)utils::is_same_site(text.substr(0, half), text.substr(half));
}

void findings(std::string_view text) {
    using namespace sitelens::page::output;
    if (const auto one = warning_from_json_text(text)) {
        // Goes from text to record to text to record and compares the two records, because the
        // input's own spacing need not survive the rewrite.
        const auto again = warning_from_json_text(to_compact_text(*one));
        check(again && *again == *one, "a finding does not read back from its text");
    }
    (void)warnings_from_json_text(text);
}

void settings(std::string_view text) {
    // Only the crawl configuration varies; the other fields are fixed, so whatever goes wrong here
    // comes from that text.
    const auto metadata = sitelens::storage::CrawlMetadata::create("s", "https://example.com/", "1", std::string(text));
    (void)metadata.get_crawl_config();
    // Exports write it with the project's writer, which replaces invalid UTF-8.
    (void)sitelens::json::dump(sitelens::storage::to_ordered_json(metadata));
}

void names(std::string_view text) {
    if (const auto severity = sitelens::page::output::parse_severity(text)) {
        const auto again = sitelens::page::output::parse_severity(sitelens::page::output::severity_name(*severity));
        check(again && *again == *severity, "a severity does not read back from its name");
    }
    (void)sitelens::audit_profiles::parse_audit_profile(text);
}

void segments(std::string_view text) {
    namespace segmentation = sitelens::analyzers::segmentation;
    const std::size_t newline = text.find('\n');
    // Without a newline, substr takes the whole text, so the pattern is still checked and compiled
    // even though no URLs follow.
    const std::string pattern(text.substr(0, newline));
    (void)segmentation::unsupported_construct(pattern);
    const auto manager = segmentation::SegmentationManager::create({{"segment", pattern}, {"all", ".*"}});
    if (!manager || newline == std::string_view::npos) return;
    // The newline was found, so newline + 1 is at most the text's size and substr cannot throw; a
    // text ending in that newline leaves no URLs and the loop does not run.
    std::string_view urls = text.substr(newline + 1);
    // At most eight URLs are matched, which bounds the time a single input can take with a slow
    // pattern.
    for (int line = 0; line < 8 && !urls.empty(); ++line) {
        const std::size_t end = urls.find('\n');
        (void)manager->get_segment(urls.substr(0, end));
        // The last line has no newline and must empty the view: npos + 1 wraps to 0, which would
        // match the same line again. A blank line in between is passed on as an empty URL.
        urls = end == std::string_view::npos ? std::string_view() : urls.substr(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no byte to pick a reader with, and size - 1 below would wrap around.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder maps every byte to a reader: '0' is 48 and goes to case 0, 'a' is 97 and goes
    // to case 1, and a remainder of 7 falls to default. Changing the divisor or the case order
    // sends saved inputs to different readers.
    switch (data[0] % 8) {
        case 0: ip_address(text); break;
        case 1: (void)sitelens::net_guard::check_url_literal_str(text); break;
        case 2: masking(text); break;
        case 3: crawl_utils(text); break;
        case 4: findings(text); break;
        case 5: settings(text); break;
        case 6: names(text); break;
        default: segments(text); break;
    }
    return 0;
}
