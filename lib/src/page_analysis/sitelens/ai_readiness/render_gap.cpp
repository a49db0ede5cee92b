// The empty-app-shell check and the raw-versus-rendered comparison.
#include "sitelens/ai_readiness/render_gap.h"

#include <cmath>
#include <string>

#include "sitelens/ai_readiness/text_units.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"

namespace sitelens::ai_readiness::render_gap {
namespace {

// Exclusive bound: 199 characters can still be a shell, 200 clear the page.
constexpr std::size_t SHELL_TEXT_CHARS = 200;
constexpr std::size_t CLIENT_RENDERED_TEXT_CHARS = 50;
constexpr std::size_t FEW_LINKS = 2;
constexpr std::size_t CLIENT_RENDERED_SCRIPTS = 3;
// Inclusive bound, compared with the already rounded percentage.
constexpr long GAP_PERCENT = 50;

struct Selectors {
    html::Selector body = html::Selector::must_parse("body");
    html::Selector headings = html::Selector::must_parse("h1, h2, h3");
    html::Selector links = html::Selector::must_parse("a[href]");
    html::Selector scripts = html::Selector::must_parse("script");
    html::Selector json_ld = html::Selector::must_parse(R"(script[type="application/ld+json"])");
    html::Selector app_roots = html::Selector::must_parse(
        "#root, #app, #__next, #__nuxt, [data-reactroot], [data-server-rendered], [ng-app], [ng-version], astro-island");
};

const Selectors& selectors() {
    // Parsed on the first call and shared by later ones; the language makes this initialisation
    // happen once even with several threads.
    static const Selectors built;
    return built;
}

}  // namespace

RenderSignals signals(const html::Document& document) {
    const auto& s = selectors();
    RenderSignals out;
    // A document without a body keeps text_chars at 0.
    if (const auto body = document.select_first(s.body)) {
        out.text_chars = text_units::collapsed_chars(document.index().text_of(*body));
    }
    out.headings = document.select(s.headings).size();
    out.links = document.select(s.links).size();
    out.json_ld = document.select(s.json_ld).size();
    return out;
}

// Works from strong evidence to weak. A known app root needs just one script beside it; without
// one, the page must have three scripts and under 50 characters. With no headings and 1 link, 120
// characters, one script and "#root" give app_shell_only, while the same page without the root
// gives nothing.
std::vector<page::output::WarningOutput> audit_app_shell(const html::Document& document) {
    // A heading alone clears the page: the text, the longest count, is measured only without one.
    if (!document.select(selectors().headings).empty()) return {};
    const auto found = signals(document);
    if (found.text_chars >= SHELL_TEXT_CHARS || found.headings > 0) return {};
    // Counts every script element, JSON-LD blocks included.
    const auto scripts = document.select(selectors().scripts).size();
    const bool app_root = document.select_first(selectors().app_roots).has_value();
    const std::string chars = std::to_string(found.text_chars);
    if (scripts >= 1 && app_root && found.links < FEW_LINKS) {
        return {i18n::create_warning("ai_readiness.app_shell_only", {{"chars", chars}})};
    }
    if (found.links < FEW_LINKS && scripts >= CLIENT_RENDERED_SCRIPTS && found.text_chars < CLIENT_RENDERED_TEXT_CHARS) {
        return {i18n::create_warning("ai_readiness.probable_client_rendering", {{"chars", chars}})};
    }
    return {};
}

long share_requiring_javascript(std::size_t unrendered, std::size_t rendered) {
    // Also guards the arithmetic below: the unsigned subtraction cannot wrap, and a rendered count
    // of 0 always returns here, before the division.
    if (unrendered >= rendered) return 0;
    // With 7 unrendered and 8 rendered, 1 / 8 x 100 is 12.5, which rounds to 13.
    const double share = static_cast<double>(rendered - unrendered) / static_cast<double>(rendered) * 100.0;
    return std::lround(share);
}

// Runs the same signals over both documents, so each pair of counts is measured alike and differs
// only by what rendering changed.
std::vector<page::output::WarningOutput> audit_gap(const html::Document& unrendered, const html::Document& rendered) {
    const auto raw = signals(unrendered);
    const auto full = signals(rendered);
    std::vector<page::output::WarningOutput> findings;
    // The array order is the order of the findings.
    const std::pair<const char*, long> shares[] = {
        {"ai_readiness.text_requires_javascript", share_requiring_javascript(raw.text_chars, full.text_chars)},
        {"ai_readiness.headings_require_javascript", share_requiring_javascript(raw.headings, full.headings)},
        {"ai_readiness.links_require_javascript", share_requiring_javascript(raw.links, full.links)},
    };
    for (const auto& [key, percent] : shares) {
        // One link of two missing gives 50 and reports; four of nine missing gives 44 and does
        // not.
        if (percent >= GAP_PERCENT) findings.push_back(i18n::create_warning(key, {{"percent", std::to_string(percent)}}));
    }
    // All or nothing, unlike the shares above: one unrendered block is enough to suppress the
    // finding, even if rendering adds more.
    if (raw.json_ld == 0 && full.json_ld > 0) {
        findings.push_back(i18n::create_simple_warning("ai_readiness.json_ld_requires_javascript"));
    }
    return findings;
}

}  // namespace sitelens::ai_readiness::render_gap
