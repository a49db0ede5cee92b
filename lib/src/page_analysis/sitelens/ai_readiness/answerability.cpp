// Answerability checks of one page.
#include "sitelens/ai_readiness/answerability.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "sitelens/ai_readiness/text_units.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::ai_readiness::answerability {
namespace {

// Judges whether a page's text can answer questions, in two independent parts that audit runs in
// turn. The first looks at headings, lists and tables, and applies only to pages with at least
// LONG_PAGE_WORDS words in the body. The second applies at any length: it gathers question names
// from the JSON-LD blocks and searches for them in the body text, with both sides normalized the
// same way so that case and punctuation do not matter.
constexpr std::size_t LONG_PAGE_WORDS = 300;
constexpr std::size_t MIN_HEADINGS = 2;
constexpr std::array<std::string_view, 15> QUESTION_WORDS = {
    "what", "when", "does", "will", "where", "which", "should", "do", "is", "how", "why", "who", "can", "are", "was",
};

struct Selectors {
    html::Selector headings = html::Selector::must_parse("h1, h2, h3, h4");
    html::Selector body = html::Selector::must_parse("body");
    html::Selector lists_and_tables = html::Selector::must_parse("ul, ol, table, dl");
    html::Selector json_ld = html::Selector::must_parse(R"(script[type="application/ld+json"])");
};

// The selectors are parsed once, on the first call, and then shared; C++ makes the initialization
// of a local static thread-safe.
const Selectors& selectors() {
    static const Selectors built;
    return built;
}

// A closing question mark is enough; otherwise the first word decides. "How to bake bread" counts
// through "how", and so does a heading such as "Can openers compared", because the rest of the
// heading is not looked at.
bool is_question(std::string_view heading) {
    const auto trimmed = unicode::trim_white_space(heading);
    if (!trimmed.empty() && trimmed.back() == '?') return true;
    const std::string words = unicode::collapse_white_space(trimmed);
    // For a one-word heading find returns npos, and substr then takes the whole text.
    const std::string_view first = std::string_view(words).substr(0, words.find(' '));
    const std::string reduced = text_units::letters_and_digits_lower(first);
    return std::find(QUESTION_WORDS.begin(), QUESTION_WORDS.end(), reduced) != QUESTION_WORDS.end();
}

}  // namespace

void faq_questions(const nlohmann::json& value, std::vector<std::string>& questions) {
    if (value.is_array()) {
        for (const auto& element : value) faq_questions(element, questions);
        return;
    }
    if (!value.is_object()) return;
    const auto type = value.find("@type");
    const auto name = value.find("name");
    // The type must be a plain string here; an object whose "@type" is an array is not collected,
    // though its members are still searched.
    if (type != value.end() && type->is_string() && *type == "Question" && name != value.end() && name->is_string()) {
        questions.push_back(name->get<std::string>());
    }
    // Descending into every member finds questions wherever they are nested, for example under
    // "mainEntity" or "@graph", and also inside another question.
    for (const auto& [key, member] : value.items()) faq_questions(member, questions);
}

std::string normalize(std::string_view text) { return text_units::normalize(text); }

std::vector<page::output::WarningOutput> audit(const html::Document& document) {
    const auto& s = selectors();
    std::vector<std::string> headings;
    for (const auto& heading : document.select(s.headings)) {
        auto text = heading.text();
        // Blank headings are dropped so that they do not count towards MIN_HEADINGS.
        if (!unicode::trim_white_space(text).empty()) headings.push_back(std::move(text));
    }
    const auto body = document.select_first(s.body);
    // Without a body element the text is empty: the long-page checks are skipped, and the
    // questions in the markup count as not visible.
    const std::string_view body_text = body ? document.index().text_of(*body) : std::string_view();

    std::vector<page::output::WarningOutput> findings;
    // The limit passed to the counter is the threshold itself, as the exact count of a longer page
    // is not needed.
    if (text_units::word_count_up_to(body_text, LONG_PAGE_WORDS) >= LONG_PAGE_WORDS) {
        if (headings.size() >= MIN_HEADINGS && std::none_of(headings.begin(), headings.end(), is_question)) {
            findings.push_back(i18n::create_simple_warning("ai_readiness.no_question_headings"));
        }
        if (!document.select_first(s.lists_and_tables)) {
            findings.push_back(i18n::create_simple_warning("ai_readiness.no_extractable_structure"));
        }
    }

    std::vector<std::string> questions;
    for (const auto& block : document.select(s.json_ld)) {
        const auto parsed = json::read_value(block.inner_html());
        // A block that does not parse is skipped, and the remaining blocks are still read.
        if (parsed) faq_questions(*parsed, questions);
    }
    if (questions.empty()) return findings;
    const std::string visible = normalize(body_text);
    // The match is a substring search: "What is tea?" becomes "what is tea" and is found in the
    // middle of a longer text. A question without letters or digits normalizes to nothing and is
    // not counted. A question listed twice and absent from the text counts twice.
    const auto missing = std::count_if(questions.begin(), questions.end(), [&](const std::string& question) {
        const auto normalized = normalize(question);
        return !normalized.empty() && visible.find(normalized) == std::string::npos;
    });
    if (missing > 0) {
        findings.push_back(i18n::create_warning("ai_readiness.faq_markup_not_visible", {{"count", std::to_string(missing)}}));
    }
    return findings;
}

}  // namespace sitelens::ai_readiness::answerability
