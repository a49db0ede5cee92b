/*
 * Checks the report that writes one JSON file per stored page into a folder. Each test stores a
 * session through ReportFixture, runs generate_json_files and reads the files back, comparing
 * either the exact text or parsed values. The covered rules are the naming of files, what happens
 * to files already in the folder, and the errors for folders that cannot be made or written.
 */
#include "sitelens/output/generators/json_files.h"

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/json/json_writer.h"
#include "../report_fixture.h"

namespace sitelens::output::generators::json_files {
namespace {

using testing::read_file;
using testing::ReportFixture;

constexpr const char* SESSION = "690b9b80-4d98cf";

TEST(JsonFilesReport, OnePrettyFilePerPageWithSortedKeys) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The stored keys are in the order z, a and the file must have them sorted. The second output
    // is not valid JSON and must be left out without failing the page.
    fixture.add_page(SESSION, {"https://shop.test/a-b/c?x=1",
                               "2025-01-01T00:00:01Z",
                               {{"complete_analysis", R"({"z": 1, "a": [1.0, "x"]})"}, {"broken", "{"}}});
    fixture.add_page(SESSION, {"https://shop.test/a-b/c?x=1", "2025-01-01T00:00:02Z", {}, 404});
    // Neither nested nor pages exists yet, so the generator has to make the whole path.
    const std::string folder = fixture.file("nested/pages");
    ASSERT_TRUE(generate_json_files(fixture.pages(SESSION), folder));
    EXPECT_EQ(read_file(folder + "/https___shop_test_a-b_c_x_1.json"),
              "{\n"
              "  \"complete_analysis\": {\n"
              "    \"a\": [\n"
              "      1.0,\n"
              "      \"x\"\n"
              "    ],\n"
              "    \"z\": 1\n"
              "  },\n"
              "  \"crawl_timestamp\": \"2025-01-01T00:00:01Z\",\n"
              "  \"status_code\": 200,\n"
              "  \"url\": \"https://shop.test/a-b/c?x=1\"\n"
              "}\n");
    // The same URL stored twice keeps both pages.
    const auto second = nlohmann::json::parse(read_file(folder + "/https___shop_test_a-b_c_x_1_2.json"));
    EXPECT_EQ(second["status_code"], 404);
}

TEST(JsonFilesReport, ExistingFolderIsReusedAndUnwritableFolderFails) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {}});
    const std::string folder = fixture.file("pages");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/keep.txt") << "mine";
    // The old file is longer than the new text. If it were not truncated, the leftover x
    // characters would make the parse below fail.
    std::ofstream(folder + "/https___shop_test_.json") << std::string(5000, 'x');
    ASSERT_TRUE(generate_json_files(fixture.pages(SESSION), folder));
    EXPECT_EQ(read_file(folder + "/keep.txt"), "mine");
    EXPECT_EQ(nlohmann::json::parse(read_file(folder + "/https___shop_test_.json"))["url"], "https://shop.test/");

    std::ofstream(fixture.file("plain")) << "x";
    const auto under_file = generate_json_files(fixture.pages(SESSION), fixture.file("plain/pages"));
    EXPECT_FALSE(under_file);
    // Root may write to a folder whatever its mode, so the refusal cannot be provoked when the
    // tests run as root.
    if (::geteuid() != 0) {
        const std::string locked = fixture.file("locked");
        std::filesystem::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        // The result is kept and the mode restored before the assertions, because a failing ASSERT
        // leaves the test at once and would leave the folder locked.
        const auto refused = generate_json_files(fixture.pages(SESSION), locked);
        ::chmod(locked.c_str(), 0700);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "Permission denied");
    }
}

}  // namespace
}  // namespace sitelens::output::generators::json_files
