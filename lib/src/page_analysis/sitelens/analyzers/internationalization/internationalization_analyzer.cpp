// Internationalisation checks in their fixed order: language, content-language, hreflang,
// encoding, right-to-left support, date formats, untranslated markers, time zones.
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/regex.h"

namespace sitelens::analyzers::internationalization {
namespace {

using audit_common::attr_or_empty;
using audit_common::contains;
using i18n::create_simple_warning;
using i18n::create_warning;

// Compared with the whole lowercased value, so "UTF-8" passes and "utf8" is reported.
constexpr std::array<std::string_view, 4> VALID_CHARSETS{"utf-8", "utf-16", "iso-8859-1", "windows-1252"};
// Matched against the part of a language code before its first dash, in lower case only.
constexpr std::array<std::string_view, 5> RTL_LANGUAGES{"ar", "he", "fa", "ur", "yi"};
constexpr std::array<std::string_view, 7> UNTRANSLATED_MARKERS{"TRANSLATE_ME", "TODO_TRANSLATE", "[[", "{{",
                                                               "__",           "%{",             "${"};

// Matches by shape alone: "2024-01-15", "15/01/2024" and also a version such as "1.2.3". Compiled
// once, on first use.
const utils::Regex& date_format_regex() {
    static const auto regex = audit_common::must_compile(R"(\d{1,4}[-/\.]\d{1,2}[-/\.]\d{1,4})");
    return regex;
}

// True for an empty text, so callers that need letters check the length first.
bool all_in(std::string_view text, char low, char high) {
    for (const char c : text)
        if (c < low || c > high) return false;
    return true;
}

}  // namespace

// Accepts two lower-case letters, optionally followed by more subtags. Only the subtag right after
// the first dash is examined, and only when it has two characters: "en-US" passes, "en-us" fails,
// "zh-Hant" passes because "Hant" has four. "EN" and "fil" fail on the primary part.
bool InternationalizationAnalyzer::is_valid_lang_code(std::string_view code) {
    const auto dash = code.find('-');
    const auto primary = code.substr(0, dash);
    if (primary.size() != 2 || !all_in(primary, 'a', 'z')) return false;
    // Has to return before the next line: npos + 1 wraps to 0, so "en" would be taken as its own
    // region and fail the upper-case test.
    if (dash == std::string_view::npos) return true;
    const auto rest = code.substr(dash + 1);
    const auto region = rest.substr(0, rest.find('-'));
    return region.size() != 2 || all_in(region, 'A', 'Z');
}

void InternationalizationAnalyzer::analyze_locale_formatting(std::string_view body_text,
                                                             std::vector<WarningOutput>& findings) {
    for (const auto& match : date_format_regex().find_all(body_text)) date_formats.emplace(match.text);
    if (date_formats.size() > 1) {
        findings.push_back(
            create_warning("i18n.multiple_date_formats", {{"formats", fmt::format("{}", fmt::join(date_formats, ", "))}}));
    }
}

// The order of the blocks matters for more than the order of findings: html_lang must be set
// before the content-language comparison, and languages must hold the page's language and its
// hreflangs before the right-to-left check. The page URL is not used.
Result<std::vector<WarningOutput>> InternationalizationAnalyzer::analyze(const html::Document& document,
                                                                         const url::Url&) {
    static const auto HTML_LANG = html::Selector::must_parse("html[lang]");
    static const auto CONTENT_LANGUAGE = html::Selector::must_parse(R"(meta[http-equiv="content-language"])");
    static const auto ALTERNATES = html::Selector::must_parse(R"(link[rel="alternate"][hreflang])");
    static const auto CHARSET = html::Selector::must_parse(R"(meta[charset], meta[http-equiv="Content-Type"])");
    static const auto RTL = html::Selector::must_parse("[dir='rtl']");
    static const auto TIMES = html::Selector::must_parse("time");
    const auto& index = document.index();
    std::vector<WarningOutput> findings;

    // Only an absent attribute counts as missing; lang="" is selected here and reported as an
    // invalid code instead.
    if (const auto root = document.select_first(HTML_LANG)) {
        const auto lang = attr_or_empty(*root, "lang");
        html_lang = std::string(lang);
        languages.emplace(lang);
        if (!is_valid_lang_code(lang))
            findings.push_back(create_warning("i18n.invalid_lang_code", {{"code", std::string(lang)}}));
    } else {
        findings.push_back(create_simple_warning("i18n.missing_lang"));
    }

    if (const auto meta = document.select_first(CONTENT_LANGUAGE)) {
        // An exact text comparison: "en" against "en-US" is a mismatch. With no lang on the html
        // element any content value is one too, so such a page gets both findings. A meta without
        // content is ignored.
        if (const auto content = meta->attr("content"); content && (!html_lang || *html_lang != *content))
            findings.push_back(create_simple_warning("i18n.mismatch_lang"));
    }

    std::unordered_set<std::string> hreflangs;
    for (const auto& link : document.select(ALTERNATES)) {
        const std::string hreflang(attr_or_empty(link, "hreflang"));
        // The first link of a language wins. Each repeat gives a finding and skips the rest, so
        // its href is not checked.
        if (hreflangs.count(hreflang)) {
            findings.push_back(create_warning("i18n.duplicate_hreflang", {{"lang", hreflang}}));
            continue;
        }
        hreflangs.insert(hreflang);
        const auto href = mobile::MobileAnalyzer::clean_url(attr_or_empty(link, "href"));
        // Parsed without a base, so a relative href such as "/de/" is reported. The language is
        // recorded either way.
        if (!url::parse(href)) findings.push_back(create_warning("i18n.invalid_url_hreflang", {{"url", href}}));
        languages.insert(hreflang);
    }
    // Wanted only from two distinct values on: a lone "en" gives nothing, "en" with "de" gives the
    // finding.
    if (!hreflangs.count("x-default") && hreflangs.size() > 1)
        findings.push_back(create_simple_warning("i18n.missing_x_default"));

    // Only the first matching meta in the document is looked at, and its charset attribute takes
    // precedence over its content.
    if (const auto meta = document.select_first(CHARSET)) {
        std::optional<std::string> encoding;
        if (const auto charset = meta->attr("charset")) {
            encoding = ascii::to_lower(*charset);
        } else {
            const auto content = ascii::to_lower(attr_or_empty(*meta, "content"));
            // For "text/html; charset=UTF-8", `at` is 11 and `start` 19, which leaves "utf-8".
            // Without "charset=" `encoding` stays empty, and the page gets neither the
            // non-standard nor the missing finding.
            if (const auto at = content.find("charset="); at != std::string::npos) {
                const auto start = at + 8;
                const auto next = content.find("charset=", start);
                encoding = content.substr(start, next == std::string::npos ? std::string::npos : next - start);
            }
        }
        if (encoding && std::find(VALID_CHARSETS.begin(), VALID_CHARSETS.end(), *encoding) == VALID_CHARSETS.end())
            findings.push_back(create_warning("i18n.non_standard_charset", {{"charset", *encoding}}));
    } else {
        findings.push_back(create_simple_warning("i18n.missing_charset"));
    }

    // One element with dir='rtl' anywhere settles the check. Otherwise "ar-EG" is cut to "ar" and
    // matches; the break keeps it to one finding however many such languages there are.
    if (!document.select_first(RTL)) {
        for (const auto& language : languages) {
            const auto primary = std::string_view(language).substr(0, language.find('-'));
            if (std::find(RTL_LANGUAGES.begin(), RTL_LANGUAGES.end(), primary) != RTL_LANGUAGES.end()) {
                findings.push_back(create_simple_warning("i18n.rtl_no_support"));
                break;
            }
        }
    }

    // The body text, script and style text included; several bodies are joined in order.
    std::string joined;
    // May point into `joined`, which is therefore declared out here and must not change after the
    // view is taken. With no body at all the view is empty and the text checks find nothing.
    std::string_view body_text;
    if (const auto bodies = index.by_tag("body"); bodies.size() == 1) {
        body_text = index.text_of(bodies.front());
    } else {
        for (const auto& body : bodies) joined += index.text_of(body);
        body_text = joined;
    }
    analyze_locale_formatting(body_text, findings);
    // Each marker is reported at most once, however often it occurs; one inside a script counts as
    // well.
    for (const auto marker : UNTRANSLATED_MARKERS) {
        if (contains(body_text, marker))
            findings.push_back(create_warning("i18n.untranslated_marker", {{"marker", std::string(marker)}}));
    }

    for (const auto& time : document.select(TIMES)) {
        const auto datetime = time.attr("datetime");
        if (!datetime) continue;
        // "10:30+02:00" and "10:30Z" pass, "10:30" is reported, and so is an empty datetime.
        // Elements without the attribute were skipped above.
        if (datetime->find_first_of("Z+-") == std::string_view::npos)
            findings.push_back(create_warning("i18n.missing_timezone", {{"datetime", std::string(*datetime)}}));
    }
    return findings;
}

}  // namespace sitelens::analyzers::internationalization
