// The crawl driver's two steps after the crawl: the site-wide AI-readiness audit and the field-data
// run. Neither ever fails the crawl: what goes wrong is logged or skipped.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/crawler/crawler_state/state.h"

namespace crawl_logic {

// Skipped when the guard refused the start URL or the profile leaves out AI readiness. Returns the
// audited files ("/robots.txt", "/llms.txt") whose findings could not be stored.
std::vector<std::string_view> run_ai_readiness_audit(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                            const sitelens::crawler::crawler_state::CrawlerState& state);

// Silent when the profile leaves out web vitals; a notice when there is no key (`config` holds the
// resolved key); otherwise the field-data run. Returns how many records found could not be stored.
std::size_t run_field_data(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                    const sitelens::crawler::crawler_state::CrawlerState& state);

}  // namespace crawl_logic
