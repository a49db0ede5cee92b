// llms.txt parsing and audit.
#include "sitelens/ai_readiness/llms_txt.h"

#include <algorithm>
#include <cstdlib>

#include "sitelens/i18n/warnings.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::ai_readiness::llms_txt {
namespace {

// A Markdown link: group 1 the text, group 2 the target up to the first blank or ")".
const utils::Regex& link_pattern() {
    static const utils::Regex pattern = [] {
        // Group 2 stops at a blank, so an optional Markdown title is left out: [Docs](/docs
        // "Guide") gives "/docs". It needs at least one character, so "[x]()" is no link.
        auto compiled = utils::Regex::compile(R"(\[([^\]]*)\]\(([^)\s]+)[^)]*\))");
        if (!compiled) std::abort();
        return std::move(*compiled);
    }();
    return pattern;
}

// Returns an owned copy, because the views passed in point into a buffer that parse drops when it
// returns.
std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

// substr shortens the count when the text is shorter than the prefix, so a short line compares
// unequal instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Expects a line already trimmed by parse. One branch at most takes the line, but the links are
// collected whichever branch ran, so a link inside a heading or a quote counts too.
void read_line(std::string_view line, LlmsTxt& parsed) {
    if (line.size() > 1 && starts_with(line, "# ")) {
        // The first title wins: after "# A", a later "# B" changes nothing.
        if (!parsed.title) parsed.title = trimmed(line.substr(2));
    } else if (line.size() > 2 && starts_with(line, "## ")) {
        parsed.sections.push_back(trimmed(line.substr(3)));
    } else if (starts_with(line, ">") && !parsed.summary) {
        auto rest = trimmed(line.substr(1));
        // A bare ">" leaves the summary unset, so a later quote line can still supply it.
        if (!rest.empty()) parsed.summary = std::move(rest);
    }
    for (const auto& match : link_pattern().captures_all(line)) parsed.links.emplace_back(match.text(2));
}

bool resolvable(std::string_view target) {
    return starts_with(target, "http://") || starts_with(target, "https://") || starts_with(target, "/");
}

}  // namespace

LlmsTxt parse(std::string_view text) {
    // Every view in the loop below points into this copy, so it has to outlive the loop.
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    LlmsTxt parsed;
    std::string_view rest = valid;
    while (true) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        read_line(unicode::trim_white_space(line), parsed);
        // Tested after read_line, so a last line without a newline is still read. Text ending in a
        // newline gives one more, empty line, which sets nothing.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return parsed;
}

std::vector<page::output::WarningOutput> audit(const std::optional<std::string>& text) {
    if (!text) return {i18n::create_simple_warning("ai_readiness.llms_txt_missing")};
    const std::string valid = utf8::is_valid(*text) ? *text : utf8::decode_lossy(*text);
    if (unicode::trim_white_space(valid).empty()) return {i18n::create_simple_warning("ai_readiness.llms_txt_empty")};

    const auto parsed = parse(valid);
    std::vector<page::output::WarningOutput> findings;
    if (!parsed.title) findings.push_back(i18n::create_simple_warning("ai_readiness.llms_txt_no_title"));
    if (!parsed.summary) findings.push_back(i18n::create_simple_warning("ai_readiness.llms_txt_no_summary"));
    if (parsed.links.empty()) {
        findings.push_back(i18n::create_simple_warning("ai_readiness.llms_txt_no_links"));
        // The title and summary findings gathered so far go out with this one; with no links there
        // are no targets left to judge.
        return findings;
    }
    const auto unresolvable = std::count_if(parsed.links.begin(), parsed.links.end(),
                                            [](const std::string& target) { return !resolvable(target); });
    if (unresolvable > 0) {
        findings.push_back(
            i18n::create_warning("ai_readiness.llms_txt_unresolvable_links", {{"count", std::to_string(unresolvable)}}));
    }
    return findings;
}

}  // namespace sitelens::ai_readiness::llms_txt
