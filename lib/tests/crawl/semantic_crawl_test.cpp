// A crawl with semantic analysis on, through the C interface: with a generated model at the
// override path every qualifying page gets one vector in its session, and redirects, pages titled
// as moved, XML and pages whose main text is under 200 bytes get none; without any model the crawl
// goes on and stores none.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/semantic/model_store.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/utils/env.h"
#include "support/local_server.h"
#include "support/log_capture.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
namespace model_store = sitelens::semantic::model_store;
namespace env = sitelens::env;

std::string article(const std::string& title, const std::string& links) {
    std::string body;
    for (int i = 0; i < 4; ++i) {
        body += "<p>" + title + " explains how a crawler reads pages, follows links and measures the text it finds on "
                "every page of a site, sentence after sentence.</p>";
    }
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
           title + "</h1>" + body + links + "</body></html>";
}

class SemanticCrawlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_semantic_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"QMK_MODEL_PATH", "XDG_DATA_HOME"}) saved_.emplace_back(name, env::get(name));
        env::set("XDG_DATA_HOME", (dir_ / "data").string());
        site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("Home", "<a href=\"/a\">A</a> <a href=\"/b\">B</a> <a href=\"/short\">S</a>"),
                            "text/html");
        });
        site_.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("Alpha", "<a href=\"/\">home</a>"), "text/html");
        });
        site_.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("Beta", "<a href=\"/a\">A</a>"), "text/html");
        });
        site_.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>Short</title></head><body><p>Too little text.</p></body></html>",
                            "text/html");
        });
        // Pages with words enough that only their own rule keeps them from a vector.
        site_.server().Get("/skips", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("Skips", "<a href=\"/moved-away\">r</a> <a href=\"/moved\">m</a> "
                                             "<a href=\"/feed\">x</a> <a href=\"/listy\">l</a>"),
                            "text/html");
        });
        site_.server().Get("/moved-away", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "/a");
            res.set_content(article("Gone away", ""), "text/html");
        });
        site_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("301 Moved Permanently", ""), "text/html");
        });
        site_.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("Feed", ""), "application/xml");
        });
        site_.server().Get("/listy", [](const httplib::Request&, httplib::Response& res) {
            std::string items;
            for (int i = 0; i < 40; ++i) items += "<li>item number " + std::to_string(i) + "</li>";
            res.set_content("<html><head><title>Links</title></head><body><ul>" + items + "</ul><p>Short.</p></body></html>",
                            "text/html");
        });
        site_.serve_complete_llms_txt();
        site_.start();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) env::set(name, *value);
            else env::unset(name);
        }
        fs::remove_all(dir_);
    }

    std::string crawl_site(const std::string& start = "/") {
        const std::string db_path = (dir_ / "crawl.db").string();
        CrawlConfig* c = crawl_config_new(site_.url(start).c_str());
        crawl_config_set_db_path(c, db_path.c_str());
        crawl_config_set_rate_limit(c, 0);
        crawl_config_set_enable_semantic_analysis(c, 1);
        crawl(c);
        crawl_free(c);
        return db_path;
    }

    fs::path dir_;
    test_support::LocalServer site_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SemanticCrawlTest, StoresOneVectorPerQualifyingPageOfTheSession) {
    const auto weights = test_support::write_tiny_model(dir_ / "model");
    env::set("QMK_MODEL_PATH", (dir_ / "model").string());
    const model_store::SettingsOverride settings("http://127.0.0.1:1/none", model_store::sha256_hex(weights).value());

    const auto db = sitelens::storage::CrawlDatabase::create(crawl_site()).value();
    const auto sessions = db.get_all_crawl_sessions().value();
    ASSERT_EQ(sessions.size(), 1u);
    const auto vectors = db.get_all_page_vectors().value();
    std::vector<std::string> urls;
    for (const auto& row : vectors) {
        EXPECT_EQ(row.crawl_session_id, sessions[0].crawl_session_id);
        EXPECT_EQ(row.vector.size(), 16u);
        double norm = 0;
        for (const float v : row.vector) norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_FALSE(row.ngrams_2.empty());
        urls.push_back(row.url);
    }
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{site_.url("/"), site_.url("/a"), site_.url("/b")}));

    // A second crawl keeps its own vectors beside the first one's.
    const auto again = sitelens::storage::CrawlDatabase::create(crawl_site()).value();
    EXPECT_EQ(again.get_all_page_vectors().value().size(), 6u);
}

TEST_F(SemanticCrawlTest, RedirectsMovedTitlesXmlAndShortMainTextsGetNoVector) {
    const auto weights = test_support::write_tiny_model(dir_ / "model");
    env::set("QMK_MODEL_PATH", (dir_ / "model").string());
    const model_store::SettingsOverride settings("http://127.0.0.1:1/none", model_store::sha256_hex(weights).value());

    const auto db = sitelens::storage::CrawlDatabase::create(crawl_site("/skips")).value();
    const auto session = db.get_all_crawl_sessions().value().at(0).crawl_session_id;
    const auto vectors = db.get_all_page_vectors().value();
    std::vector<std::string> urls;
    for (const auto& row : vectors) urls.push_back(row.url);
    std::sort(urls.begin(), urls.end());
    // "/a" (the redirect's target) leads on to "/" and its pages.
    EXPECT_EQ(urls, (std::vector<std::string>{site_.url("/"), site_.url("/a"), site_.url("/b"), site_.url("/skips")}));
    // Each skipped page was crawled and analysed, with more than the 30 words a vector needs.
    for (const char* path : {"/moved-away", "/moved", "/feed", "/listy"}) {
        SCOPED_TRACE(path);
        const auto row = db.get_page_by_url_and_session(site_.url(path), session).value();
        ASSERT_TRUE(row && row->id);
        std::optional<nlohmann::json> record;
        const auto outputs = db.get_analyzer_outputs(*row->id).value();
        for (const auto& output : outputs)
            if (output.analyzer_name == "complete_analysis") record = nlohmann::json::parse(output.output_data);
        ASSERT_TRUE(record);
        EXPECT_GE((*record)["total_word_count"].get<int>(), 30);
    }
}

TEST_F(SemanticCrawlTest, WithoutAModelTheCrawlGoesOnWithoutVectors) {
    env::set("QMK_MODEL_PATH", (dir_ / "nothing").string());
    const model_store::SettingsOverride settings("http://127.0.0.1:1/none", std::string(64, '0'));
    test_support::LogCapture log;
    const auto db = sitelens::storage::CrawlDatabase::create(crawl_site()).value();
    EXPECT_EQ(log.count_containing("Semantic storage init failed: downloading the semantic model from "
                                   "http://127.0.0.1:1/none failed: "),
              1u);
    const auto sessions = db.get_all_crawl_sessions().value();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(db.get_pages_by_session(sessions[0].crawl_session_id).value().size(), 4u);
    EXPECT_TRUE(db.get_all_page_vectors().value().empty());
}

}  // namespace
