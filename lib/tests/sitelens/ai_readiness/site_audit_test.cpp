#include "sitelens/ai_readiness/site_audit.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sitelens/i18n/warnings.h"
#include "support/local_server.h"

namespace sitelens::ai_readiness::site_audit {
namespace {

namespace fs = std::filesystem;
using test_support::LocalServer;

http::Client plain_client() { return *http::Client::build({}); }

TEST(SiteAudit, SiteRootKeepsSchemeHostAndPortOnly) {
    EXPECT_EQ(site_root("https://example.com/blog/post?x=1#top"), "https://example.com/");
    EXPECT_EQ(site_root("http://ann:pw@example.com:8080/a"), "http://ann:pw@example.com:8080/");
    EXPECT_EQ(site_root("ftp://example.com/file"), std::nullopt);
    EXPECT_EQ(site_root("/var/www/index.html"), std::nullopt);
}

TEST(SiteAudit, FetchesBothFilesFromTheRootOfTheStartUrl) {
    LocalServer site;
    std::string robots_query = "(not asked)";
    site.server().Get("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
        robots_query = req.target;
        res.set_content("User-agent: GPTBot\nDisallow: /\n", "text/plain");
    });
    site.server().Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("# Site\n> Summary\n[Home](/)\n", "text/plain");
    });
    site.start();
    const auto files = fetch_site_files(plain_client(), site.url("/blog/post?page=2"));
    ASSERT_TRUE(files);
    EXPECT_EQ(robots_query, "/robots.txt");
    EXPECT_EQ(files->robots_txt, "User-agent: GPTBot\nDisallow: /\n");
    EXPECT_EQ(files->llms_txt, "# Site\n> Summary\n[Home](/)\n");
    EXPECT_EQ(fetch_site_files(plain_client(), "ftp://127.0.0.1/x"), std::nullopt);
}

TEST(SiteAudit, OnlySuccessfulAnswersCount) {
    LocalServer site;
    site.server().Get("/missing.txt", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    site.server().Get("/error.txt", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("# Title", "text/plain");
    });
    site.server().Get("/empty.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    site.start();
    const auto client = plain_client();
    EXPECT_EQ(fetch_optional(client, site.url("/"), "/missing.txt"), std::nullopt);
    EXPECT_EQ(fetch_optional(client, site.url("/"), "/error.txt"), std::nullopt);
    EXPECT_EQ(fetch_optional(client, site.url("/"), "/empty.txt"), std::string());
    EXPECT_EQ(fetch_optional(client, "http://127.0.0.1:1/", "/llms.txt"), std::nullopt);
}

TEST(SiteAudit, LargeBodiesAreCutAtACharacterBoundary) {
    LocalServer site;
    // "é" is two bytes; with one ASCII byte first, byte 524,288 is the first half of an "é".
    const std::string straddling = "a" + [] {
        std::string s;
        while (s.size() < 600'000) s += "\xc3\xa9";
        return s;
    }();
    const std::string exact(BODY_CAP, 'x');
    site.server().Get("/straddling.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(straddling, "text/plain; charset=utf-8");
    });
    site.server().Get("/exact.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(exact, "text/plain");
    });
    site.start();
    const auto cut = fetch_optional(plain_client(), site.url("/"), "/straddling.txt");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), BODY_CAP - 1);
    EXPECT_EQ(*cut, straddling.substr(0, BODY_CAP - 1));
    EXPECT_EQ(fetch_optional(plain_client(), site.url("/"), "/exact.txt"), exact);
}

TEST(SiteAudit, AFiftyMegabyteBinaryFileIsReadOnlyUpToTheCap) {
    LocalServer site;
    constexpr std::size_t HUGE = 50u * 1024 * 1024;
    site.server().Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(HUGE, "application/octet-stream",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                                     for (std::size_t i = 0; i < chunk.size(); ++i)
                                         chunk[i] = static_cast<char>((offset + i) * 131 % 251);
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    });
    site.start();
    const auto text = fetch_optional(plain_client(), site.url("/"), LLMS_PATH);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), BODY_CAP);
    EXPECT_GT(text->size(), BODY_CAP - 4);
    EXPECT_EQ(audit(SiteFiles{std::nullopt, text}).size(), 3u);
}

class SiteAuditRows : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("qm_site_audit_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
        fs::remove(path_);
        auto database = *storage::CrawlDatabase::create(path_.string());
        database.insert_crawl_metadata(storage::CrawlMetadata::create("session-1", "http://127.0.0.1/", "test", "{}"));
        database_ = std::make_unique<DatabaseSlot>(std::move(database));
        session_ = std::make_unique<SessionSlot>(std::optional<std::string>("session-1"));
    }
    void TearDown() override {
        database_.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_.string() + suffix);
    }

    storage::CrawlDatabase db() const { return **database_->read(); }

    fs::path path_;
    std::unique_ptr<DatabaseSlot> database_;
    std::unique_ptr<SessionSlot> session_;
};

TEST_F(SiteAuditRows, EachFileGetsOneRowWithItsOwnFindings) {
    auto findings = audit(SiteFiles{"User-agent: GPTBot\nDisallow: /\n", std::nullopt});
    ASSERT_EQ(findings.size(), 2u);
    record_warnings(std::move(findings), "http://127.0.0.1:8080/", *database_, *session_, ROW_CONFIG);

    const auto pages = db().get_pages_by_session("session-1");
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    for (const auto& row : *pages) {
        EXPECT_EQ(row.status_code, 0);
        EXPECT_EQ(row.html_content, "");
        EXPECT_EQ(row.request_headers, "{}");
        EXPECT_EQ(row.response_headers, "{}");
        EXPECT_EQ(row.crawl_config, R"({"ai_readiness":true})");
        EXPECT_FALSE(row.redirected_to);
        EXPECT_FALSE(row.outgoing_links);
        const auto outputs = db().get_analyzer_outputs(*row.id);
        ASSERT_TRUE(outputs);
        ASSERT_EQ(outputs->size(), 1u);
        EXPECT_EQ((*outputs)[0].analyzer_name, "warnings");
        const auto stored = page::output::warnings_from_json_text((*outputs)[0].output_data);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 1u);
        if (row.url == "http://127.0.0.1:8080/robots.txt") {
            EXPECT_EQ((*stored)[0].key, "ai_readiness.training_bot_blocked");
        } else {
            EXPECT_EQ(row.url, "http://127.0.0.1:8080/llms.txt");
            EXPECT_EQ((*stored)[0], i18n::create_simple_warning("ai_readiness.llms_txt_missing"));
            EXPECT_EQ((*outputs)[0].output_data.substr(0, 8), R"([{"key":)");
        }
    }
}

TEST_F(SiteAuditRows, NothingIsStoredWithoutFindingsOrSession) {
    record_warnings({}, "http://127.0.0.1/", *database_, *session_, ROW_CONFIG);
    SessionSlot no_session;
    record_warnings(audit(SiteFiles{}), "http://127.0.0.1/", *database_, no_session, ROW_CONFIG);
    EXPECT_TRUE(db().get_pages_by_session("session-1")->empty());
}

TEST_F(SiteAuditRows, PasswordsOfTheRootAreMaskedInTheRows) {
    record_warnings(audit(SiteFiles{}), "http://ann:secret@127.0.0.1/", *database_, *session_, ROW_CONFIG);
    const auto pages = db().get_pages_by_session("session-1");
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].url, "http://***@127.0.0.1/llms.txt");
}

}  // namespace
}  // namespace sitelens::ai_readiness::site_audit
