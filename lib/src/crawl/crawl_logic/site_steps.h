// The crawl driver's two steps after the crawl: the site-wide AI-readiness audit and the field-data
// run. Neither ever fails the crawl: what goes wrong is logged or skipped.
#pragma once

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/crawler/crawler_state/state.h"

namespace crawl_logic {

// Skipped when the guard refused the start URL or the profile leaves out AI readiness.
void run_ai_readiness_audit(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                            const sitelens::crawler::crawler_state::CrawlerState& state);

// Silent when the profile leaves out web vitals; a notice when there is no key (`config` holds the
// resolved key); otherwise the field-data run.
void run_field_data(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                    const sitelens::crawler::crawler_state::CrawlerState& state);

}  // namespace crawl_logic
