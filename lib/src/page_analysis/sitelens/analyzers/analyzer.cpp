// The interface's one shared piece: handing over the findings of an analysis that lists them.
#include "sitelens/analyzers/analyzer.h"

#include <utility>

namespace sitelens::analyzers {

Result<void> Analyzer::analyze_each(const html::Document& document, const url::Url& page_url,
                                    const FindingSink& sink) {
    auto findings = analyze(document, page_url);
    if (!findings) return tl::unexpected(findings.error());
    for (auto& finding : *findings) sink(std::move(finding));
    return {};
}

}  // namespace sitelens::analyzers
