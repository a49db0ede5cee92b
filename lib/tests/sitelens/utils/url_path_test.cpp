#include "sitelens/utils/url_path.h"

#include <gtest/gtest.h>

namespace sitelens::utils::url_path {
namespace {

TEST(UrlPath, StripAndExtension) {
    EXPECT_EQ(strip_query_and_fragment("https://h/a?b#c"), "https://h/a");
    EXPECT_EQ(strip_query_and_fragment("https://h/a#frag?x"), "https://h/a");
    EXPECT_EQ(strip_query_and_fragment("?q"), "");
    EXPECT_EQ(strip_query_and_fragment("plain"), "plain");
    EXPECT_TRUE(has_extension("https://h/static/App.JS?v=3", ".js"));
    EXPECT_TRUE(has_extension("https://h/static/App.JS?v=3", "js"));
    EXPECT_FALSE(has_extension("a", ".css"));
    EXPECT_FALSE(has_extension("https://h/app.js.map", ".js"));
}

}  // namespace
}  // namespace sitelens::utils::url_path
