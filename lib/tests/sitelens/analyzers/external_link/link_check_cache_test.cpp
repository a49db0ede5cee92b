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
#include "support/failing_allocations.h"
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

// A guarded check refuses a URL that does not parse at once, without a request.
LinkCheckCache::Options guarded(bool remember = true) {
    return {CheckSettings{"QuillmarkTest/1.0", 5s, true}, 1, remember, nullptr, nullptr};
}

bool done_within(const std::shared_ptr<PendingLinkChecks>& page, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!page->done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Holds every thread of a cache of one request place until released, so a check posted meanwhile
// waits in the queue and pages asking for its link wait for it together.
class HeldThreads {
public:
    explicit HeldThreads(LinkCheckCache& cache) : released_(release_.get_future().share()) {
        for (int i = 0; i < 4; ++i) cache.run([released = released_] { released.wait(); });
    }
    ~HeldThreads() { release(); }
    void release() {
        if (!done_) release_.set_value();
        done_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool done_ = false;
};

// Every copy of a link's outcome (remembering it, and each waiting page's own) fails in turn: both
// pages waiting for the link still get it, and a page asking later gets an answer too.
TEST(LinkCheckCacheMemory, AnOutcomeThatCannotBeCopiedStillWakesEveryPageWaitingForIt) {
    ASSERT_TRUE(i18n::I18n::init("en"));
    // The refusal names the URL: with a long one, only the outcome's text and its copies have its size.
    const std::string link = "http://bad host/" + std::string(3000, 'a');
    std::size_t text_bytes = 0;
    {
        LinkCheckCache cache(guarded());
        std::promise<std::size_t> answered;
        cache.check(link, [&](const LinkOutcome& outcome) { answered.set_value(outcome.error.size()); });
        text_bytes = answered.get_future().get();
    }
    ASSERT_GT(text_bytes, 3000u);
    const auto two_pages_wait = [&](long failing) {
        LinkCheckCache cache(guarded());
        HeldThreads held(cache);
        test_support::fail_nth_allocation_of(text_bytes + 1, failing);
        const auto first = PendingLinkChecks::start(cache, {link});
        const auto second = PendingLinkChecks::start(cache, {link});
        held.release();
        EXPECT_TRUE(done_within(first, 10s)) << failing;
        EXPECT_TRUE(done_within(second, 10s)) << failing;
        const long seen = test_support::allocations_of_size_seen();
        test_support::stop_failing_allocations();
        if (failing > 0) EXPECT_TRUE(cache.out_of_memory().load()) << failing;
        EXPECT_TRUE(done_within(PendingLinkChecks::start(cache, {link}), 10s)) << failing;
        return seen;
    };
    const long copies = two_pages_wait(0);
    // The cache's copy and each page's.
    ASSERT_GE(copies, 3);
    for (long failing = 1; failing <= copies; ++failing) two_pages_wait(failing);
}

// Every allocation of a page asking for its links fails in turn, on the asking thread: whatever
// the page learns, no link is left that a later page would wait for forever.
TEST(LinkCheckCacheMemory, MemoryRunningOutWhileAPageAsksLeavesNoLinkWaitingForever) {
    ASSERT_TRUE(i18n::I18n::init("en"));
    const std::vector<std::string> links{"http://bad host/1", "http://bad host/2", "http://bad host/1"};
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembered" : "checked each time");
        for (long allowed = 0;; ++allowed) {
            ASSERT_LT(allowed, 1000);
            LinkCheckCache cache(guarded(remember));
            std::shared_ptr<PendingLinkChecks> page;
            bool thrown = false;
            test_support::fail_allocations_after(allowed);
            try {
                page = PendingLinkChecks::start(cache, links);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            test_support::fail_allocations_after(-1);
            if (page) {
                ASSERT_TRUE(done_within(page, 10s)) << allowed;
            }
            ASSERT_TRUE(done_within(PendingLinkChecks::start(cache, links), 10s)) << allowed;
            if (!thrown && !cache.out_of_memory().load()) break;
        }
    }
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
