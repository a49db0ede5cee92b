// Every report type of one real crawl (a local site on 127.0.0.1), written through the C
// interface and checked as its readers would read it: XML by xmllint, CSV by rows and columns,
// JSON by parsing, the graph pages by the data they declare.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, which the byte-for-byte comparison of descriptor and
// file output relies on. A file that can't be opened reads as an empty string, so the failure
// shows later: no CSV records, or a JSON parse error.
std::string read_export_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records of a CSV text quoted the way the reports quote (a quoted field may hold commas, doubled
// quotes and line feeds); each record is its list of fields.
std::vector<std::vector<std::string>> csv_records(const std::string& text) {
    // A single pass with one bit of state, whether the reader is inside quotes. Every record gets
    // at least one field before it is stored, even for a blank line, so callers may read r[0]
    // without a size check.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, and ++i steps over the
            // second so that it isn't taken for the closing one. The text "a ""b""" in a report
            // reads back as a "b". Commas and line feeds reach the last branch here and stay in
            // the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string is valid but its content is unspecified, so it is cleared before
            // the next field is collected.
            field.clear();
        } else if (c == '\n') {
            // The last field of a record has no comma after it, so the line feed has to store both
            // the field and the record. A carriage return would stay in the field.
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            field += c;
        }
    }
    // Leftover text means the last record was cut off; it is reported here and not returned.
    // EXPECT is needed because the fatal ASSERT macros only work in functions that return void.
    EXPECT_TRUE(field.empty() && record.empty()) << "the text does not end with a line feed";
    return records;
}

// Cuts the JSON out of the script in a graph page: from just after the marker up to the first
// semicolon followed by a line feed. Valid JSON escapes line feeds inside strings, so a title
// can't end the cut early. Without the marker the result is empty, and the caller's parse fails.
std::string graph_data(const std::string& page) {
    const std::string start = "const graphData = ";
    const auto from = page.find(start);
    if (from == std::string::npos) return {};
    const auto begin = from + start.size();
    return page.substr(begin, page.find(";\n", begin) - begin);
}

// The title goes into the markup unescaped, twice, so callers write entities themselves. The
// description carries a comma and quotes to make the CSV writer quote that field.
std::string report_page(const std::string& title, const std::string& links) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><meta name=\"description\" content=\"About, &quot;this&quot; page\"></head><body><h1>" + title +
           "</h1><p>Some words about the page, enough to count.</p>" + links + "</body></html>";
}

// Each test gets its own server, crawl and database from SetUp. The site has four pages: the home
// page, /a, /b and /gone, which answers 404 and is linked from two of them.
class ReportsOfACrawl : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and remove_all
        // clears what an earlier run with the same id may have left, so the database starts with
        // no sessions.
        dir_ = fs::temp_directory_path() / ("qm_reports_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        db_ = (dir_ / "crawl.db").string();
        site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            // This title is chosen to be awkward for each format: a comma and quotes for CSV, the
            // end mark of a CDATA section for XML, and an entity that must arrive decoded as a
            // plain ampersand.
            res.set_content(report_page("Home, \"quoted\" ]]> &amp; more",
                                 "<a href=\"/a\">A, &quot;first&quot;</a><a href=\"/b\">B</a><a href=\"/gone\">Gone</a>"),
                            "text/html");
        });
        site_.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
            // A title that begins with an equals sign is what a spreadsheet would take for a
            // formula; the guard test looks for it in column 4.
            res.set_content(report_page("=cmd|' /C calc'!A0", "<a href=\"/\">Home</a><a href=\"/gone\">Gone again</a>"),
                            "text/html");
        });
        site_.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(report_page("B\nline", "<a href=\"/a\">A</a>"), "text/html");
        });
        site_.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(report_page("Not found", ""), "text/html");
        });
        site_.serve_complete_llms_txt();
        site_.start();

        CrawlConfig* config = crawl_config_new(site_.url("/").c_str());
        crawl_config_set_db_path(config, db_.c_str());
        crawl_config_set_rate_limit(config, 0);
        crawl_config_set_concurrent_requests(config, 2);
        crawl(config);
        crawl_free(config);

        auto database = sitelens::storage::CrawlDatabase::create(db_);
        ASSERT_TRUE(database);
        const auto sessions = database->get_all_crawl_sessions();
        // Exactly one session is expected, because the reports below are asked for by this session
        // id. A fatal failure in SetUp keeps the test body from running, while TearDown still
        // removes the directory.
        ASSERT_TRUE(sessions && sessions->size() == 1);
        session_ = sessions->front().crawl_session_id;
        const auto pages = database->get_pages_by_session(session_);
        ASSERT_TRUE(pages);
        page_count_ = pages->size();
        // The crawl ran without semantic analysis; its page vectors are written here as a crawl with
        // it would store them, similar for the home page and /a.
        float angle = 0.0f;
        // The vectors are (1, 0, 0), (1, 0.5, 0), (1, 1, 0) and (1, 1.5, 0), in the order the
        // pages are returned. The cosine of the first two is 1 / sqrt(1.25), about 0.89, and of
        // the first and last about 0.55, so neighbours are close enough to be linked in the topic
        // graph.
        for (const auto& stored : *pages) {
            const auto vector = sitelens::storage::PageVectorData::create(
                stored.url, stored.get_title().value_or(""), {1.0f, angle, 0.0f}, 10, {}, {}, session_);
            ASSERT_TRUE(database->insert_page_vector(vector));
            angle += 0.5f;
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path out(const std::string& name) const { return dir_ / "out" / name; }
    // Passes the output directory, so the file names come from the generator; the tests rebuild
    // them from the host and port.
    bool report(std::uint32_t code) const {
        return generate_output(db_.c_str(), session_.c_str(), code, (dir_ / "out").string().c_str());
    }

    test_support::LocalServer site_;
    fs::path dir_;
    std::string db_;
    std::string session_;
    std::size_t page_count_ = 0;
};

TEST_F(ReportsOfACrawl, EveryTypeIsWrittenAndReadsBack) {
    ASSERT_EQ(page_count_, 4u);
    // EXPECT lets the remaining types run after one fails, and the code in the message tells which
    // one it was.
    for (const std::uint32_t code : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u}) EXPECT_TRUE(report(code)) << code;
    // The host and port with dots and colon turned into underscores: port 8080 would give
    // 127_0_0_1_8080.
    const std::string stem = "127_0_0_1_" + std::to_string(site_.port());

    const auto json = nlohmann::json::parse(read_export_file(out(stem + ".json")));
    EXPECT_EQ(json["pages"].size(), page_count_);
    for (const auto& suffix : {".jsonl", "_summary.jsonl"}) {
        std::ifstream lines(out(stem + suffix));
        std::size_t count = 0;
        // Each line must be a complete JSON value by itself, one line per page.
        for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        EXPECT_EQ(count, page_count_) << suffix;
    }

    const fs::path xml = out(stem + ".xml");
    // A CDATA section can't contain its own end mark, so the one in the home title has to be
    // split: two brackets close off the first section and the angle bracket opens the next.
    EXPECT_NE(read_export_file(xml).find("]]]]><![CDATA[>"), std::string::npos);
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        EXPECT_EQ(std::system(("/usr/bin/xmllint --noout --nonet '" + xml.string() + "'").c_str()), 0);
        const std::string count_command = "/usr/bin/xmllint --xpath 'count(/pages/page)' '" + xml.string() + "'";
        // The deleter closes the pipe on every way out, including the early return of the ASSERT
        // below.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(count_command.c_str(), "r"), ::pclose);
        char buffer[32] = {};
        ASSERT_TRUE(std::fgets(buffer, sizeof buffer, pipe.get()));
        std::string counted(buffer);
        if (counted.ends_with("\n")) counted.pop_back();
        EXPECT_EQ(counted, std::to_string(page_count_));
    } else {
        // A missing tool fails the test instead of skipping it, so the XML check can't drop out
        // unnoticed.
        ADD_FAILURE() << "xmllint is missing: scripts/setup installs libxml2-utils";
    }

    const auto metrics = csv_records(read_export_file(out(stem + ".csv")));
    // One row per page plus the header, which must have the same number of columns as the rows.
    ASSERT_EQ(metrics.size(), page_count_ + 1);
    for (const auto& record : metrics) EXPECT_EQ(record.size(), 13u);
    const auto home = std::find_if(metrics.begin(), metrics.end(), [&](const auto& r) { return r[0] == site_.url("/"); });
    ASSERT_NE(home, metrics.end());
    EXPECT_EQ((*home)[4], "Home, \"quoted\" ]]> & more");
    EXPECT_EQ((*home)[5], "About, \"this\" page");
    const auto flat = csv_records(read_export_file(out(stem + "_flat.csv")));
    ASSERT_EQ(flat.size(), page_count_ + 1);
    for (const auto& record : flat) EXPECT_EQ(record.size(), 5u);
    const auto broken = csv_records(read_export_file(out(stem + "_broken_links.csv")));
    ASSERT_EQ(broken.size(), 3u);  // header, and the two links to /gone
    for (const auto& record : broken) EXPECT_EQ(record.size(), 5u);
    // Both data rows point to /gone, so checking the first holds whichever order the rows are
    // written in.
    EXPECT_EQ(broken[1][1], site_.url("/gone"));
    EXPECT_EQ(broken[1][3], "404");
    EXPECT_EQ(broken[1][4], "HTTP Error 404");

    std::size_t files = 0;
    // The stem without a suffix is a directory, with one JSON file for each page.
    for (const auto& entry : fs::directory_iterator(out(stem))) {
        ++files;
        EXPECT_EQ(entry.path().extension(), ".json");
        EXPECT_TRUE(nlohmann::json::accept(read_export_file(entry.path()))) << entry.path();
    }
    EXPECT_EQ(files, page_count_);

    const auto site_graph = nlohmann::json::parse(graph_data(read_export_file(out(stem + "_sitemap.html"))));
    EXPECT_EQ(site_graph["nodes"].size(), page_count_);
    EXPECT_FALSE(site_graph["links"].empty());
    const auto topics = nlohmann::json::parse(graph_data(read_export_file(out(stem + "_topic_cluster.html"))));
    EXPECT_EQ(topics["nodes"].size(), page_count_);
    EXPECT_FALSE(topics["links"].empty());
}

TEST_F(ReportsOfACrawl, FormulaGuardAndDescriptorOutput) {
    const std::string guarded = out("guarded.csv").string();
    ASSERT_TRUE(generate_output_with_csv_guard(db_.c_str(), session_.c_str(), 3, guarded.c_str(), 1));
    const auto records = csv_records(read_export_file(guarded));
    const auto a = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r[0] == site_.url("/a"); });
    ASSERT_NE(a, records.end());
    // The guard puts an apostrophe before the equals sign, and the rest of the title stays as it
    // was.
    EXPECT_EQ((*a)[4], "'=cmd|' /C calc'!A0");
    // The comma operator runs report(3) first and drops its result, then yields the path, so the
    // file is written before it is read. This output has no guard, and the title must come back
    // unchanged.
    const auto plain = csv_records(read_export_file((report(3), out("127_0_0_1_" + std::to_string(site_.port()) + ".csv"))));
    EXPECT_EQ(std::find_if(plain.begin(), plain.end(), [&](const auto& r) { return r[0] == site_.url("/a"); })->at(4),
              "=cmd|' /C calc'!A0");

    // The single-file types into a descriptor give the same text as into a file.
    for (const std::uint32_t code : {2u, 3u, 4u, 9u}) {
        const std::string path = out("fd_" + std::to_string(code)).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(generate_output_to_fd(db_.c_str(), session_.c_str(), code, fd)) << code;
        ::close(fd);
        const std::string file_path = out("file_" + std::to_string(code)).string();
        ASSERT_TRUE(generate_output(db_.c_str(), session_.c_str(), code, file_path.c_str()));
        EXPECT_EQ(read_export_file(path), read_export_file(file_path)) << code;
    }
}

// A missing page that other pages link into by fragment: every such link is a row, written as the
// page wrote it, while the crawl fetched the page once under its URL without the fragment.
TEST(BrokenLinksOfACrawl, LinksIntoAMissingPageKeepTheirFragment) {
    const fs::path dir = fs::temp_directory_path() / ("qm_fragments_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "crawl.db").string();

    test_support::LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        // Three of the four links lead to the missing page; page.html#b is relative and resolves
        // against the home page to /page.html#b.
        res.set_content(report_page("Home", "<a href=\"/page.html#a\">A</a><a href=\"page.html#b\">B</a>"
                                            "<a href=\"/page.html\">Page</a><a href=\"/ok.html#top\">OK</a>"),
                        "text/html");
    });
    site.server().Get("/ok.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(report_page("OK", "<a href=\"/page.html#a\">Again</a><a href=\"/#top\">Home</a>"), "text/html");
    });
    site.server().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(report_page("Not found", ""), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    CrawlConfig* config = crawl_config_new(site.url("/").c_str());
    crawl_config_set_db_path(config, db.c_str());
    crawl_config_set_rate_limit(config, 0);
    crawl(config);
    crawl_free(config);

    auto database = sitelens::storage::CrawlDatabase::create(db);
    ASSERT_TRUE(database);
    const auto sessions = database->get_all_crawl_sessions();
    ASSERT_TRUE(sessions && sessions->size() == 1);
    const std::string session = sessions->front().crawl_session_id;
    const auto pages = database->get_pages_by_session(session);
    ASSERT_TRUE(pages);
    std::vector<std::string> urls;
    // Sorting removes any dependence on the stored order. Three URLs are expected although the
    // links use several fragments, so neither /page.html#a nor /#top may appear as a page of its
    // own.
    for (const auto& page : *pages) urls.push_back(page.url);
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{site.url("/"), site.url("/ok.html"), site.url("/page.html")}));

    const std::string path = (dir / "broken.csv").string();
    ASSERT_TRUE(generate_output(db.c_str(), session.c_str(), 9, path.c_str()));
    auto records = csv_records(read_export_file(path));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(),
              (std::vector<std::string>{"Page URL", "Broken Link URL", "Anchor Text", "Status Code", "Issue"}));
    // The header is checked and taken out before sorting, which would otherwise move it in among
    // the rows.
    records.erase(records.begin());
    std::sort(records.begin(), records.end());
    const auto row = [&](const std::string& page, const std::string& link, const std::string& anchor) {
        return std::vector<std::string>{site.url(page), site.url(link), anchor, "404", "HTTP Error 404"};
    };
    // Listed in sorted order, by page and then by link; /page.html comes before /page.html#a
    // because a prefix sorts first. The link to /page.html#a appears twice, since a row belongs to
    // a link on a page and not to a target.
    EXPECT_EQ(records, (std::vector<std::vector<std::string>>{
                           row("/", "/page.html", "Page"),
                           row("/", "/page.html#a", "A"),
                           row("/", "/page.html#b", "B"),
                           row("/ok.html", "/page.html#a", "Again"),
                       }));
    fs::remove_all(dir);
}

}  // namespace
