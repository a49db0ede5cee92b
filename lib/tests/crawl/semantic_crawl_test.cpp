// A crawl with semantic analysis on, through the C interface: with a generated model at the
// override path every qualifying page gets one vector in its session, and redirects, pages titled
// as moved, XML and pages whose main text is under 200 bytes get none; pages in Spanish, Russian and
// Chinese count their words and qualify like English ones; without any model the crawl goes on and
// stores none.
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

// A page of `paragraphs` copies of one paragraph under a heading, in a language of its own.
std::string page_in(const std::string& lang, const std::string& heading, const std::string& paragraph,
                    int paragraphs) {
    std::string body;
    for (int i = 0; i < paragraphs; ++i) body += "<p>" + paragraph + "</p>";
    return "<!DOCTYPE html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>" + heading +
           "</title></head><body><h1>" + heading + "</h1>" + body + "</body></html>";
}

// 25 words, five of them with accented letters.
constexpr const char* SPANISH =
    "La canci\u00f3n espa\u00f1ola explica c\u00f3mo un rastreador lee p\u00e1ginas, sigue enlaces y mide el "
    "texto que encuentra en cada p\u00e1gina del sitio, frase tras frase.";
// 21 words.
constexpr const char* RUSSIAN =
    "\u042d\u0442\u043e\u0442 \u0440\u0430\u0441\u0441\u043a\u0430\u0437 "
    "\u043e\u0431\u044a\u044f\u0441\u043d\u044f\u0435\u0442, \u043a\u0430\u043a "
    "\u043f\u043e\u0438\u0441\u043a\u043e\u0432\u044b\u0439 \u0440\u043e\u0431\u043e\u0442 "
    "\u0447\u0438\u0442\u0430\u0435\u0442 \u0441\u0442\u0440\u0430\u043d\u0438\u0446\u044b, "
    "\u0441\u043b\u0435\u0434\u0443\u0435\u0442 \u043f\u043e \u0441\u0441\u044b\u043b\u043a\u0430\u043c "
    "\u0438 \u0438\u0437\u043c\u0435\u0440\u044f\u0435\u0442 \u0442\u0435\u043a\u0441\u0442, "
    "\u043a\u043e\u0442\u043e\u0440\u044b\u0439 \u043e\u043d \u043d\u0430\u0445\u043e\u0434\u0438\u0442 "
    "\u043d\u0430 \u043a\u0430\u0436\u0434\u043e\u0439 \u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0435 "
    "\u0441\u0430\u0439\u0442\u0430.";
// 20 characters, so 20 words, and a full stop of its own.
constexpr const char* CHINESE =
    "\u8fd9\u4e2a\u6545\u4e8b\u89e3\u91ca\u4e86\u722c\u866b\u5982\u4f55\u8bfb\u53d6\u7f51\u9875\u5e76"
    "\u6d4b\u91cf\u6587\u5b57\u3002";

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
        site_.server().Get("/world", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(article("World", "<a href=\"/es\">es</a> <a href=\"/ru\">ru</a> <a href=\"/zh\">zh</a> "
                                             "<a href=\"/ru-short\">ru</a>"),
                            "text/html");
        });
        site_.server().Get("/es", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page_in("es", "Ma\u00f1ana", SPANISH, 12), "text/html");
        });
        site_.server().Get("/ru", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page_in("ru", "\u041f\u0440\u0438\u0432\u0435\u0442", RUSSIAN, 15), "text/html");
        });
        site_.server().Get("/zh", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page_in("zh", "\u4f60\u597d", CHINESE, 15), "text/html");
        });
        site_.server().Get("/ru-short", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page_in("ru", "\u041f\u0440\u0438\u0432\u0435\u0442", RUSSIAN, 1), "text/html");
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

// Spanish, Russian and Chinese pages count their words, are long enough where they are, and get
// their vectors; a short Russian page is still too short, with its true count.
TEST_F(SemanticCrawlTest, PagesInOtherScriptsCountTheirWords) {
    const auto weights = test_support::write_tiny_model(dir_ / "model");
    env::set("QMK_MODEL_PATH", (dir_ / "model").string());
    const model_store::SettingsOverride settings("http://127.0.0.1:1/none", model_store::sha256_hex(weights).value());

    const auto db = sitelens::storage::CrawlDatabase::create(crawl_site("/world")).value();
    const auto session = db.get_all_crawl_sessions().value().at(0).crawl_session_id;
    const struct {
        const char* path;
        int words;
    } pages[] = {
        {"/es", 1 + 12 * 25},  // the heading and twelve paragraphs
        {"/ru", 1 + 15 * 21},
        {"/zh", 2 + 15 * 20},
        {"/ru-short", 1 + 21},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        const auto row = db.get_page_by_url_and_session(site_.url(page.path), session).value();
        ASSERT_TRUE(row && row->id);
        std::optional<nlohmann::json> record;
        const auto outputs = db.get_analyzer_outputs(*row->id).value();
        for (const auto& output : outputs)
            if (output.analyzer_name == "complete_analysis") record = nlohmann::json::parse(output.output_data);
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["total_word_count"].get<int>(), page.words);
        std::vector<std::string> too_short;
        for (const auto& warning : (*record)["warnings"]) {
            const auto message = warning["message"].get<std::string>();
            if (message.rfind("Content is too short", 0) == 0) too_short.push_back(message);
        }
        const std::string short_page = "Content is too short: 22 words (minimum recommended: 300)";
        EXPECT_EQ(too_short, page.words >= 300 ? std::vector<std::string>{} : std::vector<std::string>{short_page});
    }
    const auto vectors = db.get_all_page_vectors().value();
    std::vector<std::string> urls;
    for (const auto& row : vectors) urls.push_back(row.url);
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{site_.url("/es"), site_.url("/ru"), site_.url("/world"),
                                              site_.url("/zh")}));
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
