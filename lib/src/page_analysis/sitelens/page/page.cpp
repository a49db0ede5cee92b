// Page creation, the analysis pipeline and the conversion to the stored record. The pipeline's
// order is a contract: it decides which of two findings with the same text survives the merge and
// the order of the page's findings.
#include "sitelens/page/page.h"

#include <cstdlib>
#include <future>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "sitelens/ai_readiness/ai_readiness_analyzer.h"
#include "sitelens/ai_readiness/render_gap.h"
#include "sitelens/analyzers/content/content_analyzer.h"
#include "sitelens/analyzers/external_link/external_link_analyzer.h"
#include "sitelens/analyzers/link/link_analyzer.h"
#include "sitelens/analyzers/metadata/metadata_analyzer.h"
#include "sitelens/analyzers/url/url_analyzer.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/html/document.h"
#include "sitelens/log/facade.h"
#include "sitelens/page/analyzer_mapping.h"
#include "sitelens/page/formatters/json.h"
#include "sitelens/page/output/page_output.h"
#include "sitelens/page/technical_audits.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::page {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::page::analyzer";

using audit_profiles::AnalyzerCategory;
using audit_profiles::AnalyzerConfig;
using output::Severity;
using output::WarningOutput;

// Gates list their categories in the order they are tested; the first enabled one decides.
bool any_enabled(const AnalyzerConfig& config, std::initializer_list<AnalyzerCategory> categories) {
    for (const auto category : categories) {
        if (config.is_category_enabled(category)) return true;
    }
    return false;
}

const utils::Regex& xml_start_pattern() {
    static const utils::Regex pattern = [] {
        auto compiled = utils::Regex::compile(R"(^\s*<(\?xml-stylesheet|rss|feed|sitemap|urlset))");
        if (!compiled) std::abort();  // a fixed pattern: failing here is a programming error
        return std::move(*compiled);
    }();
    return pattern;
}

WarningOutput pipeline_warning(std::string message) {
    return WarningOutput{std::move(message), std::nullopt, std::nullopt, Severity::medium};
}

}  // namespace

void merge_warning(std::vector<WarningOutput>& warnings, std::unordered_set<std::string>& seen, WarningOutput&& finding,
                   output::FindingCap* cap) {
    const bool bounded = cap != nullptr && finding.key;
    if (bounded && cap->full(*finding.key)) {
        // A text kept already would have been dropped anyway: it is not left out.
        if (!seen.contains(finding.message)) cap->leave_out(*finding.key, finding.message);
        return;
    }
    if (!seen.insert(finding.message).second) return;
    if (bounded) cap->keep(*finding.key);
    warnings.push_back(std::move(finding));
}

void merge_warnings(std::vector<WarningOutput>& warnings, std::unordered_set<std::string>& seen,
                    std::vector<WarningOutput> findings, output::FindingCap* cap) {
    for (auto& finding : findings) merge_warning(warnings, seen, std::move(finding), cap);
}

void Page::merge_findings(std::unordered_set<std::string>& seen, std::vector<WarningOutput> findings,
                          output::FindingCap left_out_by_analyzer) {
    merge_warnings(warnings, seen, std::move(findings), &finding_cap);
    finding_cap.add_left_out(std::move(left_out_by_analyzer));
}

bool sniff_xml(std::string_view page_url, std::string_view text, const Headers* headers) {
    bool declared_html = false;
    if (headers != nullptr && !headers->empty()) {
        const auto type = headers->find("content-type");
        if (type != headers->end() && (type->second.find("application/xml") != std::string::npos ||
                                       type->second.find("text/xml") != std::string::npos)) {
            return true;
        }
        if (type != headers->end()) {
            const auto lower = ascii::to_lower(type->second);
            declared_html = lower.find("text/html") != std::string::npos ||
                            lower.find("application/xhtml+xml") != std::string::npos;
        }
    }
    // Only X, M and L lower-case to x, m and l, so an ASCII test equals a Unicode one here.
    if (ascii::ends_with_ignoring_case(page_url, ".xml")) return true;
    // XHTML served as HTML (generated documentation) begins with an XML declaration; the served
    // type outranks how the text begins.
    if (declared_html) return false;
    const auto trimmed = unicode::trim_white_space(text);
    if (trimmed.size() >= 5 && trimmed.substr(0, 5) == "<?xml") return true;
    return xml_start_pattern().is_match(trimmed);
}

Page::Page(std::string page_url, url::Url base, std::string page_encoding, content::ContentData page_content,
           std::shared_ptr<const CrawlerConfig> crawl_config, std::optional<url::Url> parsed_url)
    : url(std::move(page_url)),
      base_url(base),
      encoding(std::move(page_encoding)),
      content(std::move(page_content)),
      resources(std::move(base)),
      config(std::move(crawl_config)) {
    if (parsed_url) {
        resources.document_url = std::move(parsed_url);
    } else if (auto parsed = url::parse(url)) {
        resources.document_url = std::move(*parsed);
    }
    disable_external_links = config->disable_external_links;
    use_anthropic = config->use_anthropic;
    use_deepseek = config->use_deepseek;
    use_openai = config->use_openai;
    use_gemini = config->use_gemini;
}

Result<Page> Page::create(std::string page_url, std::string_view base_url, bool with_headings,
                          bool with_additional_info, std::string encoding,
                          std::shared_ptr<const CrawlerConfig> config, std::optional<url::Url> parsed_url) {
    auto base = url::parse(base_url);
    if (!base) return tl::unexpected(base.error());
    if (!config) return fail("a page needs the crawl's configuration");
    return Page(std::move(page_url), std::move(*base), std::move(encoding),
                content::ContentData::create(with_headings, with_additional_info), std::move(config),
                std::move(parsed_url));
}

Result<url::Url> Page::parsed_url() const {
    // A text that is its own serialisation parses to the URL it serialises.
    if (resources.document_url && resources.document_url->href() == url) return *resources.document_url;
    return url::parse(url);
}

void Page::take_html(std::string text, std::string sha1_hex) {
    html = std::move(text);
    content.content_hash = std::move(sha1_hex);
    html_taken_ = true;
}

void Page::release_buffers() {
    release_document();
    html.reset();
    raw_html.reset();
}

void Page::release_document() {
    document.reset();
    analyzers.clear();
}

Result<void> Page::analyze(std::string_view html_text, const Headers* headers) {
    html_taken_ = false;
    return run_pipeline(html_text, headers);
}

Result<void> Page::analyze(const Headers* headers) {
    if (!html) return fail("the page has no text to analyse");
    return run_pipeline(*html, headers);
}

Result<void> Page::run_pipeline(std::string_view html_text, const Headers* headers) {
    finding_cap = {};
    is_xml = sniff_xml(url, html_text, headers);
    if (is_xml) {
        log::logf(log::Level::Info, LOG_TARGET,
                  "Detected XML content for URL: {}. Keyword analysis will still be performed.",
                  redact::mask_url_passwords(url));
    } else {
        log::logf(log::Level::Info, LOG_TARGET, "Detected HTML content for URL: {}. Keyword analysis enabled.",
                  redact::mask_url_passwords(url));
    }
    if (!html_taken_) {
        content.content_hash = crawler::crawler_state::utils::sha1_hex(html_text);
        html = std::string(html_text);
    }

    const auto page_url = parsed_url();
    if (!page_url) {
        warnings.push_back(
            pipeline_warning(fmt::format("Failed to parse page URL {}: {}", url, page_url.error().display())));
        return tl::unexpected(page_url.error());
    }

    auto parsed = html::Document::try_parse(html_text);
    if (!parsed) return tl::unexpected(parsed.error());
    document = std::move(*parsed);
    if (document->element_names_bounded()) log_element_names_bound();
    // A big page's analysis runs seconds on one thread and, at the end of a crawl, alone: its
    // keywords and its links are worked out beside the rest. They only read the document, whose
    // index is built first so that they do not wait for each other to build it.
    const bool side_by_side = html_text.size() >= side_by_side_bytes;
    std::future<semantic::NgramFrequencies> keywords;
    if (side_by_side) {
        (void)document->index();
        keywords = std::async(std::launch::async,
                              [&parsed = *document] { return semantic::KeywordAnalyzer().analyze_html(parsed); });
    }
    if (auto extracted = metadata.extract(*document, *page_url); !extracted) return extracted;
    if (auto processed = content.process(*document, config->content_selectors, config->exclude_selectors); !processed) {
        return processed;
    }
    ngrams = side_by_side ? keywords.get() : semantic::KeywordAnalyzer().analyze_html(*document);
    if (auto extracted = resources.extract(*document); !extracted) return extracted;

    technical_audits::estimate_web_vitals(*this, *document, *page_url);

    run_render_gap_audit();
    setup_analyzers();
    run_analyzers(*document, *page_url, side_by_side);

    technical_audits::lookup_certificate(*this);

    // Language-model reviews of XML and HTML pages alike; their failures become findings outside the merge.
    analyzers::llm_review::review_page(*config, {use_anthropic, use_deepseek, use_openai, use_gemini}, *document, url,
                                       warnings, reviews);
    if (finding_cap.any_left_out()) {
        // The page's record is made and stored after this: it need not hold what was left out.
        finding_cap.settle();
        log::showf(log::Level::Warn, LOG_TARGET,
                  "Page {} has more than {} findings with the same key; the rest are left out: {}",
                  redact::mask_url_passwords(url), output::FindingCap::PER_KEY, finding_cap.left_out_text());
    }
    return {};
}

void Page::log_element_names_bound() const {
    log::showf(log::Level::Warn, LOG_TARGET,
               "Page {} has more than {} distinct element names; further new names are parsed as {}",
               redact::mask_url_passwords(url), html::Document::MAX_ELEMENT_NAMES, html::Document::STAND_IN_NAME);
}

void Page::run_render_gap_audit() {
    // The unrendered HTML is consumed whatever happens next.
    const auto raw = std::exchange(raw_html, std::nullopt);
    if (!raw || !config->analyzer_config.is_category_enabled(20)) return;
    // Appended unfiltered, before the merge's seen-set is taken.
    const auto unrendered = html::Document::parse(*raw);
    if (unrendered.element_names_bounded() && !document->element_names_bounded()) log_element_names_bound();
    auto findings = ai_readiness::render_gap::audit_gap(unrendered, *document);
    warnings.insert(warnings.end(), std::make_move_iterator(findings.begin()), std::make_move_iterator(findings.end()));
}

void Page::setup_analyzers() {
    analyzers.clear();
    const auto& categories = config->analyzer_config;
    const bool html_page = !is_xml;

    if (html_page && any_enabled(categories, {7, 6, 5})) {
        analyzers.push_back(std::make_unique<analyzers::content::ContentAnalyzer>(300, 0.3, 5, 150));
    }
    if (categories.is_category_enabled(18) && !disable_external_links) {
        analyzers.push_back(std::make_unique<analyzers::external_link::ExternalLinkAnalyzer>(
            config->user_agent, url, config->enable_net_guard,
            analyzers::external_link::ExternalLinkAnalyzer::REQUEST_TIMEOUT, link_checks));
    }
    if (categories.is_category_enabled(19)) {
        analyzers.push_back(std::make_unique<analyzers::url::URLAnalyzer>(4, true, true, true));
    }
    technical_audits::box_leading_analyzers(*this);
    if (html_page && categories.is_category_enabled(20)) {
        analyzers.push_back(std::make_unique<ai_readiness::AiReadinessAnalyzer>());
    }
    if (html_page && any_enabled(categories, {3, 4, 1})) {
        analyzers.push_back(std::make_unique<analyzers::metadata::MetadataAnalyzer>());
    }
    technical_audits::box_trailing_analyzers(*this);
}

void Page::run_analyzers(const html::Document& document, const url::Url& page_url, bool side_by_side) {
    std::unordered_set<std::string> seen;
    seen.reserve(warnings.size());
    for (const auto& warning : warnings) {
        if (seen.insert(warning.message).second && warning.key) finding_cap.keep(*warning.key);
    }
    // Findings are merged one by one: the link analyzer, and analyzers that raise a finding per
    // element, hand them over as they go (a page of many links raises the same few findings on
    // every link), and a failing analyzer hands over none.
    const auto merge = [&](WarningOutput&& finding) {
        merge_warning(warnings, seen, std::move(finding), &finding_cap);
    };

    // The link analysis reads nothing the analyzers before it write; its findings are merged in
    // their place, in their order, as when it runs here.
    const bool links = analyzer_mapping::should_run_analyzer<analyzers::link::LinkAnalyzer>(config->analyzer_config);
    struct LinkResult {
        std::vector<WarningOutput> findings;
        std::vector<analyzers::link::LinkInfo> links;
        output::FindingCap cap;
    };
    std::future<LinkResult> link_result;
    if (links && side_by_side) {
        link_result = std::async(std::launch::async, [&document, &page_url] {
            // Only the first finding of each text: the merge would drop the others anyway.
            LinkResult result;
            std::unordered_set<std::string> texts;
            analyzers::link::LinkAnalyzer link;
            (void)link.analyze_each(document, page_url, [&](WarningOutput&& finding) {
                merge_warning(result.findings, texts, std::move(finding), &result.cap);
            });
            result.links = link.take_links();
            return result;
        });
    }

    // Built here, before the boxed list, in this order. An analyzer that fails is skipped silently:
    // no finding, and its result is left as it was.
    technical_audits::run_before_structured_data(*this, document, page_url, seen);
    if (config->analyzer_config.is_category_enabled(15)) {
        analyzers::structured_data::StructuredDataAnalyzer structured_data;
        if (auto findings = structured_data.analyze(document, page_url)) {
            merge_findings(seen, std::move(*findings), std::move(structured_data.findings_cap));
            structured_data_analysis = structured_data.get_analysis_result();
        }
    }
    technical_audits::run_after_structured_data(*this, document, page_url, seen);
    if (link_result.valid()) {
        auto result = link_result.get();
        for (auto& finding : result.findings) merge(std::move(finding));
        finding_cap.add_left_out(std::move(result.cap));
        link_analysis = std::move(result.links);
    } else if (links) {
        analyzers::link::LinkAnalyzer link;
        (void)link.analyze_each(document, page_url, merge);
        link_analysis = link.take_links();
    }

    for (auto& analyzer : analyzers) {
        (void)analyzer->analyze_each(document, page_url, merge);
        finding_cap.add_left_out(std::move(analyzer->findings_cap));
        if (auto pending = analyzers::external_link::pending_checks(*analyzer)) {
            deferred_link_findings = analyzers::external_link::DeferredLinkFindings{warnings.size(), std::move(pending)};
        }
    }
}

namespace {

// The field-by-field mapping of a page to its stored record, once for both forms: a const page is
// copied, a page handed over as an rvalue has its lists and tables moved.
template <class P>
output::PageOutput output_of(P&& page) {
    auto&& p = std::forward<P>(page);
    using Page = std::remove_reference_t<P>;
    // The member, moved out when the page is handed over.
    const auto take = [](auto& member) -> decltype(auto) {
        if constexpr (std::is_const_v<Page>) {
            return static_cast<const std::remove_reference_t<decltype(member)>&>(member);
        } else {
            return std::move(member);
        }
    };
    output::PageOutput out;
    out.url = p.url;
    out.base_domain = p.base_url.href();
    out.encoding = p.encoding;
    out.title = take(p.metadata.title);
    out.description = take(p.metadata.description);
    out.author = take(p.metadata.author);
    out.hostname = take(p.metadata.hostname);
    out.sitename = take(p.metadata.sitename);
    out.date = take(p.metadata.date);
    out.og_title = take(p.metadata.og_title);
    out.og_description = take(p.metadata.og_description);
    out.og_image = take(p.metadata.og_image);
    out.twitter_title = take(p.metadata.twitter_title);
    out.twitter_description = take(p.metadata.twitter_description);
    out.twitter_image = take(p.metadata.twitter_image);
    out.warnings = take(p.warnings);
    out.internal_links = take(p.resources.internal_links);
    out.external_links = take(p.resources.external_links);
    out.total_word_count = p.content.total_word_count;
    out.content_hash = p.content.content_hash;
    out.headings = take(p.content.headings);
    out.additional_info = take(p.content.additional_info);
    out.ttfb_millis = p.ttfb_millis;
    out.total_load_time_millis = p.total_load_time_millis;
    out.stylesheets = take(p.resources.stylesheets);
    out.scripts = take(p.resources.scripts);
    out.images = take(p.resources.images);
    out.web_vitals_metrics = analyzers::web_vitals::metrics_to_ordered_json(p.web_vitals.metrics);
    out.web_vitals_score = p.web_vitals.score;
    out.web_vitals_recommendations = take(p.web_vitals.recommendations);
    if (p.structured_data_analysis) {
        out.structured_data_analysis = analyzers::structured_data::to_ordered_json(*p.structured_data_analysis);
    }
    const auto review = [](const auto& result) -> std::optional<nlohmann::ordered_json> {
        if (!result) return std::nullopt;
        return analyzers::llm_review::to_ordered_json(*result);
    };
    out.anthropic_analysis = review(p.reviews.anthropic);
    out.deepseek_analysis = review(p.reviews.deepseek);
    out.openai_analysis = review(p.reviews.openai);
    out.gemini_analysis = review(p.reviews.gemini);
    if (p.css_analysis) out.css_analysis = analyzers::css::to_ordered_json(*p.css_analysis);
    if (p.javascript_analysis) {
        out.javascript_analysis = analyzers::javascript::to_ordered_json(*p.javascript_analysis);
    }
    if (p.accessibility_analysis) {
        out.accessibility_analysis = analyzers::accessibility::to_ordered_json(*p.accessibility_analysis);
    }
    out.link_analysis = take(p.link_analysis);
    out.ssl_expiration_date = p.ssl_expiration_date;
    out.ssl_issuer_name = p.ssl_issuer_name;
    if (p.ngrams) {
        out.ngrams_1 = take(p.ngrams->ngrams_1);
        out.ngrams_2 = take(p.ngrams->ngrams_2);
        out.ngrams_3 = take(p.ngrams->ngrams_3);
    }
    out.redirected_to = p.redirected_to;
    return out;
}

}  // namespace

output::PageOutput Page::to_output() const { return output_of(*this); }

output::PageOutput Page::take_output() { return output_of(std::move(*this)); }

Result<std::string> Page::to_json() const { return formatters::json::to_json(to_output()); }

}  // namespace sitelens::page
