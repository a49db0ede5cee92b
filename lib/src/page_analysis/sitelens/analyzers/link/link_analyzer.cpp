// Link discovery, link classification and the URL and anchor-text checks of the link analyzer.
// The link elements come from the document's element index, and each anchor text is a slice of
// the text the index laid out once: nested links cost no repeated walks.
#include "sitelens/analyzers/link/link_analyzer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/page/element_copy.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/text_index_set.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::link {
namespace {

namespace url = ::sitelens::url;

const std::unordered_set<std::string_view>& file_extensions() {
    static const std::unordered_set<std::string_view> FILE_EXTENSIONS = {".pdf", ".doc", ".docx", ".xls", ".xlsx",
                                                                         ".zip", ".rar", ".tar",  ".gz",  ".7z"};
    return FILE_EXTENSIONS;
}

constexpr std::array<std::string_view, 7> TRACKING_PARAMS = {"utm_source",  "utm_medium", "utm_campaign", "utm_term",
                                                             "utm_content", "fbclid",     "gclid"};

constexpr std::array<char, 10> UNSAFE_CHARS = {'<', '>', '"', '\'', '{', '}', '|', '\\', '^', '`'};

constexpr std::array<std::string_view, 4> GENERIC_ANCHORS = {"click here", "learn more", "read more", "more info"};

// location = "target", location.href = 'target', location.replace("target"), location.assign(...),
// each optionally behind "window." or "document.". Group 1 holds an assigned target, group 2 a
// target passed to replace/assign.
const utils::Regex& js_link_regex() {
    static const utils::Regex JS_LINK_REGEX = [] {
        utils::RegexOptions options;
        options.case_insensitive = true;
        auto compiled =
            utils::Regex::compile(R"((?:window\.|document\.)?location(?:\.href)?\s*)"
                                  R"((?:=\s*["']([^"']+)["']|\.(?:replace|assign)\s*\(\s*["']([^"']+)["']\s*\)))",
                                  options);
        if (!compiled) {
            std::fprintf(stderr, "link analyzer: pattern does not compile: %s\n", compiled.error().message().c_str());
            std::abort();
        }
        return std::move(*compiled);
    }();
    return JS_LINK_REGEX;
}

const html::Selector& anchor_selector() {
    static const html::Selector ANCHORS = html::Selector::must_parse("a[href]");
    return ANCHORS;
}

const html::Selector& onclick_selector() {
    static const html::Selector CLICKABLES = html::Selector::must_parse("*[onclick]");
    return CLICKABLES;
}

// The domain of a URL without one leading "www."; "" for IP addresses and URLs without a host.
std::string_view bare_domain(const url::Url& parsed) {
    std::string_view domain = parsed.domain().value_or("");
    if (domain.starts_with("www.")) domain.remove_prefix(4);
    return domain;
}

bool is_file_url(const url::Url& parsed) {
    const auto segments = parsed.path_segments();
    if (!segments || segments->empty()) return false;
    const std::string_view last = segments->back();
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return false;
    return file_extensions().contains(ascii::to_lower(last.substr(dot)));
}

// Hands out copies of anchor texts, each cut at the bound on what is copied out of one element,
// until MAX_ANCHOR_TEXT_BYTES are used up.
class AnchorTextBudget {
public:
    std::string take(std::string_view text) {
        const std::size_t room = std::min(left_, page::element_copy::MAX_BYTES);
        const std::string_view kept = text.size() <= room ? text : utf8::truncate(text, room);
        left_ -= kept.size();
        return std::string(kept);
    }

private:
    std::size_t left_ = LinkAnalyzer::MAX_ANCHOR_TEXT_BYTES;
};

// The anchor texts seen for each link URL of one page: the first link with the URL keeps the first
// text, and a flag says whether another text came since. Links are known by their places in the
// page's link list, so the check copies no URL or text.
class AnchorTexts {
public:
    explicit AnchorTexts(const std::vector<LinkInfo>& links) : links_(links), first_by_url_(UrlAt{&links}) {}

    void reserve(std::size_t count) {
        first_by_url_.reserve(count);
        several_.reserve(count);
    }

    // Records the anchor text of the link at `at`; true when its URL has had more than one text.
    bool record(std::uint32_t at) {
        several_.push_back(false);
        const std::uint32_t first = first_by_url_.insert(at);
        if (first != at && !several_[first] && links_[first].anchor_text != links_[at].anchor_text) {
            several_[first] = true;
        }
        return several_[first];
    }

private:
    struct UrlAt {
        const std::vector<LinkInfo>* links;
        std::string_view operator()(std::uint32_t at) const { return (*links)[at].url; }
    };

    const std::vector<LinkInfo>& links_;
    utils::TextIndexSet<UrlAt> first_by_url_;
    std::vector<bool> several_;
};

// Judged on the whole anchor text: the link holds a copy that may be cut.
void check_anchor_text(std::string_view anchor_text, bool several_texts, std::vector<WarningOutput>& findings) {
    const std::string_view trimmed = unicode::trim_white_space(anchor_text);
    if (trimmed.empty()) {
        findings.push_back(i18n::create_simple_warning("link.empty_anchor"));
    } else {
        for (const auto generic : GENERIC_ANCHORS) {
            if (!ascii::equals_ignoring_case(trimmed, generic)) continue;
            findings.push_back(i18n::create_simple_warning("link.generic_anchor"));
            break;
        }
    }
    if (anchor_text.starts_with("http") || anchor_text.starts_with("www."))
        findings.push_back(i18n::create_simple_warning("link.url_as_anchor"));
    if (several_texts) findings.push_back(i18n::create_simple_warning("link.inconsistent_anchor"));
}

}  // namespace

LinkInfo LinkAnalyzer::classify(std::string_view href, std::string anchor_text,
                                std::optional<url::Url>& parsed) const {
    LinkInfo link;
    link.url = std::string(href);
    link.anchor_text = std::move(anchor_text);

    parsed.reset();
    if (parsed_base_) {
        if (auto joined = url::parse(href, &*parsed_base_)) {
            link.url = joined->href();
            parsed = std::move(*joined);
        }
    }
    if (!parsed) {
        if (auto absolute = url::parse(link.url)) parsed = std::move(*absolute);
    }
    if (!parsed) return link;

    link.is_internal = parsed_base_ && bare_domain(*parsed) == bare_domain(*parsed_base_) &&
                       parsed->scheme() == parsed_base_->scheme();
    link.is_file = is_file_url(*parsed);
    return link;
}

LinkInfo LinkAnalyzer::create_link_info(std::string_view href, std::string anchor_text) const {
    std::optional<url::Url> parsed;
    return classify(href, std::move(anchor_text), parsed);
}

void LinkAnalyzer::analyze_link_structure(const LinkInfo& link, std::vector<WarningOutput>& findings) const {
    const auto parsed = url::parse(link.url);
    check_url(link, parsed ? &*parsed : nullptr, findings);
}

void LinkAnalyzer::check_url(const LinkInfo& link, const url::Url* parsed, std::vector<WarningOutput>& findings) const {
    const std::string& text = link.url;
    if (text.starts_with("mailto:") || text.starts_with("tel:")) return;
    if (text.size() > 2048) findings.push_back(i18n::create_simple_warning("link.url_too_long"));
    for (const char c : UNSAFE_CHARS) {
        if (text.find(c) != std::string::npos)
            findings.push_back(i18n::create_warning("link.unsafe_character", {{"char", std::string(1, c)}}));
    }

    if (parsed == nullptr) {
        findings.push_back(i18n::create_simple_warning("link.invalid_url_format"));
        return;
    }
    std::array<bool, TRACKING_PARAMS.size()> present{};
    for (const auto& [name, value] : url::form_urlencoded_parse(parsed->query().value_or(""))) {
        for (std::size_t i = 0; i < TRACKING_PARAMS.size(); ++i) present[i] = present[i] || name == TRACKING_PARAMS[i];
    }
    for (std::size_t i = 0; i < TRACKING_PARAMS.size(); ++i) {
        if (present[i])
            findings.push_back(
                i18n::create_warning("link.tracking_parameter", {{"param", std::string(TRACKING_PARAMS[i])}}));
    }
    if (parsed->scheme() == "http") findings.push_back(i18n::create_simple_warning("link.insecure_http"));
    const auto fragment = parsed->fragment();
    if (link.is_internal && fragment && fragment->empty())
        findings.push_back(i18n::create_simple_warning("link.empty_fragment"));
}

Result<std::vector<WarningOutput>> LinkAnalyzer::analyze(const html::Document& document,
                                                         const ::sitelens::url::Url& page_url) {
    std::vector<WarningOutput> findings;
    analyze_each(document, page_url, [&findings](WarningOutput&& finding) { findings.push_back(std::move(finding)); });
    return findings;
}

Result<void> LinkAnalyzer::analyze_each(const html::Document& document, const ::sitelens::url::Url& page_url,
                                        const FindingSink& sink) {
    if (!base_url_) {
        base_url_ = page_url.href();
        // A URL's serialisation parses back to that URL.
        parsed_base_ = page_url;
    }
    links_.clear();
    AnchorTexts anchor_texts(links_);
    std::vector<WarningOutput> link_findings;
    std::optional<url::Url> parsed;
    AnchorTextBudget budget;

    const html::ElementIndex& index = document.index();
    auto add_link = [&](std::string_view href, std::string_view anchor_text) {
        const LinkInfo& link = links_.emplace_back(classify(href, budget.take(anchor_text), parsed));
        link_findings.clear();
        check_url(link, parsed ? &*parsed : nullptr, link_findings);
        const bool several_texts = anchor_texts.record(static_cast<std::uint32_t>(links_.size() - 1));
        check_anchor_text(anchor_text, several_texts, link_findings);
        for (auto& finding : link_findings) sink(std::move(finding));
    };

    const auto anchors = document.select(anchor_selector());
    links_.reserve(anchors.size());
    anchor_texts.reserve(anchors.size());
    for (const auto& anchor : anchors) {
        const std::string_view href = anchor.attr("href").value_or("");
        const std::string_view trimmed = unicode::trim_white_space(href);
        if (trimmed.empty() || href.front() == '#' || trimmed.starts_with("javascript:")) continue;
        add_link(href, index.text_of(anchor));
    }

    for (const auto& clickable : document.select(onclick_selector())) {
        const std::string_view handler = clickable.attr("onclick").value_or("");
        for (const auto& match : js_link_regex().captures_all(handler)) {
            const std::string_view target = match[1] ? match.text(1) : match.text(2);
            if (unicode::trim_white_space(target).empty() || target.starts_with("#")) continue;
            add_link(target, index.text_of(clickable));
        }
    }
    return {};
}

}  // namespace sitelens::analyzers::link
