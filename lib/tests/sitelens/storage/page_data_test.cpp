/*
 * Checks how a crawled page becomes a storable record and what can be read back out of its HTML.
 * The create test covers the header maps, which become JSON text, and the optional fields; the
 * others build a page from a snippet and ask for its title, description or social image. In these
 * getters a value that is blank after trimming counts as absent and gives nullopt, not an empty
 * string.
 */
#include "sitelens/storage/page_data.h"

#include <gtest/gtest.h>

namespace sitelens::storage {
namespace {

PageData page_with(std::string html) {
    return PageData::create("https://example.com/", std::move(html), {}, {}, 200, "{}", "26.11.9", std::nullopt,
                            std::nullopt, std::nullopt);
}

TEST(PageData, CreateWritesHeaderMapsAsCompactObjects) {
    const auto page = PageData::create("https://example.com/", "<p>", {}, {{"content-type", "text/html"}, {"x", "\""}},
                                       404, R"({"k":1})", "26.11.9", "https://example.com/b", "[]", "blog");
    EXPECT_EQ(page.request_headers, "{}");
    EXPECT_EQ(page.response_headers, R"({"content-type":"text/html","x":"\""})");
    EXPECT_EQ(page.status_code, 404);
    EXPECT_EQ(page.id, std::nullopt);
    EXPECT_EQ(page.crawl_session_id, std::nullopt);
    EXPECT_EQ(page.redirected_to, "https://example.com/b");
    EXPECT_EQ(page.outgoing_links, "[]");
    EXPECT_EQ(page.segment_name, "blog");
    // The offset is the last six characters. A timestamp shorter than that would wrap the unsigned
    // subtraction and make substr throw.
    EXPECT_EQ(page.crawl_timestamp.substr(page.crawl_timestamp.size() - 6), "+00:00");
}

TEST(PageData, TitleIsTheTrimmedTextOfTheFirstTitle) {
    // Trimming covers Unicode white space: C2 A0 is a no-break space and E2 80 83 an em space. The
    // literal is split after \xA0 because the c, a and f that follow are hex digits and would be
    // read as part of the escape.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<title>  Home page \n</title>", "Home page"},
        {"<title> \n\t </title>", std::nullopt},
        {"<title>A<b>B</b></title><title>Second</title>", "A<b>B</b>"},  // title content is raw text
        {"<head><title>\xC2\xA0" "caf\xC3\xA9\xE2\x80\x83</title></head>", "caf\xC3\xA9"},  // Unicode white space
        {"<p>no title</p>", std::nullopt},
        {"<title>Fish &amp; chips</title>", "Fish & chips"},
    };
    for (const auto& [html, title] : cases) EXPECT_EQ(page_with(html).get_title(), title) << html;
}

TEST(PageData, DescriptionComesOnlyFromTheFirstMatchingMeta) {
    // The first meta with the exact, case-sensitive name decides alone: in the second case it has
    // no content, so the result is nullopt although a later one says "Second".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<meta name="description" content="  About us  ">)", "About us"},
        {R"(<meta name="description"><meta name="description" content="Second">)", std::nullopt},
        {R"(<meta name="description" content="   ">)", std::nullopt},
        {R"(<meta name="Description" content="case matters">)", std::nullopt},
        {R"(<meta property="description" content="wrong attribute">)", std::nullopt},
    };
    for (const auto& [html, description] : cases)
        EXPECT_EQ(page_with(html).get_description(), description) << html;
}

TEST(PageData, SocialImageFallsBackFromOpenGraphToTwitter) {
    // Unlike the description, a missing or empty og:image does not end the search: twitter:image
    // is tried next, and only when that is blank or absent too is the result nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<meta property="og:image" content=" /og.png "><meta name="twitter:image" content="/tw.png">)", "/og.png"},
        {R"(<meta property="og:image" content=""><meta name="twitter:image" content="/tw.png">)", "/tw.png"},
        {R"(<meta property="og:image"><meta name="twitter:image" content="/tw.png">)", "/tw.png"},
        {R"(<meta name="twitter:image" content="  ">)", std::nullopt},
        {"<p>nothing</p>", std::nullopt},
    };
    for (const auto& [html, image] : cases) EXPECT_EQ(page_with(html).get_social_image(), image) << html;
}

}  // namespace
}  // namespace sitelens::storage
