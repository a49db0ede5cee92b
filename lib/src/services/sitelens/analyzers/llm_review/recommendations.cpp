// Reading recommendations out of an answer text.
#include "sitelens/analyzers/llm_review/recommendations.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_reader.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::analyzers::llm_review {
namespace {

// Reads an answer in two steps: first as a JSON array made up of strings, and if that fails, line
// by line for bullets. An empty optional from this step means "try the bullets", while an empty
// array is a valid answer and gives an empty list. One element of another type rejects the whole
// array, so no partial list is returned.
std::optional<std::vector<std::string>> json_string_array(std::string_view answer) {
    auto value = json::read_value(answer);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::string_view strip_leading(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    return text;
}

}  // namespace

std::vector<std::string> recommendations_from_answer(std::string_view answer) {
    if (auto strings = json_string_array(answer)) return std::move(*strings);
    std::vector<std::string> bullets;
    while (!answer.empty()) {
        const auto end = answer.find('\n');
        std::string_view line = answer.substr(0, end);
        // After the last line the rest becomes empty, which ends the loop.
        answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = unicode::trim_white_space(line);
        if (trimmed.empty() || (trimmed.front() != '-' && trimmed.front() != '*')) continue;
        // Hyphens go first, then stars, so "-* Add a title" gives "Add a title". Only leading
        // marks are removed: "**Title** text" keeps its inner stars, and a bare "-" adds an empty
        // entry.
        bullets.emplace_back(unicode::trim_white_space(strip_leading(strip_leading(trimmed, '-'), '*')));
    }
    return bullets;
}

}  // namespace sitelens::analyzers::llm_review
