// Plain text of a page for embeddings and text statistics. The exclusion selectors come from the
// crawl's settings and may hold combinators; each becomes a set of the document's elements by one
// selection, so the walk tests every element in constant time.
#include "sitelens/page/content_extraction.h"

#include <algorithm>

#include <fmt/format.h>

#include "sitelens/html/element_index.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/word_count.h"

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

// Calls on_piece for each text node below `element` that no excluded element holds, trimmed, when
// something is left; line feeds inside are still there.
template <class OnPiece>
void for_each_piece(const html::Element& element, const std::vector<html::ElementSet>& sets, OnPiece&& on_piece) {
    if (excluded(element, sets)) return;
    // Iterative walk: pages nest as deep as their authors like.
    html::walk_descendants(element, [&](const html::Node& node) {
        if (node.is_element()) return !excluded(*node.as_element(), sets);
        if (!node.is_text()) return false;
        // A line feed is white space either way, so trimming before it becomes a space is the same.
        const std::string_view trimmed = unicode::trim_white_space(node.data());
        if (!trimmed.empty()) on_piece(trimmed);
        return false;
    });
}

// Appends the pieces below `element`, each with its line feeds made spaces, separated by a space.
void append_text(const html::Element& element, std::string& output, const std::vector<html::ElementSet>& sets) {
    for_each_piece(element, sets, [&](std::string_view piece) {
        if (!output.empty() && !unicode::ends_with_white_space(output)) output += ' ';
        const std::size_t from = output.size();
        output.append(piece);
        std::replace(output.begin() + static_cast<std::ptrdiff_t>(from), output.end(), '\n', ' ');
    });
}

// The roots whose text is taken and the sets of elements excluded below them.
struct TextScope {
    std::vector<html::Element> roots;
    std::vector<html::ElementSet> excluded;
};

tl::expected<TextScope, std::string> text_scope(const html::Document& document,
                                                const std::optional<std::vector<std::string>>& include_selectors,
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
    TextScope scope;
    if (!include_selectors) {
        scope.roots = index.by_tag("body").to_vector();
    } else {
        for (const auto& selector : include)
            for (auto& e : document.select(selector)) scope.roots.push_back(e);
    }
    scope.excluded = exclusion_sets(index, exclude_selectors ? &exclude : nullptr);
    return scope;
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
    const auto scope = text_scope(document, include_selectors, exclude_selectors);
    if (!scope) return tl::unexpected(scope.error());
    std::string output;
    for (const auto& root : scope->roots) append_text(root, output, scope->excluded);
    return unicode::collapse_white_space(output);
}

tl::expected<std::size_t, std::string> count_words_for_embedding(
    const html::Document& document, const std::optional<std::vector<std::string>>& include_selectors,
    const std::optional<std::vector<std::string>>& exclude_selectors) {
    const auto scope = text_scope(document, include_selectors, exclude_selectors);
    if (!scope) return tl::unexpected(scope.error());
    // In the extracted text the pieces stand between spaces, and white space is no word
    // character: its words are the words of the pieces, counted one by one.
    std::size_t words = 0;
    for (const auto& root : scope->roots) {
        for_each_piece(root, scope->excluded, [&](std::string_view piece) { words += count_words(piece); });
    }
    return words;
}

}  // namespace sitelens::utils::content_extraction
