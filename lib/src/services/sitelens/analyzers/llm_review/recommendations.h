// The recommendations in a model's answer: the answer itself when it is a JSON array of strings,
// otherwise its bullet lines ("-" or "*"). The same for all four providers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitelens::analyzers::llm_review {

// Never fails; an answer with neither form gives an empty list.
std::vector<std::string> recommendations_from_answer(std::string_view answer);

}  // namespace sitelens::analyzers::llm_review
