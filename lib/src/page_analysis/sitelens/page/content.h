// Word count, heading texts and the texts of a few inline tags of a page.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/html/document.h"
#include "sitelens/types/error.h"

namespace sitelens::page::content {

using TagTexts = std::map<std::string, std::vector<std::string>>;

struct ContentData {
    std::optional<std::string> content_hash;
    std::size_t total_word_count = 0;
    std::optional<TagTexts> headings;
    std::optional<TagTexts> additional_info;

    static ContentData create(bool with_headings, bool with_additional_info);

    // The text selectors are the crawl's (absent include list = the body; exclude list as set).
    Result<void> process(const html::Document& document,
                         const std::optional<std::vector<std::string>>& include_selectors,
                         const std::optional<std::vector<std::string>>& exclude_selectors);
};

}  // namespace sitelens::page::content
