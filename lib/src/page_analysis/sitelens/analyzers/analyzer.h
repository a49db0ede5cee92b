// The page-analyzer interface. An analyzer may change itself while it runs: it keeps its result
// records, which the page pipeline reads afterwards through the analyzer's own accessors.
#pragma once

#include <functional>
#include <vector>

#include "sitelens/findings/finding_cap.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/types/error.h"

namespace sitelens::html {
class Document;
}
namespace sitelens::url {
class Url;
}

namespace sitelens::analyzers {

class Analyzer {
public:
    using FindingSink = std::function<void(page::output::WarningOutput&&)>;

    virtual ~Analyzer() = default;
    virtual Result<std::vector<page::output::WarningOutput>> analyze(const html::Document& document,
                                                                     const url::Url& page_url) = 0;
    // The same analysis, each finding handed to `sink` in the order analyze lists it, so that a
    // page with very many elements need not hold a finding per element when the caller keeps only
    // distinct ones. On an error nothing is handed over. Here: analyze, then its list; analyzers
    // that raise a finding per element and never fail hand them over as they go.
    virtual Result<void> analyze_each(const html::Document& document, const url::Url& page_url,
                                      const FindingSink& sink);

    // Analyzers that keep a finding per element decide here, by key and text, which to keep, and
    // count what they left out past the per-key bound; the page reports it.
    page::output::FindingCap findings_cap;
};

}  // namespace sitelens::analyzers
