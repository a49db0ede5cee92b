/*
 * Counts the words of a page's extracted text and, when asked, gathers the texts of its headings
 * and of a few quoting, code and emphasis tags. create chooses what is gathered by making each map
 * present but empty, and process fills the maps it finds present. The include and exclude
 * selectors narrow the word count only; the tag texts come from the whole document.
 */
#include "sitelens/page/content.h"

#include <fmt/format.h>

#include "sitelens/page/metadata.h"
#include "sitelens/page/content_extraction.h"
#include "sitelens/utils/word_count.h"

namespace sitelens::page::content {
namespace {

// Tags without any non-empty text get no entry, so a present but empty map means that nothing was
// found.
void collect(const html::Document& document, const std::vector<std::pair<std::string, html::Selector>>& tags,
             TagTexts& into) {
    for (const auto& [name, selector] : tags) {
        std::vector<std::string> texts;
        for (const auto& element : document.select(selector)) {
            std::string text = metadata::element_text(element);
            if (!text.empty()) texts.push_back(std::move(text));
        }
        if (!texts.empty()) into[name] = std::move(texts);
    }
}

std::vector<std::pair<std::string, html::Selector>> selectors_for(std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, html::Selector>> out;
    for (const char* name : names) out.emplace_back(name, html::Selector::must_parse(name));
    return out;
}

}  // namespace

ContentData ContentData::create(bool with_headings, bool with_additional_info) {
    ContentData data;
    if (with_headings) data.headings = TagTexts{};
    if (with_additional_info) data.additional_info = TagTexts{};
    return data;
}

Result<void> ContentData::process(const html::Document& document,
                                  const std::optional<std::vector<std::string>>& include_selectors,
                                  const std::optional<std::vector<std::string>>& exclude_selectors) {
    const auto text = utils::content_extraction::extract_text_for_embedding(document, include_selectors, exclude_selectors);
    // Returns before any field is changed.
    if (!text) return fail(fmt::format("Failed to extract text for keyword analysis: {}", text.error()));
    total_word_count = utils::count_ascii_words(*text);
    if (headings) {
        // Static, so the selectors are parsed on first use and shared by later pages.
        static const auto HEADINGS = selectors_for({"h1", "h2", "h3", "h4", "h5", "h6"});
        collect(document, HEADINGS, *headings);
    }
    if (additional_info) {
        static const auto TAGS = selectors_for({"blockquote", "pre", "code", "strong", "em", "mark"});
        collect(document, TAGS, *additional_info);
    }
    return {};
}

}  // namespace sitelens::page::content
