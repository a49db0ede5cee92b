// Word count, heading texts and the texts of a few inline tags of a page, read from the element
// index (each tag's elements are a list there, each element's text a slice of the page's text).
#include "sitelens/page/content.h"

#include <fmt/format.h>

#include "sitelens/html/element_index.h"
#include "sitelens/page/content_extraction.h"
#include "sitelens/page/element_copy.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::page::content {
namespace {

void collect(const html::Document& document, std::initializer_list<const char*> tags, TagTexts& into) {
    for (const char* name : tags) {
        std::vector<std::string> texts;
        const html::ElementIndex& index = document.index();
        for (const auto element : index.by_tag(name)) {
            const std::string_view text = unicode::trim_white_space(index.text_of(element));
            if (!text.empty()) texts.push_back(element_copy::text(text));
        }
        if (!texts.empty()) into[name] = std::move(texts);
    }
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
    const auto words = utils::content_extraction::count_words_for_embedding(document, include_selectors, exclude_selectors);
    if (!words) return fail(fmt::format("Failed to extract text for keyword analysis: {}", words.error()));
    total_word_count = *words;
    if (headings) collect(document, {"h1", "h2", "h3", "h4", "h5", "h6"}, *headings);
    if (additional_info) collect(document, {"blockquote", "pre", "code", "strong", "em", "mark"}, *additional_info);
    return {};
}

}  // namespace sitelens::page::content
