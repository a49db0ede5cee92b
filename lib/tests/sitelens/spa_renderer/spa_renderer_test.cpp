// Tests of the renderer's document read and its retries, with a real headless Chromium.
#include "sitelens/spa_renderer/spa_renderer.h"

#include <chrono>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser_support.h"
#include "support/local_server.h"

namespace sitelens::spa_renderer {
namespace {

using namespace std::chrono_literals;
using test_support::BrowserScope;
using test_support::LocalServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(SPARenderer, ErrorTexts) {
    EXPECT_EQ(display_text(SPAError::DOMNotFound), "Could not extract DOM content");
    EXPECT_EQ(debug_text(SPAError::DOMNotFound), "DOMNotFound");
    EXPECT_EQ(to_error(SPAError::DOMNotFound).display(), "Could not extract DOM content");
}

TEST(SPARenderer, ReadsTheDocumentAndRetriesAMissingOne) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    std::mutex mutex;
    std::vector<std::string> user_agents;
    server.server().Get("/doc", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        user_agents.push_back(req.get_header_value("User-Agent"));
        res.set_content("<p>Hello</p>", "text/html");
    });
    // The document element is gone once the page has loaded.
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<body><script>addEventListener('load', () => document.documentElement.remove())</script>",
                        "text/html");
    });
    server.start();
    {
        auto renderer = SPARenderer::create("QuillmarkTest/1.0 (renderer)");
        ASSERT_TRUE(renderer) << renderer.error().display();
        auto tab = renderer->browser().new_tab();
        ASSERT_TRUE(tab) << tab.error().display();
        {
            auto step = tab->navigate(server.url("/doc"));
            ASSERT_TRUE(step) << step.error().display();
        }
        {
            auto step = tab->wait_until_navigated();
            ASSERT_TRUE(step) << step.error().display();
        }

        auto html = renderer->get_dom_content_with_retry(*tab, 3);
        ASSERT_TRUE(html) << html.error().display();
        EXPECT_EQ(*html, "<html><head></head><body><p>Hello</p></body></html>");
        {
            std::lock_guard lock(mutex);
            EXPECT_THAT(user_agents, ::testing::ElementsAre("QuillmarkTest/1.0 (renderer)"));
        }

        auto none = renderer->get_dom_content_with_retry(*tab, 0);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().display(), "Could not extract DOM content");

        {
            auto step = tab->navigate(server.url("/gone"));
            ASSERT_TRUE(step) << step.error().display();
        }
        {
            auto step = tab->wait_until_navigated();
            ASSERT_TRUE(step) << step.error().display();
        }
        const auto started = std::chrono::steady_clock::now();
        auto missing = renderer->get_dom_content_with_retry(*tab, 3);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "Could not extract DOM content");
        EXPECT_GE(waited, 2s);  // two pauses between the three reads
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

}  // namespace
}  // namespace sitelens::spa_renderer
