// The semantic step of a page: after the ordinary analysis, the keyword n-grams of the page's main
// text and its embedding vector, for ordinary HTML pages with enough text. A failure here never
// fails the page; it is logged and the page keeps what analyze gave it.
#include <optional>
#include <string>
#include <utility>

#include "sitelens/html/document.h"
#include "sitelens/html/selector.h"
#include "sitelens/log/facade.h"
#include "sitelens/page/page.h"
#include "sitelens/semantic/embedding_generator.h"
#include "sitelens/semantic/vector_storage.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::page {
namespace {

constexpr std::string_view STEP_LOG_TARGET = "quillmark_lib::sitelens::page::analyzer";
constexpr std::size_t MIN_WORD_COUNT = 30;
// Counted in UTF-8 bytes, not letters: text in a script with two-byte letters reaches the bound
// after about 100 of them.
constexpr std::size_t MIN_MAIN_TEXT_BYTES = 200;

// Neighbouring text nodes are joined by one space, so words split only by inline markup do not run
// together: nodes "Fast" and "crawl" give "Fast crawl". The flag, not an empty result, marks the
// first node, so an empty first node still gets its separator.
std::string joined_text_nodes(const html::Element& element) {
    std::string text;
    bool first = true;
    for (const auto node_text : element.text_nodes()) {
        if (!first) text += ' ';
        text += node_text;
        first = false;
    }
    return text;
}

}  // namespace

// Title and description come first, then the headings as one group, then the paragraphs, so a
// heading does not stand beside the paragraph it introduces. Text outside these elements, such as
// a bare list item, is left out.
std::string Page::extract_main_content() const {
    if (!html) return {};
    static const auto HEADINGS = html::Selector::must_parse("h1, h2, h3, h4, h5, h6");
    static const auto PARAGRAPHS = html::Selector::must_parse("p");
    // The analysis's own parse when the page still holds it.
    std::optional<html::Document> parsed;
    // After release_document the text is still held but the tree is gone, so it is parsed again
    // here. The local must outlive every selection below, because the reference taken next may
    // point into it.
    if (!document) parsed = html::Document::parse(*html);
    const html::Document& doc = document ? *document : *parsed;

    // Empty parts are kept: their joining spaces vanish in the collapse below.
    std::string joined;
    auto append_part = [&joined, first = true](std::string_view part) mutable {
        if (!first) joined += ' ';
        joined += part;
        first = false;
    };
    if (metadata.title) append_part(*metadata.title);
    if (metadata.description) append_part(*metadata.description);
    for (const auto& heading : doc.select(HEADINGS)) append_part(joined_text_nodes(heading));
    for (const auto& paragraph : doc.select(PARAGRAPHS)) append_part(joined_text_nodes(paragraph));
    return unicode::collapse_white_space(joined);
}

// The main text worth a vector, or none (with the reason logged) for redirect pages and pages with
// too little text.
std::optional<std::string> Page::semantic_main_text() const {
    // The page URL may carry a password, so the log lines use this masked form.
    const auto shown_url = redact::mask_url_passwords(url);
    if (redirected_to) {
        log::logf(log::Level::Debug, STEP_LOG_TARGET, "Skipping semantic analysis for {} - page is a redirect", shown_url);
        return std::nullopt;
    }
    // Catches redirect stubs that arrive as ordinary pages, with redirected_to unset. The match is
    // case-sensitive and may lie anywhere in the title.
    if (metadata.title && (metadata.title->find("Redirecting") != std::string::npos ||
                           metadata.title->find("Moved Permanently") != std::string::npos)) {
        log::logf(log::Level::Debug, STEP_LOG_TARGET, "Skipping semantic analysis for {} - title indicates redirect",
                  shown_url);
        return std::nullopt;
    }
    // The word count and the title come from the analysis, so this function is of use only after
    // analyze. The cheap tests stand before the extraction, which has to select and join the text.
    if (content.total_word_count < MIN_WORD_COUNT) {
        log::logf(log::Level::Debug, STEP_LOG_TARGET, "Skipping semantic analysis for {} - word count too low ({})",
                  shown_url, content.total_word_count);
        return std::nullopt;
    }
    auto main_text = extract_main_content();
    if (main_text.size() < MIN_MAIN_TEXT_BYTES) {
        log::logf(log::Level::Debug, STEP_LOG_TARGET,
                  "Skipping semantic analysis for {} - extracted content too short ({})", shown_url,
                  main_text.size());
        return std::nullopt;
    }
    return main_text;
}

// The ordinary analysis runs first because the later steps read what it fills in: the XML flag,
// title, word count and document. From then on every exit reports success, whether the step was
// skipped, failed or finished.
Result<void> Page::analyze_with_semantics(std::optional<std::string_view> html_text, const Headers* headers,
                                          const std::shared_ptr<semantic::EmbeddingGenerator>& embedding_generator,
                                          const std::shared_ptr<semantic::VectorStorageService>& vector_storage,
                                          crawler::crawler_state::Locked<semantic::KeywordAnalyzer>& keyword_analyzer,
                                          std::string_view session_id) {
    // An absent text, not an empty one, selects the text handed over by take_html; an empty view
    // that is present is analysed as an empty page.
    if (auto analyzed = html_text ? analyze(*html_text, headers) : analyze(headers); !analyzed) return analyzed;
    if (is_xml) return {};
    // Both services are needed even for the n-grams: if either is missing, the page keeps the
    // n-grams analyze gave it.
    if (!embedding_generator || !vector_storage) return {};

    const auto main_text = semantic_main_text();
    if (!main_text) return {};

    // The counts are returned by value and the lock ends with this lambda, so other pages can use
    // the shared analyzer while this one waits for its embedding.
    auto counts = [&] {
        auto analyzer = keyword_analyzer.lock();
        return analyzer->analyze(*main_text);
    }();
    // Set before the embedding is tried, so a failure below leaves the page with main-text n-grams
    // but no stored vector. It is a copy, since the storage call needs the counts too.
    ngrams = counts;

    const auto shown_url = redact::mask_url_passwords(url);
    auto vector = embedding_generator->embed(*main_text);
    if (!vector) {
        log::showf(log::Level::Warn, STEP_LOG_TARGET, "Failed to generate embedding for {}: {}", shown_url,
                  vector.error().display());
        return {};
    }
    // The stored row gets the real URL, not the masked one, and an empty title when the page has
    // none.
    if (auto stored = vector_storage->insert_page(url, metadata.title.value_or(""), std::move(*vector), counts,
                                                  content.total_word_count, session_id);
        !stored) {
        log::showf(log::Level::Warn, STEP_LOG_TARGET, "Failed to store semantic data for {}: {}", shown_url,
                  stored.error().display());
        return {};
    }
    log::logf(log::Level::Debug, STEP_LOG_TARGET, "Semantic analysis completed for {}", shown_url);
    return {};
}

}  // namespace sitelens::page
