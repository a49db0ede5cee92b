// The known AI crawlers: the user-agent token each announces, who runs it and what it fetches for.
// The table's order is the order of the robots findings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sitelens::ai_readiness::crawlers {

enum class CrawlerPurpose : std::uint8_t {
    // Collects text for model training.
    Training = 0,
    // Builds the index an assistant cites its answers from.
    Search = 1,
    // Fetches a page only when a person hands the assistant its link.
    UserAction = 2,
};

struct AiCrawler {
    std::string_view bot;
    std::string_view vendor;
    CrawlerPurpose purpose;

    friend bool operator==(const AiCrawler&, const AiCrawler&) = default;
};

inline constexpr std::array<AiCrawler, 13> AI_CRAWLERS = {{
    {"GPTBot", "OpenAI", CrawlerPurpose::Training},
    {"OAI-SearchBot", "OpenAI", CrawlerPurpose::Search},
    {"ChatGPT-User", "OpenAI", CrawlerPurpose::UserAction},
    {"ClaudeBot", "Anthropic", CrawlerPurpose::Training},
    {"Claude-SearchBot", "Anthropic", CrawlerPurpose::Search},
    {"Claude-User", "Anthropic", CrawlerPurpose::UserAction},
    {"PerplexityBot", "Perplexity", CrawlerPurpose::Search},
    {"Perplexity-User", "Perplexity", CrawlerPurpose::UserAction},
    {"Google-Extended", "Google", CrawlerPurpose::Training},
    {"Applebot-Extended", "Apple", CrawlerPurpose::Training},
    {"CCBot", "Common Crawl", CrawlerPurpose::Training},
    {"Bytespider", "ByteDance", CrawlerPurpose::Training},
    {"meta-externalagent", "Meta", CrawlerPurpose::Training},
}};

}  // namespace sitelens::ai_readiness::crawlers
