// The crawl's link-check cache against a real server on 127.0.0.1: each link asked once however
// many pages want it at once, the checks of many links side by side within the bound, names that do
// not resolve asked once, pages' findings put where the analyzer's turn would have put them, and
// the cache surviving its own threads dropping it.
#include "sitelens/analyzers/external_link/link_check_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/page/page.h"
#include "support/local_server.h"

namespace sitelens::analyzers::external_link {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;

class LinkCheckCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::I18n::init("en"));
        server_.server().Get(R"(/(ok|gone)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++running_;
            {
                std::lock_guard lock(mutex_);
                ++requests_[req.method + " " + req.path];
                most_at_once_ = std::max(most_at_once_, now);
            }
            std::this_thread::sleep_for(200ms);
            --running_;
            res.status = req.matches[1] == "ok" ? 200 : 404;
        });
        server_.start();
    }

    LinkCheckCache::Options options(std::size_t max_in_flight) const {
        return {CheckSettings{"QuillmarkTest/1.0", 5s, false}, max_in_flight, true, nullptr, nullptr};
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    int requests(const std::string& key) {
        std::lock_guard lock(mutex_);
        return requests_[key];
    }
    int total_requests() {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [key, count] : requests_) total += count;
        return total;
    }

    LocalServer server_;
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    int most_at_once_ = 0;
};

std::vector<std::string> messages(const std::vector<WarningOutput>& findings) {
    std::vector<std::string> out;
    for (const auto& finding : findings) out.push_back(finding.message);
    return out;
}

TEST_F(LinkCheckCacheTest, PagesAskingForTheSameLinksAtOnceMakeOneRequestPerLink) {
    LinkCheckCache cache(options(8));
    const std::vector<std::string> links{url("/ok/1"), url("/gone/2"), url("/ok/3"), url("/gone/2")};
    std::vector<std::shared_ptr<PendingLinkChecks>> pages;
    for (int page = 0; page < 6; ++page) pages.push_back(PendingLinkChecks::start(cache, links));
    for (const auto& page : pages) page->wait();
    // A page arriving after the checks is answered at once.
    const auto late = PendingLinkChecks::start(cache, links);
    EXPECT_TRUE(late->done());
    pages.push_back(late);

    const std::string gone = "External link returned error status: " + url("/gone/2");
    for (const auto& page : pages) EXPECT_EQ(messages(page->findings()), (std::vector<std::string>{gone, gone}));
    EXPECT_EQ(requests("HEAD /ok/1"), 1);
    EXPECT_EQ(requests("HEAD /gone/2"), 1);
    EXPECT_EQ(requests("HEAD /ok/3"), 1);
    EXPECT_EQ(total_requests(), 3);
}

TEST_F(LinkCheckCacheTest, ChecksRunSideBySideWithinTheBound) {
    LinkCheckCache cache(options(4));
    std::vector<std::string> links;
    for (int i = 0; i < 12; ++i) links.push_back(url("/ok/" + std::to_string(i)));
    const auto page = PendingLinkChecks::start(cache, links);
    page->wait();
    EXPECT_TRUE(page->findings().empty());
    EXPECT_EQ(total_requests(), 12);
    std::lock_guard lock(mutex_);
    EXPECT_GE(most_at_once_, 2);
    EXPECT_LE(most_at_once_, 4);
}

TEST_F(LinkCheckCacheTest, AnUnresolvableNameIsAskedOncePerCrawl) {
    LinkCheckCache cache(options(4));
    std::vector<std::string> links;
    for (int i = 0; i < 6; ++i) links.push_back("http://nowhere-" + std::string("at-all") + ".invalid/page/" + std::to_string(i));
    const auto first = PendingLinkChecks::start(cache, links);
    const auto second = PendingLinkChecks::start(cache, {"https://NOWHERE-at-all.invalid/other"});
    first->wait();
    second->wait();

    EXPECT_EQ(cache.unresolved_hosts()->lookups(), 1u);
    const auto findings = first->findings();
    ASSERT_EQ(findings.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(findings[i].key, "external_link.access_failed");
        EXPECT_TRUE(findings[i].message.starts_with("Failed to access external link: " + links[i] + ". Error: could not resolve host"))
            << findings[i].message;
    }
    ASSERT_EQ(second->findings().size(), 1u);
}

TEST_F(LinkCheckCacheTest, ReadyRunsOnceWhenTheLastOutcomeArrivesOrAtOnce) {
    LinkCheckCache cache(options(2));
    std::atomic<int> ready{0};
    const auto page = PendingLinkChecks::start(cache, {url("/ok/7"), url("/gone/8")});
    page->when_done([&] { ++ready; });
    page->wait();
    // The call comes on the checking thread, after the last outcome; wait for it.
    for (int i = 0; i < 200 && ready.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ready.load(), 1);
    page->when_done([&] { ++ready; });
    EXPECT_EQ(ready.load(), 2);
    EXPECT_TRUE(PendingLinkChecks::start(cache, {})->done());
}

TEST_F(LinkCheckCacheTest, ACacheDroppedByItsOwnJobEndsCleanly) {
    auto cache = std::make_shared<LinkCheckCache>(options(2));
    std::promise<void> finished;
    auto done = finished.get_future();
    std::weak_ptr<LinkCheckCache> watch = cache;
    cache->run([held = cache, &finished]() mutable {
        held.reset();
        finished.set_value();
    });
    cache.reset();
    done.wait();
    for (int i = 0; i < 200 && !watch.expired(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
}

// Findings put in later must land exactly where merging them in the analyzer's turn puts them.
TEST(DeferredLinkFindings, InsertedFindingsMatchTheMergeInTheAnalyzersTurn) {
    ASSERT_TRUE(i18n::I18n::init("en"));
    LocalServer server;
    server.server().Get(R"(/gone/(\d+))", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    const auto warning = [](const std::string& text) {
        WarningOutput w;
        w.message = text;
        return w;
    };
    const std::string a = server.url("/gone/1");
    const std::string b = server.url("/gone/2");
    struct Case {
        const char* name;
        std::vector<std::string> before, links, after;
    };
    const Case cases[] = {
        {"no findings", {"x", "y"}, {}, {"z"}},
        {"between", {"x"}, {a, b}, {"z", "w"}},
        {"twice the same link", {"x"}, {a, a, b}, {"z"}},
        {"at the end", {"x", "y"}, {b}, {}},
        {"at the start", {}, {a}, {"z"}},
        {"already there before", {"External link returned error status: " + a}, {a, b}, {"z"}},
        {"a later finding with the same text", {"x"}, {a}, {"External link returned error status: " + a, "z"}},
    };
    LinkCheckCache cache({CheckSettings{"QuillmarkTest/1.0", 5s, false}, 4, true, nullptr, nullptr});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checks = PendingLinkChecks::start(cache, c.links);
        checks->wait();

        std::vector<WarningOutput> merged;
        std::unordered_set<std::string> seen;
        std::vector<WarningOutput> before, after;
        for (const auto& text : c.before) before.push_back(warning(text));
        for (const auto& text : c.after) after.push_back(warning(text));
        page::merge_warnings(merged, seen, before);
        page::merge_warnings(merged, seen, checks->findings());
        page::merge_warnings(merged, seen, after);

        std::vector<WarningOutput> deferred;
        std::unordered_set<std::string> deferred_seen;
        page::merge_warnings(deferred, deferred_seen, before);
        const std::size_t position = deferred.size();
        page::merge_warnings(deferred, deferred_seen, after);
        insert_findings(deferred, DeferredLinkFindings{position, checks});

        EXPECT_EQ(messages(deferred), messages(merged));
    }
}

}  // namespace
}  // namespace sitelens::analyzers::external_link
