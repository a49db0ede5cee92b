// The page analyzer for AI readiness: the empty-app-shell check, and only when the page is no
// shell, the entity and answerability checks.
#pragma once

#include "sitelens/analyzers/analyzer.h"

namespace sitelens::ai_readiness {

class AiReadinessAnalyzer final : public analyzers::Analyzer {
public:
    // Never an error; the URL is not used.
    Result<std::vector<sitelens::page::output::WarningOutput>> analyze(const html::Document& document,
                                                                       const url::Url& page_url) override;
};

}  // namespace sitelens::ai_readiness
