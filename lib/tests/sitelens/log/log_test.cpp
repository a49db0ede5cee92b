#include "sitelens/log/log.h"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "sitelens/i18n/keyed_log.h"
#include "support/log_state.h"

namespace sitelens::log {
namespace {

std::vector<std::string> g_received;
void collect(const char* text) { g_received.emplace_back(text); }

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string temp_path(const char* name) {
    const std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    return path;
}

// Each test leaves the level, the log file and the callback as it found them.
class Logging : public ::testing::Test {
    test_support::LogState restore_;
};

// Runs `body` in a new run of this test binary, where no log file was ever set, whatever the tests
// before it did in this one. Failures inside are printed there and fail the test here.
template <class Body>
void in_fresh_process(Body body) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray results;
            {
                const ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            int failures = 0;
            for (int i = 0; i < results.size(); ++i) {
                const auto& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                ++failures;
                std::fprintf(stderr, "%s:%d: %s\n", result.file_name(), result.line_number(), result.message());
            }
            std::exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(Logging, CallbackWorksBeforeAnyLogFileAndFileRecordsWaitForIt) {
    in_fresh_process([] {
        g_received.clear();
        info("log.starting_stack");  // nothing registered: nothing visible
        set_log_callback(collect);
        warn("log.no_more_urls");
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_EQ(g_received[0], i18n::t("log.no_more_urls"));
        EXPECT_FALSE(enabled(Level::Error));  // the facade drops records until a file is set

        const std::string path = temp_path("qm_log_a.log");
        ASSERT_TRUE(set_log_file(path));
        info_with_params("log.starting_crawl", {{"url", "https://example.com/"}});
        logf(Level::Debug, "quillmark_lib::test", "never written");
        const std::string text = read_file(path);
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] )"
                                                      R"(quillmark_lib::sitelens::log: Starting crawl of https://example.com/\.\.\.\n)")))
            << text;
        EXPECT_EQ(g_received.back(), "Starting crawl of https://example.com/...");
        set_log_callback(nullptr);
    });
}

TEST_F(Logging, EmptyPathInstallsTheLoggerAndLaterFilesAreAppended) {
    ASSERT_TRUE(set_log_file(std::string()));
    EXPECT_TRUE(enabled(Level::Info));
    EXPECT_FALSE(enabled(Level::Debug));
    const std::string path = temp_path("qm_log_b.log");
    { std::ofstream(path) << "earlier line\n"; }
    ASSERT_TRUE(set_log_file(path));
    error_with_params("log.page_analysis_error", {{"url", "u"}, {"error", "e"}});
    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find("[ERROR] quillmark_lib::sitelens::log: \\x1b[91mError analyzing page u: e\\x1b[0m"),
              std::string::npos)
        << text;
}

TEST_F(Logging, FailedOpenKeepsTheEarlierFile) {
    const std::string path = temp_path("qm_log_c.log");
    ASSERT_TRUE(set_log_file(path));
    EXPECT_FALSE(set_log_file(std::string("/nonexistent-dir/x.log")));
    info("log.starting_stack");
    EXPECT_NE(read_file(path).find("Starting stack processing"), std::string::npos);
}

TEST_F(Logging, PasswordsInUrlsNeverReachFileOrCallback) {
    g_received.clear();
    set_log_callback(collect);
    const std::string path = temp_path("qm_log_d.log");
    ASSERT_TRUE(set_log_file(path));
    info_with_params("log.fetching_url", {{"url", "https://ann:hunter2@example.com/a"}});
    logf(Level::Warn, "quillmark_lib::test", "plain record for {}", "http://bob:pw@h/");
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find(":pw@"), std::string::npos);
    EXPECT_NE(text.find("https://***@example.com/a"), std::string::npos);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0], "Fetching URL: https://***@example.com/a");
    set_log_callback(nullptr);
}

TEST_F(Logging, ALevelThatDropsAKeyedRecordDropsItFromTheCallbackToo) {
    g_received.clear();
    set_log_callback(collect);
    const std::string path = temp_path("qm_log_e.log");
    ASSERT_TRUE(set_log_file(path));
    set_max_level(Level::Warn);
    info("log.starting_stack");
    warn("log.no_more_urls");
    set_max_level(Level::Off);
    error_with_params("log.page_analysis_error", {{"url", "u"}, {"error", "e"}});
    set_max_level(Level::Info);
    info("log.starting_stack");
    EXPECT_EQ(g_received, (std::vector<std::string>{i18n::t("log.no_more_urls"), i18n::t("log.starting_stack")}));
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("Error analyzing page"), std::string::npos) << text;
    EXPECT_EQ(text.find("Starting stack processing"), text.rfind("Starting stack processing")) << text;
    EXPECT_NE(text.find("[WARN] quillmark_lib::sitelens::log: "), std::string::npos) << text;
    set_log_callback(nullptr);
}

// A crawl's warnings (limits reached, the browser's sandbox) must reach a user who set no log file;
// other plain records stay in the file.
TEST_F(Logging, ShownRecordsReachTheCallbackWithOrWithoutALogFile) {
    g_received.clear();
    set_log_callback(collect);
    showf(Level::Warn, "quillmark_lib::test", "limit of {} for {}", 5, "http://bob:pw@h/");
    logf(Level::Warn, "quillmark_lib::test", "plain record");
    const std::string path = temp_path("qm_log_f.log");
    ASSERT_TRUE(set_log_file(path));
    showf(Level::Warn, "quillmark_lib::test", "second limit");
    logf(Level::Warn, "quillmark_lib::test", "another plain record");
    EXPECT_EQ(g_received, (std::vector<std::string>{"limit of 5 for http://***@h/", "second limit"}));
    const std::string text = read_file(path);
    EXPECT_NE(text.find("[WARN] quillmark_lib::test: second limit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN] quillmark_lib::test: another plain record\n"), std::string::npos) << text;
    set_max_level(Level::Error);
    showf(Level::Warn, "quillmark_lib::test", "dropped by the level");
    EXPECT_EQ(g_received.size(), 2u);
    set_log_callback(nullptr);
}

TEST_F(Logging, CallbackTextsWithNulArriveCutAtTheNul) {
    g_received.clear();
    set_log_callback(collect);
    invoke_callback(std::string("before\0after", 12));
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0], "before");
    set_log_callback(nullptr);
}

}  // namespace
}  // namespace sitelens::log
