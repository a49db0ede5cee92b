// A fetched page and its analysis pipeline: sniffing, hashing, one HTML parse, page data
// extraction, keyword n-grams, the analyzers the crawl's audit profile enables, and the merge of
// their findings into one list. The per-URL pipeline creates the page, sets the fetch facts on it,
// analyses it and stores Page::to_json. The semantic step (keywords and vectors of the main text)
// is in semantic_step.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"
#include "sitelens/analyzers/analyzer.h"
#include "sitelens/analyzers/css/css_analyzer.h"
#include "sitelens/analyzers/external_link/link_check_cache.h"
#include "sitelens/analyzers/javascript/javascript_analyzer.h"
#include "sitelens/findings/link_info.h"
#include "sitelens/analyzers/llm_review/page_reviews.h"
#include "sitelens/analyzers/security/certificate_lookup.h"
#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"
#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/runtime/locked.h"
#include "sitelens/html/document.h"
#include "sitelens/page/content.h"
#include "sitelens/page/metadata.h"
#include "sitelens/findings/finding_cap.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/page/resources.h"
#include "sitelens/semantic/embedding_generator.h"
#include "sitelens/semantic/keyword_analyzer.h"
#include "sitelens/semantic/ngram_frequencies.h"
#include "sitelens/semantic/vector_storage.h"
#include "sitelens/types/error.h"
#include "sitelens/url/url.h"

namespace sitelens::page::output {
struct PageOutput;
}

namespace sitelens::page {

// Response headers with lower-case names.
using Headers = std::map<std::string, std::string>;

// The page's web-vitals figures, from the estimate every page gets.
struct WebVitalsData {
    std::vector<analyzers::web_vitals::WebVitalsMetric> metrics;
    double score = 0.0;
    std::vector<std::string> recommendations;
    // The estimate's findings: the boxed web-vitals audit of the same document reports these
    // rather than running again. Absent until the estimate ran.
    std::optional<std::vector<output::WarningOutput>> findings;
};

// Appends, in their order, the findings whose message is not in `seen` yet, adding each message to
// `seen`: the first finding with a given text wins, whatever its key or severity. With a `cap`, a
// new text whose key holds its bound of texts already is left out and counted there, once per text.
void merge_warnings(std::vector<output::WarningOutput>& warnings, std::unordered_set<std::string>& seen,
                    std::vector<output::WarningOutput> findings, output::FindingCap* cap = nullptr);
// The same for one finding, for analyzers that hand their findings over one at a time.
void merge_warning(std::vector<output::WarningOutput>& warnings, std::unordered_set<std::string>& seen,
                   output::WarningOutput&& finding, output::FindingCap* cap = nullptr);

// True when the page is an XML document rather than HTML: by content type, by a ".xml" URL, or by
// how the trimmed text begins.
bool sniff_xml(std::string_view page_url, std::string_view text, const Headers* headers);

// Owned by one task at a time; no locks.
class Page {
public:
    using CrawlerConfig = crawler::crawler_state::CrawlerConfig;

    // Fails when `base_url` does not parse as an absolute URL (the parser's error) or `config` is
    // null. The pipelines pass true for both switches. `parsed_url` is `url` parsed already, when
    // the caller has it; the page parses `url` once otherwise.
    static Result<Page> create(std::string url, std::string_view base_url, bool with_headings,
                               bool with_additional_info, std::string encoding,
                               std::shared_ptr<const CrawlerConfig> config,
                               std::optional<url::Url> parsed_url = std::nullopt);

    // Runs the whole pipeline on the page's text (UTF-8) and its response headers (null when
    // there are none). An error from an unparsable page URL, the data extraction or a required
    // estimate ends the run and is returned; the page keeps what was filled until then. An error
    // of an ordinary analyzer only drops that analyzer's findings.
    Result<void> analyze(std::string_view html_text, const Headers* headers = nullptr);
    // analyze of the text handed over by take_html, which is neither copied nor hashed again.
    Result<void> analyze(const Headers* headers = nullptr);

    // Hands the page its fetched text and that text's lower-case hex SHA-1, which the fetch has
    // already computed, so the analysis neither copies nor hashes the text again.
    void take_html(std::string text, std::string sha1_hex);

    // Drops the parsed document and the text; what the analysis extracted stays. Called once the
    // page's row is built, so a page waiting in the crawl costs little.
    void release_buffers();
    // Drops the parsed document and the analyzers only; the text stays for the page's row.
    void release_document();

    // analyze (of `html_text`, or without it of the text handed over by take_html), then for
    // ordinary HTML pages with enough text: the keyword n-grams of the main text (counted with the
    // crawl's shared analyzer, which is locked for that call only) replace the page's, and the main
    // text's vector is stored. Semantic failures are logged, never returned;
    // the only error is analyze's.
    Result<void> analyze_with_semantics(std::optional<std::string_view> html_text, const Headers* headers,
                                        const std::shared_ptr<semantic::EmbeddingGenerator>& embedding_generator,
                                        const std::shared_ptr<semantic::VectorStorageService>& vector_storage,
                                        crawler::crawler_state::Locked<semantic::KeywordAnalyzer>& keyword_analyzer,
                                        std::string_view session_id);

    // Rebuilds `analyzers`: the boxed analyzers the audit profile enables for this kind of page.
    void setup_analyzers();

    // Merges one analyzer's findings into `warnings` under the page's bound (see merge_warnings),
    // and counts what that analyzer left out itself before handing them over.
    void merge_findings(std::unordered_set<std::string>& seen, std::vector<output::WarningOutput> findings,
                        output::FindingCap left_out_by_analyzer);

    // Title, description, heading texts and paragraph texts of the stored HTML, joined by single
    // spaces; empty when the page holds no HTML.
    std::string extract_main_content() const;

    output::PageOutput to_output() const;
    // to_output for a page that is done: its lists and tables are moved into the record, not
    // copied, and the page keeps only its scalar facts.
    output::PageOutput take_output();
    // The stored form: to_output written as pretty JSON.
    Result<std::string> to_json() const;

    std::string url;
    url::Url base_url;
    std::string encoding;
    metadata::PageMetadata metadata;
    content::ContentData content;
    resources::ResourceData resources;
    WebVitalsData web_vitals;
    std::optional<semantic::NgramFrequencies> ngrams;
    // Merged findings, in the order they were accepted.
    std::vector<output::WarningOutput> warnings;
    // The findings kept by key, and those left out past the bound, the analyzers' included.
    output::FindingCap finding_cap;
    std::vector<std::unique_ptr<analyzers::Analyzer>> analyzers;
    // The text last given to analyze.
    std::optional<std::string> html;
    // The one parse of `html`, shared by every extractor and analyzer and by the semantic step;
    // none before analyze and after release_buffers.
    std::optional<html::Document> document;
    // Text from which the page's keywords and link analysis run on threads of their own beside
    // the rest of its analysis; the stored result is the same either way.
    std::size_t side_by_side_bytes = 512 * 1024;
    // Unrendered HTML of a headless-browser fetch, set by the per-URL pipeline; analyze consumes it.
    std::optional<std::string> raw_html;
    std::optional<analyzers::structured_data::StructuredDataAnalysisResult> structured_data_analysis;
    std::optional<std::vector<analyzers::link::LinkInfo>> link_analysis;
    // The language-model reviews that succeeded, one slot per provider.
    analyzers::llm_review::PageReviews reviews;
    // Result records of the technical audits (technical_audits.h).
    std::optional<analyzers::css::CssAnalysisResult> css_analysis;
    std::optional<analyzers::javascript::JavaScriptAnalysisResult> javascript_analysis;
    std::optional<analyzers::accessibility::AccessibilityAnalysisResult> accessibility_analysis;
    std::optional<std::string> ssl_expiration_date;
    std::optional<std::string> ssl_issuer_name;
    // The certificate lookup of the page's host; empty: the TLS lookup itself. A crawl puts its
    // per-origin cache here; tests and benchmarks a local stand-in.
    std::function<Result<std::optional<analyzers::security::CertificateInfo>>(std::string_view url)> certificate_lookup;
    std::optional<std::string> redirected_to;
    std::optional<std::uint64_t> ttfb_millis;
    std::optional<std::uint64_t> total_load_time_millis;
    std::shared_ptr<const CrawlerConfig> config;
    // The crawl's external-link checks, set by the per-URL pipeline: with it the page's checks are
    // left running by analyze and their findings land in deferred_link_findings; without it
    // analyze waits for them.
    std::shared_ptr<analyzers::external_link::LinkCheckCache> link_checks;
    std::optional<analyzers::external_link::DeferredLinkFindings> deferred_link_findings;
    bool disable_external_links = false;
    bool use_anthropic = false;
    bool use_deepseek = false;
    bool use_openai = false;
    bool use_gemini = false;
    bool is_xml = false;

private:
    Page(std::string url, url::Url base, std::string encoding, content::ContentData content,
         std::shared_ptr<const CrawlerConfig> config, std::optional<url::Url> parsed_url);

    // `url` parsed: as parsed when the page was made, unless `url` was set to another text since.
    Result<url::Url> parsed_url() const;

    Result<void> run_pipeline(std::string_view html_text, const Headers* headers);
    void run_render_gap_audit();
    // The one line that says the page's markup held more distinct element names than its tree keeps.
    void log_element_names_bound() const;
    // `side_by_side`: the link analysis runs on a thread of its own beside the other analyzers.
    void run_analyzers(const html::Document& document, const url::Url& page_url, bool side_by_side);
    std::optional<std::string> semantic_main_text() const;

    // Set by take_html: `html` is the fetched text and content_hash its digest already.
    bool html_taken_ = false;
};

}  // namespace sitelens::page
