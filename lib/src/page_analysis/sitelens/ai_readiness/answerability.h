// Whether a page can be matched to questions and quoted: question-phrased headings, lists or
// tables on long pages, and FAQ structured data whose questions are visible in the text.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/findings/warning_output.h"

namespace sitelens::html {
class Document;
}

namespace sitelens::ai_readiness::answerability {

// In order: no_question_headings, no_extractable_structure, faq_markup_not_visible.
std::vector<page::output::WarningOutput> audit(const html::Document& document);

// Appends the name of every object typed exactly "Question", depth first, object members in key
// order.
void faq_questions(const nlohmann::json& value, std::vector<std::string>& questions);

// Letters, digits and white space only, words joined by single spaces, lower-cased.
std::string normalize(std::string_view text);

}  // namespace sitelens::ai_readiness::answerability
