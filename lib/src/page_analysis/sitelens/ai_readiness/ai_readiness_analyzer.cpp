// The AI-readiness page analyzer.
#include "sitelens/ai_readiness/ai_readiness_analyzer.h"

#include <iterator>

#include "sitelens/ai_readiness/answerability.h"
#include "sitelens/ai_readiness/entities.h"
#include "sitelens/ai_readiness/render_gap.h"

namespace sitelens::ai_readiness {

// Runs the app-shell check first and returns its findings alone if there are some, since the later
// checks judge the page's content. Otherwise it returns the entity findings followed by the
// answerability findings, moved into one list in that order.
Result<std::vector<sitelens::page::output::WarningOutput>> AiReadinessAnalyzer::analyze(const html::Document& document,
                                                                                       const url::Url&) {
    auto findings = render_gap::audit_app_shell(document);
    if (!findings.empty()) return findings;
    findings = entities::audit(document);
    auto answers = answerability::audit(document);
    findings.insert(findings.end(), std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    return findings;
}

}  // namespace sitelens::ai_readiness
