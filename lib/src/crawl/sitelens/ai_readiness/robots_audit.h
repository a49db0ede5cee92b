// Which known AI crawlers a site's robots.txt lets fetch the site root, and the findings for the
// ones it refuses. Pure computation over the file's text; fetching it is the site audit's job.
#pragma once

#include <string_view>
#include <vector>

#include "sitelens/ai_readiness/crawlers.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::ai_readiness::robots_audit {

struct CrawlerVerdict {
    crawlers::AiCrawler crawler;
    bool allowed = true;
};

// One verdict per known crawler, in table order. Only the root path "/" is tested.
std::vector<CrawlerVerdict> evaluate(std::string_view robots_txt);

// The robots findings: one all-blocked finding when every crawler is refused; else one finding per
// refused crawler by purpose, then no_retrieval_access when no search crawler is let in.
std::vector<page::output::WarningOutput> audit(std::string_view robots_txt);

}  // namespace sitelens::ai_readiness::robots_audit
