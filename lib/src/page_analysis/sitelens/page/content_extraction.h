// The plain text of a page for embeddings and text statistics: the text of chosen roots (the body
// by default) without the subtrees that exclusion selectors match, white space collapsed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/html/document.h"

namespace sitelens::utils::content_extraction {

// The selectors the crawl excludes unless configured otherwise.
const std::vector<std::string>& default_exclude_selectors();

tl::expected<std::vector<html::Selector>, std::string> compile_selectors(const std::vector<std::string>& texts);

tl::expected<std::string, std::string> extract_text_for_embedding(
    const html::Document& document, const std::optional<std::vector<std::string>>& include_selectors,
    const std::optional<std::vector<std::string>>& exclude_selectors);

// The words (count_words) of what extract_text_for_embedding would return,
// counted without building the text.
tl::expected<std::size_t, std::string> count_words_for_embedding(
    const html::Document& document, const std::optional<std::vector<std::string>>& include_selectors,
    const std::optional<std::vector<std::string>>& exclude_selectors);

void extract_text_recursive(const html::Element& element, std::string& output,
                            const std::vector<html::Selector>* exclude_selectors);

}  // namespace sitelens::utils::content_extraction
