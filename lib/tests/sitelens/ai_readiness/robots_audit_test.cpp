#include "sitelens/ai_readiness/robots_audit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/i18n/warnings.h"

namespace sitelens::ai_readiness::robots_audit {
namespace {

using page::output::Severity;
using page::output::WarningOutput;

std::vector<std::string> keys_of(const std::vector<WarningOutput>& findings) {
    std::vector<std::string> keys;
    for (const auto& finding : findings) keys.push_back(finding.key.value_or("(none)"));
    return keys;
}

std::vector<std::string> repeat(const std::string& key, std::size_t times) { return std::vector<std::string>(times, key); }

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::string TRAINING = "ai_readiness.training_bot_blocked";
const std::string SEARCH = "ai_readiness.search_bot_blocked";
const std::string USER = "ai_readiness.user_action_bot_blocked";
const std::string NO_RETRIEVAL = "ai_readiness.no_retrieval_access";

TEST(AiCrawlers, TableHoldsThirteenCrawlersInFindingOrder) {
    ASSERT_EQ(crawlers::AI_CRAWLERS.size(), 13u);
    EXPECT_EQ(crawlers::AI_CRAWLERS.front().bot, "GPTBot");
    EXPECT_EQ(crawlers::AI_CRAWLERS[10].vendor, "Common Crawl");
    EXPECT_EQ(crawlers::AI_CRAWLERS.back().bot, "meta-externalagent");
    EXPECT_EQ(crawlers::AI_CRAWLERS.back().purpose, crawlers::CrawlerPurpose::Training);
}

TEST(RobotsAudit, FindingsFollowTheTableOfRobotsFiles) {
    struct Case {
        const char* name;
        std::string robots;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"not robots at all", "<html>hello</html>\n\x01\xff", {}},
        {"all blocked by star", "User-agent: *\nDisallow: /\n", {"ai_readiness.all_ai_crawlers_blocked"}},
        {"star blocked, one search bot allowed",
         "User-agent: *\nDisallow: /\n\nUser-agent: OAI-SearchBot\nAllow: /\n",
         {TRAINING, USER, TRAINING, SEARCH, USER, SEARCH, USER, TRAINING, TRAINING, TRAINING, TRAINING, TRAINING}},
        {"the three search bots only",
         "User-agent: OAI-SearchBot\nUser-agent: Claude-SearchBot\nUser-agent: PerplexityBot\nDisallow: /\n",
         {SEARCH, SEARCH, SEARCH, NO_RETRIEVAL}},
        {"GPTBot only", "User-agent: GPTBot\nDisallow: /\n", {TRAINING}},
        {"deeper path only", "User-agent: *\nDisallow: /private/\n", {}},
        {"lower-case token", "User-agent: gptbot\nDisallow: /\n", {TRAINING}},
        {"named group replaces star",
         "User-agent: *\nDisallow: /\n\nUser-agent: GPTBot\nAllow: /\n",
         concat({{SEARCH, USER, TRAINING, SEARCH, USER, SEARCH, USER}, repeat(TRAINING, 5), {NO_RETRIEVAL}})},
        {"empty disallow blocks nothing", "User-agent: *\nDisallow:\n", {}},
        {"CRLF line ends", "User-agent: CCBot\r\nDisallow: /\r\n", {TRAINING}},
        {"user-action bots", "User-agent: ChatGPT-User\nUser-agent: Claude-User\nDisallow: /\n", {USER, USER}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(audit(c.robots)), c.keys) << c.name;
    }
}

TEST(RobotsAudit, FindingsNameTheBotAndVendorWithCatalogueSeverity) {
    const auto all = audit("User-agent: *\nDisallow: /\n");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].message,
              "robots.txt blocks all 13 known AI crawlers, so this site cannot be read or cited by any assistant");
    EXPECT_EQ(all[0].severity, Severity::high);

    const auto gpt = audit("User-agent: GPTBot\nDisallow: /\n");
    ASSERT_EQ(gpt.size(), 1u);
    EXPECT_EQ(gpt[0].message,
              "robots.txt blocks GPTBot (OpenAI), a model-training crawler. This costs no traffic and is often deliberate");
    EXPECT_EQ(gpt[0].severity, Severity::low);
    EXPECT_EQ(gpt[0].link, i18n::create_simple_warning("ai_readiness.training_bot_blocked").link);

    const auto search = audit("User-agent: PerplexityBot\nDisallow: /\n");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_NE(search[0].message.find("PerplexityBot (Perplexity)"), std::string::npos);
    EXPECT_EQ(search[0].severity, Severity::high);

    const auto user = audit("User-agent: Claude-User\nDisallow: /\n");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].severity, Severity::medium);
    EXPECT_EQ(audit("User-agent: OAI-SearchBot\nUser-agent: Claude-SearchBot\nUser-agent: PerplexityBot\nDisallow: /\n")
                  .back()
                  .message,
              "Every AI retrieval crawler is blocked, so this site cannot be cited in any assistant's answers");
}

TEST(RobotsAudit, VerdictsListEveryCrawlerInTableOrder) {
    const auto verdicts = evaluate("User-agent: Bytespider\nDisallow: /\n");
    ASSERT_EQ(verdicts.size(), 13u);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_EQ(verdicts[i].crawler, crawlers::AI_CRAWLERS[i]);
        EXPECT_EQ(verdicts[i].allowed, verdicts[i].crawler.bot != "Bytespider") << verdicts[i].crawler.bot;
    }
}

}  // namespace
}  // namespace sitelens::ai_readiness::robots_audit
