// Report export cost: sessions of 1,000 and 5,000 realistic pages (a 20 kB page body, a full
// stored page analysis with n-gram tables, links and findings, the findings list, and a 384-value
// page vector) are written to a temp crawl database, then exported as every report type: JSON,
// JSON Lines, JSON Lines led by the site summary, XML, the three CSV reports, one JSON file per
// page, the HTML report folder (one page report per page and the summary page), the site graph page,
// the topic-cluster page, and the three visualisation data files. Each
// export runs in a fresh process, which prints its wall time and its peak resident memory (VmHWM)
// beside its resident memory just before the export: a streamed report's peak stays flat as the
// session grows. The site summary has to list every affected URL per finding key, the graph pages
// and visualisation files hold their whole graph, the broken-links CSV its URL-to-status map and
// the per-page files their taken names, so those grow with the session by design; the
// topic-cluster page's work grows with the square of the number of page vectors.
//
// Usage: export_bench [pages ...]   (default: 1000 5000)
// QM_EXPORT_BENCH_KINDS=xml,csv,... limits the run to the named reports (names as printed).
// A plain main rather than Google Benchmark: peak memory is per process, so each figure needs a
// process of its own.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/dispatch.h"
#include "sitelens/output/generators/visualizations/visualizations.h"
#include "sitelens/output/page_list.h"
#include "sitelens/storage/crawl_database.h"

// The program plays two parts. As parent, main fills one crawl store per page count, then for each
// report kind starts its own executable again through run_child with --export-once. That child
// lands in export_once, opens the filled store, writes one report and prints three numbers, which
// main parses and turns into a table row. The two sides share just the store path, kind name and
// output path passed as arguments, so the kind names in main and export_once must agree, as must
// the printed and scanned formats. Stores and reports live in one temporary folder, deleted after
// the last size.
extern char** environ;

namespace {

using nlohmann::ordered_json;
using sitelens::output::OutputOptions;
using sitelens::storage::AnalyzerOutput;
using sitelens::storage::CrawlDatabase;
using sitelens::storage::CrawlMetadata;
using sitelens::storage::PageData;
using sitelens::types::OutputType;

// fill writes the metadata, pages and vectors under this id and the child exports by it. Both run
// from the same executable, so they agree without the id being passed along.
constexpr const char* SESSION = "690b9b80-4d98cf";

// Scans the status file line by line and returns the number after the field name, or -1 if the
// field is not found. The colon is part of the prefix, so a field whose name merely starts the
// same way does not match. strtol skips the blanks after the colon and stops at the unit: "VmRSS:
// 20480 kB" gives 20480.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Picks a word by index, wrapping after 15: word(0) and word(15) are both "garden". The cast to
// unsigned comes before the remainder, so a negative index cannot reach outside the array. The 15
// has to follow the array's length.
std::string word(int i) {
    static const char* WORDS[] = {"garden", "shoes", "winter", "coffee", "travel", "repair", "guide", "price",
                                  "review", "outdoor", "kitchen", "design", "studio", "delivery", "organic"};
    return WORDS[static_cast<unsigned>(i) % 15];
}

// Builds a page from its number alone, with no random source, so a store of a given size has the
// same bodies on each run.
std::string page_html(int page) {
    std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Product " +
                       std::to_string(page) + " - Bench Shop</title><meta name=\"description\" content=\"" +
                       word(page) + " " + word(page + 3) + " for every season\">"
                       "<link rel=\"stylesheet\" href=\"/assets/site.css\"><script src=\"/assets/app.js\" defer>"
                       "</script></head><body><header><nav>";
    // Thirty links but fifteen words: link 0 and link 15 both read "garden shoes" while their
    // addresses differ.
    for (int i = 0; i < 30; ++i)
        html += "<a href=\"/category-" + std::to_string(i) + "/\">" + word(i) + " " + word(i + 1) + "</a>";
    html += "</nav></header><main><h1>" + word(page) + " product " + std::to_string(page) + "</h1>";
    // The size is tested before a paragraph is added, so the page ends a little above 20,000
    // bytes: by part of one paragraph plus the closing tags.
    while (html.size() < 20'000) {
        // The length so far seeds the words and the link, which varies the paragraphs without a
        // counter. At 5,000 bytes word(n) is "repair" (5000 % 15 = 5) and the link goes to
        // /product-15 (5000 % 997 = 15).
        const int n = static_cast<int>(html.size());
        html += "<p>The " + word(n) + " " + word(n / 7) + " is a " + word(n / 3) +
                " choice for anyone who wants " + word(n / 11) + " and " + word(n / 13) +
                " at a fair price. <a href=\"/product-" + std::to_string(n % 997) + "\">See the " + word(n / 5) +
                "</a>.</p>";
    }
    return html + "</main><footer>Bench Shop</footer></body></html>";
}

// The JSON library reads a list of two-element lists that each start with a string as an object,
// and ordered_json keeps the members in the order written here.
ordered_json finding(const std::string& key, const std::string& severity, int i) {
    return {{"message", "Finding " + std::to_string(i) + " about " + key + " on this page"},
            {"key", key},
            {"link", "https://help.quillmark.example/" + key},
            {"severity", severity}};
}

// Makes a phrase table with exactly the requested number of entries and counts from 1 to 9. For
// page 0, two words and i = 3, the phrase is "coffee price 3" (word(3), then word(22)) and its
// count is 1 + 39 % 9 = 4.
ordered_json ngrams(int page, int words, int entries) {
    ordered_json table = ordered_json::object();
    for (int i = 0; i < entries; ++i) {
        std::string phrase = word(i + page);
        for (int w = 1; w < words; ++w) {
            phrase += ' ';
            phrase += word(i * 7 + w);
        }
        // The entry number keeps phrases apart. The words repeat every 15 entries, so without it
        // later entries would overwrite earlier ones and a table of 150 single words would shrink
        // to 15.
        phrase += ' ';
        phrase += std::to_string(i);
        table[phrase] = 1 + (i * 13 + page) % 9;
    }
    return table;
}

// A stored page analysis of the size and shape a crawl writes: every key present, n-gram tables,
// link list, per-analyzer records and about fifteen findings.
ordered_json page_analysis(const std::string& url, int page) {
    // Key and severity pairs. The loop below indexes them up to 15, so its bound and this list
    // must change together.
    static const char* KEYS[][2] = {
        {"meta.title_too_long", "medium"},   {"meta.description_too_short", "medium"},
        {"content.long_paragraph", "low"},   {"link.generic_anchor", "medium"},
        {"perf.lazy_load_image", "low"},     {"web_vitals.large_dom_size", "medium"},
        {"security.missing_crossorigin", "high"}, {"js.missing_crossorigin", "low"},
        {"css.unused_selector", "low"},      {"mobile.touch_target_size", "low"},
        {"i18n.missing_lang", "low"},        {"acc.missing_alt", "medium"},
        {"url.too_long", "medium"},          {"structured_data.missing_property", "high"},
        {"security.cdn_missing_integrity", "critical"},
    };
    ordered_json warnings = ordered_json::array();
    // Leaves out about one key in four, shifted by page, so pages differ in their findings and a
    // key is absent from a quarter of them. Page 0 skips i = 0, 4, 8 and 12 and keeps 11 findings;
    // page 1 skips 3, 7 and 11 and keeps 12.
    for (int i = 0; i < 15; ++i)
        if ((page + i) % 4 != 0) warnings.push_back(finding(KEYS[i][0], KEYS[i][1], i));
    ordered_json internal = ordered_json::array();
    ordered_json links = ordered_json::array();
    // Sixty consecutive targets starting at page * 31, so neighbouring pages share 29 of them:
    // page 0 links to products 0 to 59, page 1 to 31 to 90. The numbers wrap at 5,000 whatever the
    // session size, so in a session of 1,000 pages many targets have no stored page.
    for (int i = 0; i < 60; ++i) {
        const std::string target = "https://bench.example/product-" + std::to_string((page * 31 + i) % 5000);
        internal.push_back(target);
        links.push_back({{"url", target}, {"anchor_text", word(i) + " " + word(i + 2)}, {"is_internal", true},
                         {"is_file", false}});
    }
    ordered_json metrics = ordered_json::object();
    for (const char* name : {"LCP", "CLS", "INP", "FCP", "TTFB"})
        metrics[name] = {{"value", 1234.5 + page % 100}, {"rating", "needs-improvement"}, {"unit", "ms"}};
    ordered_json a11y_violations = ordered_json::array();
    for (int i = 0; i < 8; ++i)
        a11y_violations.push_back({{"rule", "image-alt"},
                                   {"element", "<img src=\"/img/" + std::to_string(i) + ".jpg\">"},
                                   {"message", "Image without alternative text"},
                                   {"severity", "medium"}});
    // fill reads "internal_links" and "warnings" back out of this object by name. Values a page
    // does not have are written as null rather than left out, which keeps the set of keys the same
    // for each page.
    return ordered_json{
        {"url", url},
        {"base_domain", "https://bench.example/"},
        {"encoding", "utf-8"},
        {"title", "Product " + std::to_string(page) + " - Bench Shop"},
        {"description", word(page) + " " + word(page + 3) + " for every season"},
        {"author", nullptr},
        {"hostname", "bench.example"},
        {"sitename", "Bench Shop"},
        {"date", nullptr},
        {"og_title", "Product " + std::to_string(page)},
        {"og_description", nullptr},
        {"og_image", "https://bench.example/img/" + std::to_string(page) + ".jpg"},
        {"twitter_title", nullptr},
        {"twitter_description", nullptr},
        {"twitter_image", nullptr},
        {"warnings", warnings},
        {"internal_links", internal},
        {"external_links", ordered_json::array({"https://partner.example/", "https://social.example/bench"})},
        {"total_word_count", 2400 + page % 300},
        {"content_hash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {"headings", {{"h1", {word(page) + " product"}}, {"h2", {"Details", "Reviews", "Delivery"}}}},
        {"additional_info", nullptr},
        {"ttfb_millis", 80 + page % 50},
        {"total_load_time_millis", 420 + page % 200},
        {"stylesheets", {"https://bench.example/assets/site.css"}},
        {"scripts", {"https://bench.example/assets/app.js"}},
        {"images", {"https://bench.example/img/" + std::to_string(page) + ".jpg"}},
        {"web_vitals_metrics", metrics},
        {"web_vitals_score", 72.5},
        {"web_vitals_recommendations", {"Defer offscreen images", "Reduce unused CSS"}},
        {"css_analysis", {{"stylesheet_count", 1}, {"inline_style_count", 4}, {"unused_selectors", 37}}},
        {"structured_data_analysis", nullptr},
        {"javascript_analysis", {{"script_count", 1}, {"inline_script_count", 2}, {"third_party_domains", {}}}},
        {"anthropic_analysis", nullptr},
        {"deepseek_analysis", nullptr},
        {"openai_analysis", nullptr},
        {"gemini_analysis", nullptr},
        {"accessibility_analysis", {{"score", 81.0}, {"violations", a11y_violations}}},
        {"link_analysis", links},
        {"ssl_expiration_date", "2026-03-01"},
        {"ssl_issuer_name", "C=US, O=Bench CA, CN=Bench CA R3"},
        {"ngrams_1", ngrams(page, 1, 150)},
        {"ngrams_2", ngrams(page, 2, 100)},
        {"ngrams_3", ngrams(page, 3, 60)},
        {"redirected_to", nullptr},
    };
}

// Twenty topics: a page's vector is its topic's direction plus a little of its own.
std::vector<float> page_vector(int page) {
    // The topic sets 1.0 at each position whose index modulo 20 equals it, and the other positions
    // hold noise alone. Page 25 has topic 5, so positions 5, 25, up to 365 stand out. Pages 5, 25
    // and 45 therefore point nearly the same way and form a cluster.
    std::vector<float> vector(384);
    const int topic = page % 20;
    // Unsigned arithmetic wraps without undefined behaviour, both here and in the loop, so a page
    // number gives the same noise on each run.
    unsigned state = static_cast<unsigned>(page) * 2654435761u + 1;
    for (std::size_t i = 0; i < vector.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // Dropping 8 bits leaves a 24-bit number, which a float holds exactly, so the quotient
        // stays below 1. After the subtraction noise lies in [-0.5, 0.5), and scaled by 0.15 it
        // moves a component by at most 0.075, far less than the 1.0 that marks the topic.
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        vector[i] = (static_cast<int>(i % 20) == topic ? 1.0f : 0.0f) + 0.15f * noise;
    }
    return vector;
}

// Writes the session row first, then for each page the page itself, its vector and two analyzer
// rows. The first insert that fails ends the fill with false, and main then stops, since figures
// from a partly filled store would not match the page count printed beside them.
bool fill(const std::string& db_path, int pages) {
    auto db = CrawlDatabase::create(db_path);
    if (!db) return false;
    const std::string config = R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":null,"rate_limit_ms":50})";
    if (!db->insert_crawl_metadata(CrawlMetadata::create(SESSION, "https://bench.example/", "26.11.9", config)))
        return false;
    for (int i = 0; i < pages; ++i) {
        const std::string url = "https://bench.example/product-" + std::to_string(i);
        // Because this is const, the lookups by key below cannot add a missing member: the key has
        // to exist already, so renaming one in page_analysis means renaming it here too.
        const auto analysis = page_analysis(url, i);
        // One page in fifty answers 404, so the broken-links report has rows to write.
        auto page = PageData::create(url, page_html(i), {{"user-agent", "quillmark v26.11.9"}},
                                     {{"content-type", "text/html; charset=utf-8"}}, i % 50 == 7 ? 404 : 200, config,
                                     "26.11.9", std::nullopt, sitelens::json::dump(analysis["internal_links"]),
                                     std::nullopt);
        // The id returned here ties both analyzer rows to the page, so the page must be inserted
        // before them.
        const auto id = db->insert_page(page, std::string(SESSION));
        if (!id) return false;
        if (!db->insert_page_vector(sitelens::storage::PageVectorData::create(url, "Product " + std::to_string(i),
                                                                              page_vector(i), 2400, {}, {}, SESSION)))
            return false;
        AnalyzerOutput complete;
        complete.page_id = *id;
        complete.analyzer_name = "complete_analysis";
        complete.output_data = sitelens::json::dump(analysis, sitelens::json::Style::Pretty);
        complete.created_at = page.crawl_timestamp;
        // Starts as a copy to take over the page id and timestamp, then replaces the name and
        // data. The findings are thus stored twice: inside the indented full analysis and as a
        // compact list of their own.
        AnalyzerOutput findings = complete;
        findings.analyzer_name = "warnings";
        findings.output_data = sitelens::json::dump(analysis["warnings"]);
        if (!db->insert_analyzer_output(complete) || !db->insert_analyzer_output(findings)) return false;
    }
    return true;
}

// The three data files of a report folder, as the dispatcher makes them when a session's switches
// ask for them (crawls of this system never store those switches).
sitelens::Result<void> write_visualizations(const std::string& db_path, const std::string& out) {
    // Opens the store the parent has already filled; nothing is added to it here. An error from
    // any step is handed back to export_once, which reports it and exits with 1.
    auto db = CrawlDatabase::create(db_path);
    if (!db) return tl::unexpected(db.error());
    // Loaded once and shared by the three generators, so the measured time contains one load, not
    // three.
    auto pages = sitelens::output::PageList::load(*db, SESSION);
    if (!pages) return tl::unexpected(pages.error());
    namespace vis = sitelens::output::generators::visualizations;
    // The output path becomes a folder here, which is why output_size has a branch for
    // directories.
    std::filesystem::create_directories(out);
    // Deduction turns the string literals into const char*, so the pairs have one type although
    // the names differ in length. The generators must also share one signature for the list to
    // compile.
    for (const auto& [name, generate] : {std::pair{"force_directed.json", &vis::generate_force_directed_graph},
                                         std::pair{"tree_graph.json", &vis::generate_tree_graph},
                                         std::pair{"word_cloud.json", &vis::generate_word_cloud}}) {
        const auto text = generate(*pages);
        if (!text) return tl::unexpected(text.error());
        // The stream is a temporary: it is flushed and closed at the end of this statement, inside
        // the time being measured.
        std::ofstream(std::filesystem::path(out) / name) << *text;
    }
    return {};
}

// A report is either one file, whose size is returned directly, or a folder, whose regular files
// are added up at any depth. Directory entries themselves add nothing.
std::uintmax_t output_size(const std::filesystem::path& out) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(out, ignored)) return std::filesystem::file_size(out, ignored);
    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out, ignored))
        if (entry.is_regular_file(ignored)) size += entry.file_size(ignored);
    return size;
}

// Child side: one export, then "seconds rss_before_kb peak_kb" on standard output.
int export_once(const std::string& db_path, const std::string& kind, const std::string& out) {
    // "jsonl" and "jsonl+summary" map to the same type and differ only in the include_summary
    // option set below. "visualizations" is absent on purpose of the branch further down: it keeps
    // the default type, which that branch never reads. A new report kind needs an entry both here
    // and in main's list.
    const std::pair<const char*, OutputType> TYPES[] = {
        {"json", OutputType::Json},         {"jsonl", OutputType::Jsonl},      {"jsonl+summary", OutputType::Jsonl},
        {"xml", OutputType::Xml},           {"csv", OutputType::Csv},          {"csv_flat", OutputType::CsvFlat},
        {"broken_links", OutputType::BrokenLinks}, {"json_files", OutputType::JsonFiles},
        {"sitemap", OutputType::Sitemap},   {"html", OutputType::HtmlFolder},   {"topic_cluster", OutputType::TopicCluster},
    };
    OutputType type = OutputType::Json;
    for (const auto& [name, listed] : TYPES)
        if (kind == name) type = listed;
    OutputOptions options;
    options.include_summary = kind == "jsonl+summary";
    // Read before the clock starts, so the scan of the status file is not timed and the figure
    // holds the process as it was before the export opened the store.
    const long before = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto written = kind == "visualizations" ? write_visualizations(db_path, out)
                                                  : sitelens::output::generate_output_from_db(db_path, SESSION, type,
                                                                                              out, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!written) {
        std::fprintf(stderr, "export failed: %s\n", written.error().display().c_str());
        return 1;
    }
    // VmHWM is a high-water mark, so reading it after the export still gives the peak even when
    // the memory has been released. main expects exactly these three fields, such as "1.234 20480
    // 65536". Errors go to standard error, which run_child does not redirect, so they never mix
    // with the figures.
    std::printf("%.3f %ld %ld\n", took.count(), before, status_kb("VmHWM"));
    return 0;
}

// Runs this executable with the given arguments and returns what it printed, or an empty string if
// the pipe, the start or the child itself failed. The caller needs no separate error path, because
// an empty string does not scan as three numbers.
std::string run_child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end, which it has
    // no use for, is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn wants non-const pointers ended by a null. They point into the strings of args,
    // which stay alive until this function returns.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // /proc/self/exe starts the same binary wherever the program was launched from; args[0] is
    // merely the name the child sees. The result is an error number, with 0 for success, so child
    // is meaningful only when spawned is 0.
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end before reading. A pipe reports end of file once no
    // writer is left, so with this descriptor open the loop below would wait forever.
    close(fds[1]);
    std::string text;
    char buffer[256];
    // Reads until end of file before waiting for the child. The other order could hang: a child
    // blocked on a full pipe would never exit. If the start failed, the first test skips the read
    // altogether.
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (spawned == 0) waitpid(child, &status, 0);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the arguments are read as page counts, since a child's arguments are not
    // numbers. The five are the program name, the flag, the store path, the kind and the output
    // path.
    if (argc == 5 && std::string(argv[1]) == "--export-once") return export_once(argv[2], argv[3], argv[4]);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 5000};

    // mkdtemp replaces the six X characters in place, so the string must be writable and folder
    // may be taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_export_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path folder = pattern;

    std::printf("%7s  %-14s %9s %14s %14s %12s\n", "pages", "report", "seconds", "RSS before MiB", "peak RSS MiB",
                "output MiB");
    for (const int pages : sizes) {
        const std::string db_path = (folder / ("crawl_" + std::to_string(pages) + ".db")).string();
        const auto fill_start = std::chrono::steady_clock::now();
        if (!fill(db_path, pages)) {
            std::fprintf(stderr, "filling the store failed\n");
            return 1;
        }
        const std::chrono::duration<double> filled = std::chrono::steady_clock::now() - fill_start;
        // Recent writes may still sit in the write-ahead log beside the main file, so both are
        // counted. If there is no log, file_size sets the error code and the entry is skipped.
        std::uintmax_t store = 0;
        for (const char* suffix : {"", "-wal"}) {
            std::error_code ignored;
            const auto size = std::filesystem::file_size(db_path + suffix, ignored);
            if (!ignored) store += size;
        }
        std::printf("# %d pages stored in %.1f s, store %.1f MiB\n", pages, filled.count(), store / 1048576.0);
        const char* only = std::getenv("QM_EXPORT_BENCH_KINDS");
        for (const char* kind : {"json", "jsonl", "jsonl+summary", "xml", "csv", "csv_flat", "broken_links",
                                 "json_files", "html", "sitemap", "topic_cluster", "visualizations"}) {
            // Commas around both the list and the name make whole names match. With
            // "jsonl+summary" set, ",jsonl," is not found and plain jsonl is skipped. A blank
            // after a comma also prevents a match: "xml, csv" runs xml alone.
            if (only && ("," + std::string(only) + ",").find("," + std::string(kind) + ",") == std::string::npos)
                continue;
            const std::string out = (folder / (std::string("report_") + std::to_string(pages) + "." + kind)).string();
            const std::string line = run_child({argv[0], "--export-once", db_path, kind, out});
            double seconds = 0;
            long before_kb = 0;
            long peak_kb = 0;
            // One failed export ends the whole run, so the table never continues past a missing
            // row.
            if (std::sscanf(line.c_str(), "%lf %ld %ld", &seconds, &before_kb, &peak_kb) != 3) {
                std::fprintf(stderr, "export %s of %d pages failed\n", kind, pages);
                return 1;
            }
            std::error_code ignored;
            // Measured by the parent after the child has exited, so walking a large report folder
            // counts towards neither its time nor its memory.
            const auto size = output_size(out);
            std::printf("%7d  %-14s %9.3f %14.1f %14.1f %12.1f\n", pages, kind, seconds, before_kb / 1024.0,
                        peak_kb / 1024.0, static_cast<double>(size) / 1048576.0);
            // Deleted before the next kind starts, so reports do not pile up. The stores do stay
            // until the end, and the temporary folder needs room for one per size.
            std::filesystem::remove_all(out, ignored);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
