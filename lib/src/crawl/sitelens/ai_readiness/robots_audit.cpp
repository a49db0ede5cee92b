// Robots verdicts for the known AI crawlers and their findings.
#include "sitelens/ai_readiness/robots_audit.h"

#include <algorithm>
#include <string>

#include "sitelens/crawler/robots.h"
#include "sitelens/i18n/warnings.h"

namespace sitelens::ai_readiness::robots_audit {
namespace {

using crawlers::CrawlerPurpose;

// Turns the text of a robots.txt into findings about the known AI crawlers. One pass gives each
// crawler in the table a verdict, and audit condenses the verdicts into a single finding when all
// are blocked, or else one per blocked crawler, keyed by its purpose. Table order carries through
// to the findings.
std::string_view key_for(CrawlerPurpose purpose) {
    switch (purpose) {
        case CrawlerPurpose::Training: return "ai_readiness.training_bot_blocked";
        case CrawlerPurpose::Search: return "ai_readiness.search_bot_blocked";
        case CrawlerPurpose::UserAction: return "ai_readiness.user_action_bot_blocked";
    }
    return "ai_readiness.training_bot_blocked";
}

}  // namespace

std::vector<CrawlerVerdict> evaluate(std::string_view robots_txt) {
    std::vector<CrawlerVerdict> verdicts;
    verdicts.reserve(crawlers::AI_CRAWLERS.size());
    for (const auto& crawler : crawlers::AI_CRAWLERS) {
        // The text is parsed anew for each bot, as rules are selected by agent. Only the root is
        // asked about, so a bot barred from just "/private" still counts as allowed.
        const auto rules = crawler::robots::RobotsRules::parse(robots_txt, crawler.bot);
        verdicts.push_back({crawler, rules.is_allowed("/")});
    }
    return verdicts;
}

std::vector<page::output::WarningOutput> audit(std::string_view robots_txt) {
    const auto verdicts = evaluate(robots_txt);
    // none_of is true for an empty range, hence the separate test for empty.
    const bool all_blocked =
        !verdicts.empty() && std::none_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.allowed; });
    if (all_blocked) {
        return {i18n::create_warning("ai_readiness.all_ai_crawlers_blocked", {{"count", std::to_string(verdicts.size())}})};
    }
    std::vector<page::output::WarningOutput> findings;
    for (const auto& verdict : verdicts) {
        if (verdict.allowed) continue;
        findings.push_back(i18n::create_warning(key_for(verdict.crawler.purpose),
                                                {{"bot", std::string(verdict.crawler.bot)},
                                                 {"vendor", std::string(verdict.crawler.vendor)}}));
    }
    const bool search_allowed = std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) {
        return v.allowed && v.crawler.purpose == CrawlerPurpose::Search;
    });
    // With the three Search bots blocked and the other ten allowed, this adds a fourth finding
    // after their three.
    if (!search_allowed && !findings.empty()) {
        findings.push_back(i18n::create_warning("ai_readiness.no_retrieval_access", {{"count", "0"}}));
    }
    return findings;
}

}  // namespace sitelens::ai_readiness::robots_audit
