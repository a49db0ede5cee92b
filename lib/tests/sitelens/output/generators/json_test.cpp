/*
 * Checks the report that puts a whole session into one JSON document. The tests store pages
 * through ReportFixture, run generate_json and compare the file with a golden text, with a fresh
 * print of its own parsed content, or with a literal. They also cover a session without pages, an
 * older file at the path and a missing folder.
 */
#include "sitelens/output/generators/json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/json/json_writer.h"
#include "../report_fixture.h"

namespace sitelens::output::generators::json {
namespace {

using testing::add_golden_session;
using testing::golden;
using testing::read_file;
using testing::ReportFixture;

TEST(JsonReport, GoldenSession) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report.json");
    ASSERT_TRUE(generate_json(fixture.pages(testing::GOLDEN_SESSION), path));
    EXPECT_EQ(read_file(path), golden("golden_session.json"));
}

// Written page by page, the report is still exactly the pretty print of the whole document.
TEST(JsonReport, StreamedTextEqualsPrettyPrintOfWholeDocument) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report.json");
    ASSERT_TRUE(generate_json(fixture.pages(testing::GOLDEN_SESSION), path));
    const std::string text = read_file(path);
    const auto document = nlohmann::json::parse(text);
    // Parsing and printing again gives the library's own layout, so a wrong comma, indent or key
    // order at a seam between two pages shows up as a difference.
    EXPECT_EQ(text, sitelens::json::dump(document, sitelens::json::Style::Pretty) + "\n");
    ASSERT_EQ(document["pages"].size(), 3u);
    // This report takes no output options, so n-grams and findings of every severity stay in.
    EXPECT_EQ(document["pages"][0]["complete_analysis"]["ngrams_1"]["shop"], 3);
    EXPECT_EQ(document["pages"][0]["complete_analysis"]["warnings"].size(), 3u);
}

TEST(JsonReport, SessionWithoutPagesIsAnEmptyArray) {
    ReportFixture fixture;
    // No session with this id was added. That gives a valid, empty report and not an error.
    const std::string path = fixture.file("report.json");
    ASSERT_TRUE(generate_json(fixture.pages("690b9b80-000000"), path));
    EXPECT_EQ(read_file(path), "{\n  \"pages\": []\n}\n");
}

TEST(JsonReport, ExistingFileIsTruncatedAndMissingFolderFails) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report.json");
    {
        // The inner scope closes the stream, so the old bytes are on disk before the report is
        // written over them.
        std::ofstream old(path);
        old << std::string(100000, 'x');
    }
    ASSERT_TRUE(generate_json(fixture.pages(testing::GOLDEN_SESSION), path));
    EXPECT_EQ(read_file(path), golden("golden_session.json"));

    // The parent folders are not made for the caller; the system's error comes back instead.
    const auto missing = generate_json(fixture.pages(testing::GOLDEN_SESSION), fixture.file("no/such/report.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace sitelens::output::generators::json
