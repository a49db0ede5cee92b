/*
 * Checks how a template directory on disk is validated, selected and turned into a rendering
 * engine, with built-in texts standing in for files the directory does not hold. The fixture gives
 * each test an empty scratch tree and clears the selected directory first, because that setting
 * outlives a single test. One test goes through the setting with set_template_dir and
 * template_dir, while the calls ending in _in take the directory as an argument. Failures are
 * compared by their display text, so rewording a message means changing it here too.
 */
#include "sitelens/templates/template_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace sitelens::templates {
namespace {
namespace fs = std::filesystem;

class TemplateDir : public ::testing::Test {
protected:
    // The tree is removed before it is created, so files left by an earlier run with the same
    // process id cannot leak in. Passing nullopt clears the selected directory, which a test that
    // stopped at a failed assertion may have left pointing into a deleted tree.
    void SetUp() override {
        // The process id keeps test processes that run at the same time from deleting each other's
        // files.
        root_ = fs::path(::testing::TempDir()) / ("qm_tpl_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        ASSERT_TRUE(set_template_dir(std::nullopt));
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path dir(const char* name) {
        const fs::path p = root_ / name;
        fs::create_directories(p);
        return p;
    }
    // The temporary stream closes at the end of the statement, so the text has been handed to the
    // file when write returns. Binary mode keeps newlines as given.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    fs::path root_;
};

TEST_F(TemplateDir, RejectionMessagesNameTheProblem) {
    const fs::path notes = dir("notes");
    write(notes / "notes.txt", "x");
    write(notes / "b", "x");
    fs::create_directories(notes / "page.html");  // a directory with a template name does not count
    const auto rejected = validate_dir(notes);
    ASSERT_FALSE(rejected);
    // The files are created as notes.txt and then b, but the message expects b first: the listing
    // is in name order, whatever order the file system returns.
    EXPECT_EQ(rejected.error().display(),
              "HTML template directory " + notes.string() +
                  " holds none of the recognized templates (index_file.html, page_file.html, page.html, "
                  "sitemap_graph.html, topic_cluster_graph.html); it contains: b, notes.txt, page.html");

    const fs::path empty = dir("empty");
    EXPECT_EQ(validate_dir(empty).error().display(),
              "HTML template directory " + empty.string() +
                  " holds none of the recognized templates (index_file.html, page_file.html, page.html, "
                  "sitemap_graph.html, topic_cluster_graph.html); it is empty");
    EXPECT_EQ(validate_dir(root_ / "missing").error().display(),
              "HTML template directory " + (root_ / "missing").string() + " does not exist");
    write(root_ / "file", "x");
    EXPECT_EQ(validate_dir(root_ / "file").error().display(),
              "HTML template path " + (root_ / "file").string() + " is not a directory");
}

TEST_F(TemplateDir, SettingTrimsBlanksClearAndRejectionsKeepThePrevious) {
    const fs::path good = dir("good");
    // One recognized file out of the five is enough for a directory to be accepted.
    write(good / "topic_cluster_graph.html", "<html>{json_data}</html>");
    ASSERT_TRUE(set_template_dir(" " + good.string() + " "));
    EXPECT_EQ(template_dir(), good);
    EXPECT_FALSE(set_template_dir((root_ / "missing").string()));
    EXPECT_EQ(template_dir(), good);
    // Blanks trim to nothing and count as a request to clear, so this succeeds where a missing
    // directory fails.
    ASSERT_TRUE(set_template_dir(std::string("   ")));
    EXPECT_FALSE(template_dir());
}

TEST_F(TemplateDir, ResolveUsesOverrideFilesAndRefusesBadOnes) {
    const fs::path d = dir("override");
    write(d / "page.html", "custom page");
    // The byte FF cannot occur in UTF-8, so this file exists but its text is refused. A bad
    // override is an error, whereas an absent one falls back to the built-in text.
    write(d / "index_file.html", "bad \xFF utf8");
    EXPECT_EQ(resolve_in(d, "page.html"), "custom page");
    EXPECT_EQ(resolve_in(d, "page_file.html"), std::string(built_in_template("page_file.html")));
    const auto bad = resolve_in(d, "index_file.html");
    ASSERT_FALSE(bad);
    // Searching backwards from position 0 can match only at the beginning, so this is a prefix
    // test and the reason after the colon is left open.
    EXPECT_EQ(bad.error().display().rfind("Could not read HTML template " + (d / "index_file.html").string() + ": ", 0), 0u);
    EXPECT_EQ(resolve_in(std::nullopt, "Page.html").error().display(), "Page.html is not a recognized HTML template");
    fs::remove_all(d);
    EXPECT_TRUE(resolve_in(d, "page.html"));  // a vanished directory falls back to the built-in text
}

TEST_F(TemplateDir, EngineForInNamesTheTemplateThatDoesNotParse) {
    const fs::path d = dir("broken");
    write(d / "index_file.html", "<h1>{% if total_pages %}\nopen");
    // The first two names have no file in the directory and come from the built-in texts, so the
    // failure must be traced to the third and name its path.
    const auto engine = engine_for_in(d, {"page.html", "page_file.html", "index_file.html"});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().display(),
              "Could not parse HTML template " + (d / "index_file.html").string() +
                  ": syntax error in template index_file.html: line 2: unexpected end of template: the 'if' block "
                  "opened on line 1 is not closed");
    const auto unknown = engine_for_in(std::nullopt, {"page.html", "nope.html"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "nope.html is not a recognized HTML template");
    // An empty list is a valid request that gives an engine without even page.html in it.
    const auto none = engine_for_in(std::nullopt, {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_template("page.html"));
}

TEST_F(TemplateDir, OverrideTemplatesReachNothingButTheirContext) {
    const fs::path d = dir("hostile");
    write(d / "page.html", "{% include '/etc/passwd' %}");
    const auto engine = engine_for_in(d, {"page.html"});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().display(), "Could not parse HTML template " + (d / "page.html").string() +
                                            ": syntax error in template page.html: line 1: unknown tag 'include'");
}

// The built-in templates print nothing that may be missing: each renders with only the
// variables that are always present.
TEST_F(TemplateDir, BuiltInTemplatesRenderWithEveryOptionalValueAbsent) {
    auto engine = engine_for_in(std::nullopt, {"page.html", "page_file.html", "index_file.html"});
    ASSERT_TRUE(engine) << engine.error().display();
    using templating::List;
    using templating::Map;
    using templating::Value;
    Map page;
    page.set("url", Value("javascript:alert(1)"));
    page.set("date", Value(""));
    page.set("title", Value("No Title"));
    page.set("total_word_count", Value(0));
    // These keys are set to empty values and not left out, because looping over an undefined name
    // is a render error.
    for (const char* list : {"internal_links", "external_links", "images", "scripts", "stylesheets"})
        page.set(list, Value(List{}));
    page.set("http_urls", Value(Map{}));
    const auto body = engine->render("page.html", Value(page));
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_NE(body->find("No keyword analysis data available."), std::string::npos);
    EXPECT_EQ(body->find("<a href"), std::string::npos);  // a javascript: URL is never a link
    EXPECT_EQ(body->find("Social Media Previews"), std::string::npos);

    Map wrapper;
    wrapper.set("url", Value("javascript:alert(1)"));
    wrapper.set("title", Value("N/A"));
    // The rendered body is a string value in the second context, so the page has to be rendered
    // before its wrapper.
    wrapper.set("page_content", Value(*body));
    const auto document = engine->render("page_file.html", Value(wrapper));
    ASSERT_TRUE(document) << document.error().display();
    EXPECT_NE(document->find("SEO Analysis for N/A"), std::string::npos);
    EXPECT_NE(document->find("No keyword analysis data available."), std::string::npos);

    Map index;
    index.set("date", Value("2025-01-01 00:00:00"));
    index.set("total_pages", Value(0));
    index.set("total_issues", Value(0));
    index.set("avg_issues", Value(0.0));
    index.set("top_pages", Value(List{}));
    index.set("sorted_pages", Value(List{}));
    index.set("keyword_analysis", Value(List{}));
    const auto summary = engine->render("index_file.html", Value(index));
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_NE(summary->find("SEO Analysis Summary"), std::string::npos);
    EXPECT_EQ(summary->find("Keyword Analysis"), std::string::npos);
}

}  // namespace
}  // namespace sitelens::templates
