/*
 * Checks the XML report from its two text helpers up to whole files. escape_xml covers element
 * text and attribute values, cdata_section wraps stored analyzer output, and generate_xml writes
 * the pages of a session to a path that the tests read back and compare byte for byte.
 */
#include "sitelens/output/generators/xml.h"

#include <gtest/gtest.h>

#include "../report_fixture.h"

namespace sitelens::output::generators::xml {
namespace {

using testing::read_file;
using testing::ReportFixture;

constexpr const char* SESSION = "690b9b80-4d98cf";

TEST(EscapeXml, AmpersandFirstThenTheOthers) {
    // The trailing "&amp;" becomes "&amp;amp;", so text that looks escaped is escaped again and
    // reads back unchanged. Replacing "&" after the others would turn "&lt;" into "&amp;lt;".
    EXPECT_EQ(escape_xml(R"(a&b<c>d"e'f&amp;)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;");
    EXPECT_EQ(escape_xml("plain"), "plain");
}

TEST(XmlReport, CdataNeverEndsEarly) {
    // "]]>" would close the section, so it is split after "]]": one section ends there and a new
    // one opens with ">". For "a]]>b" the parts are "a]]" and ">b". A plain "]]" at the end needs
    // no split, since the first "]]>" is still the closing one.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "<![CDATA[{}]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"]]", "<![CDATA[]]]]>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(cdata_section(text), expected) << text;
}

TEST(XmlReport, ExactLayout) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The analyzer results go into the file as stored, spaces included, and need not be JSON. The
    // URL and the analyzer name are escaped instead, since they sit in element text and in an
    // attribute.
    fixture.add_page(SESSION, {"https://shop.test/?a=1&b=<2>",
                               "2025-01-01T00:00:01Z",
                               {{"complete_analysis", R"({"title": "Tom's \"]]>\" page"})"},
                                {"odd\"name", "not json at all"}}});
    // A failed page without results is still listed, with its status and an analyzers element that
    // has no children.
    fixture.add_page(SESSION, {"https://shop.test/empty", "2025-01-01T00:00:02Z", {}, 404});
    const std::string path = fixture.file("report.xml");
    ASSERT_TRUE(generate_xml(fixture.pages(SESSION), path));
    EXPECT_EQ(read_file(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<pages>\n"
              "  <page>\n"
              "    <url>https://shop.test/?a=1&amp;b=&lt;2&gt;</url>\n"
              "    <status_code>200</status_code>\n"
              "    <crawl_timestamp>2025-01-01T00:00:01Z</crawl_timestamp>\n"
              "    <analyzers>\n"
              "      <analyzer name=\"complete_analysis\">\n"
              "        <![CDATA[{\"title\": \"Tom's \\\"]]]]><![CDATA[>\\\" page\"}]]>\n"
              "      </analyzer>\n"
              "      <analyzer name=\"odd&quot;name\">\n"
              "        <![CDATA[not json at all]]>\n"
              "      </analyzer>\n"
              "    </analyzers>\n"
              "  </page>\n"
              "  <page>\n"
              "    <url>https://shop.test/empty</url>\n"
              "    <status_code>404</status_code>\n"
              "    <crawl_timestamp>2025-01-01T00:00:02Z</crawl_timestamp>\n"
              "    <analyzers>\n"
              "    </analyzers>\n"
              "  </page>\n"
              "</pages>\n");
}

TEST(XmlReport, EmptySessionAndUnwritablePath) {
    ReportFixture fixture;
    const std::string path = fixture.file("report.xml");
    // A session without pages still succeeds and leaves a well-formed document with an empty pages
    // element.
    ASSERT_TRUE(generate_xml(fixture.pages(SESSION), path));
    EXPECT_EQ(read_file(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pages>\n</pages>\n");
    // The parent folder is not created on the way, so opening the file fails and the system's own
    // message is passed on.
    const auto missing = generate_xml(fixture.pages(SESSION), fixture.file("no/such/report.xml"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace sitelens::output::generators::xml
