// Plain text of a page for embeddings and text statistics. The exclusion selectors come from the
// crawl's settings and may hold combinators; each becomes a set of the document's elements by one
// selection, so the walk tests every element in constant time.
#include "sitelens/page/content_extraction.h"

#include <algorithm>

#include <fmt/format.h>

#include "sitelens/html/element_index.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::utils::content_extraction {
namespace {

std::vector<html::ElementSet> exclusion_sets(const html::ElementIndex& index,
                                             const std::vector<html::Selector>* selectors) {
    std::vector<html::ElementSet> sets;
    if (selectors == nullptr) return sets;
    sets.reserve(selectors->size());
    for (const auto& selector : *selectors) sets.push_back(index.matching(selector));
    return sets;
}

bool excluded(const html::Element& element, const std::vector<html::ElementSet>& sets) {
    for (const auto& set : sets)
        if (set.contains(element)) return true;
    return false;
}

// Appends the text nodes below `element` that no excluded element holds, each with its line feeds
// made spaces and trimmed, separated by a space.
void append_text(const html::Element& element, std::string& output, const std::vector<html::ElementSet>& sets) {
    if (excluded(element, sets)) return;
    // Iterative walk: pages nest as deep as their authors like.
    html::walk_descendants(element, [&](const html::Node& node) {
        if (node.is_element()) return !excluded(*node.as_element(), sets);
        if (!node.is_text()) return false;
        // A line feed is white space either way, so trimming before it becomes a space is the same.
        const std::string_view trimmed = unicode::trim_white_space(node.data());
        if (trimmed.empty()) return false;
        if (!output.empty() && !unicode::ends_with_white_space(output)) output += ' ';
        const std::size_t from = output.size();
        output.append(trimmed);
        std::replace(output.begin() + static_cast<std::ptrdiff_t>(from), output.end(), '\n', ' ');
        return false;
    });
}

}  // namespace

const std::vector<std::string>& default_exclude_selectors() {
    static const std::vector<std::string> DEFAULT = {"nav", "footer", "aside", "script", "style", ".ads", "#comments"};
    return DEFAULT;
}

tl::expected<std::vector<html::Selector>, std::string> compile_selectors(const std::vector<std::string>& texts) {
    std::vector<html::Selector> compiled;
    compiled.reserve(texts.size());
    for (const auto& text : texts) {
        auto selector = html::Selector::parse(text);
        if (!selector) return tl::unexpected(fmt::format("Invalid selector '{}': {}", text, selector.error().display()));
        compiled.push_back(std::move(*selector));
    }
    return compiled;
}

void extract_text_recursive(const html::Element& element, std::string& output,
                            const std::vector<html::Selector>* exclude_selectors) {
    const auto sets = exclusion_sets(html::ElementIndex::of(element), exclude_selectors);
    append_text(element, output, sets);
}

tl::expected<std::string, std::string> extract_text_for_embedding(
    const html::Document& document, const std::optional<std::vector<std::string>>& include_selectors,
    const std::optional<std::vector<std::string>>& exclude_selectors) {
    std::vector<html::Selector> include, exclude;
    if (include_selectors) {
        auto compiled = compile_selectors(*include_selectors);
        if (!compiled) return tl::unexpected(compiled.error());
        include = std::move(*compiled);
    }
    if (exclude_selectors) {
        auto compiled = compile_selectors(*exclude_selectors);
        if (!compiled) return tl::unexpected(compiled.error());
        exclude = std::move(*compiled);
    }
    const html::ElementIndex& index = document.index();
    std::vector<html::Element> roots;
    if (!include_selectors) {
        roots = index.by_tag("body").to_vector();
    } else {
        for (const auto& selector : include)
            for (auto& e : document.select(selector)) roots.push_back(e);
    }
    const auto sets = exclusion_sets(index, exclude_selectors ? &exclude : nullptr);
    std::string output;
    for (const auto& root : roots) append_text(root, output, sets);
    return unicode::collapse_white_space(output);
}

}  // namespace sitelens::utils::content_extraction
