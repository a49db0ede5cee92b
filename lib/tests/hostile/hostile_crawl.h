// The fixture of the hostile-server suite: a crawl through the C interface into a database of the
// test's own, with the library's log file beside it, and the rows it left read back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"

namespace hostile {

namespace fs = std::filesystem;

inline std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

// Answers with `body` byte for byte. A whole body given to httplib is compressed for a client that
// accepts compression (brotli at its slowest for megabytes of text), which would time the client
// out before the first byte; a body of known length from a provider is sent as it is.
inline void send_as_is(httplib::Response& res, const std::string& body, const char* type) {
    res.set_content_provider(body.size(), type, [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body.data() + offset, std::min(length, body.size() - offset));
    });
}

struct Crawled {
    std::optional<std::string> session;
    std::map<std::string, sitelens::storage::PageData> pages;  // by URL
    std::chrono::steady_clock::duration took{};
};

class HostileCrawl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_hostile_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
        log_path_ = (dir_ / "crawl.log").string();
        ASSERT_TRUE(set_log_file(log_path_.c_str()));
    }
    void TearDown() override {
        set_log_file("");
        // The end of the library's log explains a failure that happened inside a crawl.
        if (HasFailure()) {
            std::ifstream in(log_path_);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 300));
            const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
            for (std::size_t i = from; i < lines.size(); ++i) std::printf("log: %s\n", lines[i].c_str());
        }
        fs::remove_all(dir_);
    }

    CrawlConfig* config(const std::string& url) const {
        CrawlConfig* c = crawl_config_new(url.c_str());
        crawl_config_set_db_path(c, db_path_.c_str());
        crawl_config_set_log_file(c, log_path_.c_str());
        crawl_config_set_rate_limit(c, 0);
        crawl_config_set_concurrent_requests(c, 4);
        return c;
    }

    Crawled run(CrawlConfig* c) const {
        const auto start = std::chrono::steady_clock::now();
        crawl(c);
        crawl_free(c);
        Crawled out = read();
        out.took = std::chrono::steady_clock::now() - start;
        return out;
    }

    // The newest session's rows.
    Crawled read() const {
        Crawled out;
        auto db = sitelens::storage::CrawlDatabase::create(db_path_);
        if (!db) return out;
        auto sessions = db->get_all_crawl_sessions();
        if (!sessions || sessions->empty()) return out;
        out.session = sessions->front().crawl_session_id;
        if (auto pages = db->get_pages_by_session(*out.session)) {
            for (auto& p : *pages) out.pages.emplace(p.url, std::move(p));
        }
        return out;
    }

    std::vector<std::string> outputs(const std::string& url, const std::string& session) const {
        auto db = sitelens::storage::CrawlDatabase::create(db_path_);
        if (!db) return {"(no database)"};
        auto row = db->get_page_by_url_and_session(url, session);
        if (!row || !*row || !(*row)->id) return {"(no row)"};
        auto found = db->get_analyzer_outputs(*(*row)->id);
        if (!found) return {found.error().display()};
        std::vector<std::string> names;
        for (const auto& output : *found) names.push_back(output.analyzer_name);
        return names;
    }

    // The text of the page's output of that name, when it has one.
    std::optional<std::string> output_text(const std::string& url, const std::string& session,
                                           const std::string& name) const {
        auto db = sitelens::storage::CrawlDatabase::create(db_path_);
        if (!db) return std::nullopt;
        auto row = db->get_page_by_url_and_session(url, session);
        if (!row || !*row || !(*row)->id) return std::nullopt;
        auto found = db->get_analyzer_outputs(*(*row)->id);
        if (!found) return std::nullopt;
        for (auto& output : *found)
            if (output.analyzer_name == name) return std::move(output.output_data);
        return std::nullopt;
    }

    bool analysed(const std::string& url, const std::string& session) const {
        const auto names = outputs(url, session);
        return std::find(names.begin(), names.end(), "complete_analysis") != names.end();
    }

    std::size_t log_lines_containing(const std::string& part) const {
        std::ifstream in(log_path_);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
        return count;
    }

    fs::path dir_;
    std::string db_path_;
    std::string log_path_;
};

}  // namespace hostile
