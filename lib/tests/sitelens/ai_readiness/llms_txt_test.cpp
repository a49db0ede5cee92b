/*
 * Checks the parser and the audit of /llms.txt against literal texts and the finding keys or
 * parsed fields they must give. The audit takes an optional text, where nullopt stands for a file
 * that was not fetched and an empty string for one without content. Its findings are reduced to
 * their keys in order, so a table row compares the whole result at once. The parser is also called
 * directly, to fix which title, summary, sections and links it keeps and to show that arbitrary
 * bytes do not stop it.
 */
#include "sitelens/ai_readiness/llms_txt.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::ai_readiness::llms_txt {
namespace {

std::vector<std::string> keys_of(const std::vector<page::output::WarningOutput>& findings) {
    std::vector<std::string> keys;
    // A finding without a key becomes "(none)", so it shows up as a mismatch in the list instead
    // of being lost.
    for (const auto& finding : findings) keys.push_back(finding.key.value_or("(none)"));
    return keys;
}

// Title, summary and a link stand at the top, so the audit has what it asks for before the filler
// starts. The filler mixes two-byte and three-byte characters, so a cut at a fixed byte could fall
// inside one.
std::string big_file() {
    std::string text = "# Big\n> A large file\n- [Docs](/docs)\n";
    while (text.size() < 600 * 1024) text += "- [Page](https://example.com/page) filler text \xc3\xa9\xe2\x82\xac\n";
    return text;
}

TEST(LlmsTxt, AuditFollowsTheTableOfFiles) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<std::string> keys;
    };
    // Blank lines give the empty finding alone, without the title, summary and link findings that
    // would otherwise follow in that order. The binary row passes a length because its first byte
    // is zero and would end a plain C string; its "# T" is no title, as other bytes precede it on
    // the line.
    const std::vector<Case> cases = {
        {"not fetched", std::nullopt, {"ai_readiness.llms_txt_missing"}},
        {"empty", "", {"ai_readiness.llms_txt_empty"}},
        {"blank lines only", "\n  \r\n\t\n", {"ai_readiness.llms_txt_empty"}},
        {"valid", "# Site\n> What the site is\n\n## Docs\n- [Guide](/guide): the guide\n", {}},
        {"no title", "> Summary\n- [A](https://a.example/)\n", {"ai_readiness.llms_txt_no_title"}},
        {"hash without space is no title", "#Site\n> Summary\n[A](/a)\n", {"ai_readiness.llms_txt_no_title"}},
        {"no summary, no links", "# Site\nplain text\n",
         {"ai_readiness.llms_txt_no_summary", "ai_readiness.llms_txt_no_links"}},
        {"broken links", "# Site\n> S\n- [a](docs/a.md)\n- [b](https://b.example/)\n- [c](mailto:x@y.example)\n",
         {"ai_readiness.llms_txt_unresolvable_links"}},
        {"600 KiB", big_file(), {}},
        {"binary", std::string("\x00\x01\xff\xfe# T\x00\n\x89PNG\r\n\x1a\n", 16),
         {"ai_readiness.llms_txt_no_title", "ai_readiness.llms_txt_no_summary", "ai_readiness.llms_txt_no_links"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(audit(c.text)), c.keys) << c.name;
}

TEST(LlmsTxt, UnresolvableLinkCountGoesIntoTheFinding) {
    // Two of the three links count: docs/a.md has neither scheme nor leading slash, and mailto: is
    // not accepted as absolute here.
    const auto findings = audit(std::string("# Site\n> S\n- [a](docs/a.md)\n- [b](https://b.example/)\n- [c](mailto:x@y.example)\n"));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message,
              "/llms.txt has 2 link(s) that are neither absolute nor root-relative, so they cannot be resolved");
}

TEST(LlmsTxt, ParseReadsTitleSummarySectionsAndLinks) {
    // The first title wins over "# Second" and keeps its raw link markup. The bare ">" is empty,
    // so the later quote line becomes the summary.
    const auto parsed = parse(
        "# First [home](/)\r\n# Second\n>\n## Guides \n> Later summary \n"
        "[a](/a \"Title\") and [b](https://b.example/x)\n  [c]( /c)\n");
    EXPECT_EQ(parsed.title, "First [home](/)");
    EXPECT_EQ(parsed.summary, "Later summary");
    EXPECT_EQ(parsed.sections, std::vector<std::string>{"Guides"});
    // The link on the title line counts; "( /c)" has no target before its blank.
    EXPECT_EQ(parsed.links, (std::vector<std::string>{"/", "/a", "https://b.example/x"}));
}

TEST(LlmsTxt, ParseNeverFailsOnBytesThatAreNoText) {
    std::string noise;
    // 37 is odd, so each run of 256 steps yields every byte value once, line breaks and brackets
    // included.
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 37) & 0xff);
    const auto parsed = parse(noise);
    EXPECT_LE(parsed.links.size(), 4096u);
}

}  // namespace
}  // namespace sitelens::ai_readiness::llms_txt
