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
    void SetUp() override {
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
    write(good / "topic_cluster_graph.html", "<html>{json_data}</html>");
    ASSERT_TRUE(set_template_dir(" " + good.string() + " "));
    EXPECT_EQ(template_dir(), good);
    EXPECT_FALSE(set_template_dir((root_ / "missing").string()));
    EXPECT_EQ(template_dir(), good);
    ASSERT_TRUE(set_template_dir(std::string("   ")));
    EXPECT_FALSE(template_dir());
}

TEST_F(TemplateDir, ResolveUsesOverrideFilesAndRefusesBadOnes) {
    const fs::path d = dir("override");
    write(d / "page.html", "custom page");
    write(d / "index_file.html", "bad \xFF utf8");
    EXPECT_EQ(resolve_in(d, "page.html"), "custom page");
    EXPECT_EQ(resolve_in(d, "page_file.html"), std::string(built_in_template("page_file.html")));
    const auto bad = resolve_in(d, "index_file.html");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display().rfind("Could not read HTML template " + (d / "index_file.html").string() + ": ", 0), 0u);
    EXPECT_EQ(resolve_in(std::nullopt, "Page.html").error().display(), "Page.html is not a recognized HTML template");
    fs::remove_all(d);
    EXPECT_TRUE(resolve_in(d, "page.html"));  // a vanished directory falls back to the built-in text
}

}  // namespace
}  // namespace sitelens::templates
