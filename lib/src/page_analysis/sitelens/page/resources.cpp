// The links, stylesheets, scripts and images of a page. Each list is one selection, which the
// document's element index answers without walking the tree.
#include "sitelens/page/resources.h"

#include <cstdint>
#include <utility>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/utils/text_index_set.h"

namespace sitelens::page::resources {
namespace {

url::Url without_fragment(url::Url u) {
    u.set_fragment(std::nullopt);
    return u;
}

std::string_view strip_www(std::string_view host) {
    if (host.substr(0, 4) == "www.") host.remove_prefix(4);
    return host;
}

// A list of links that holds each link once, in the order first seen.
class DistinctLinks {
public:
    explicit DistinctLinks(std::vector<std::string>& links) : links_(links), places_(LinkAt{&links}) {
        places_.reserve(links.size());
        for (std::size_t at = 0; at < links.size(); ++at) places_.insert(static_cast<std::uint32_t>(at));
    }

    void reserve(std::size_t count) {
        links_.reserve(count);
        places_.reserve(count);
    }

    void add(std::string link) {
        links_.push_back(std::move(link));
        const auto at = static_cast<std::uint32_t>(links_.size() - 1);
        if (places_.insert(at) != at) links_.pop_back();
    }

private:
    struct LinkAt {
        const std::vector<std::string>* links;
        std::string_view operator()(std::uint32_t at) const { return (*links)[at]; }
    };

    std::vector<std::string>& links_;
    utils::TextIndexSet<LinkAt> places_;
};

}  // namespace

std::optional<url::Url> ResourceData::resolve(std::string_view reference) const {
    for (const std::string_view opaque : {"javascript:", "mailto:", "tel:"})
        if (reference.substr(0, opaque.size()) == opaque) return std::nullopt;
    // A relative reference (most links) is parsed once, against the page.
    if (url::has_scheme(reference)) {
        if (auto absolute = url::parse(reference)) {
            if (absolute->scheme() == "http" || absolute->scheme() == "https") return without_fragment(std::move(*absolute));
        }
    }
    if (auto resolved = url::parse(reference, document_url ? &*document_url : &base_url)) {
        return without_fragment(std::move(*resolved));
    }
    return std::nullopt;
}

std::string ResourceData::normalize_url(std::string_view reference) const {
    if (const auto resolved = resolve(reference)) return resolved->href();
    return std::string(reference);
}

bool ResourceData::is_internal(const url::Url& parsed) const {
    if (parsed.scheme() != base_url.scheme()) return false;
    const std::string_view host = parsed.host_str().value_or("");
    const std::string_view base_host = base_url.host_str().value_or("");
    return strip_www(host) == strip_www(base_host);
}

bool ResourceData::is_internal_url(std::string_view text) const {
    const auto parsed = url::parse(text);
    if (!parsed) return text.find("://") == std::string_view::npos;
    return is_internal(*parsed);
}

Result<void> ResourceData::extract(const html::Document& document) {
    static const html::Selector LINKS = html::Selector::must_parse("a[href]");
    static const html::Selector STYLESHEETS = html::Selector::must_parse("link[rel='stylesheet']");
    static const html::Selector SCRIPTS = html::Selector::must_parse("script[src]");
    static const html::Selector IMAGES = html::Selector::must_parse("img[src]");
    using analyzers::mobile::MobileAnalyzer;

    // Each list is its own de-duplication set, by place: a link is appended, and taken back
    // when the list held it already.
    DistinctLinks distinct_internal(internal_links);
    DistinctLinks distinct_external(external_links);
    const auto anchors = document.select(LINKS);
    distinct_internal.reserve(internal_links.size() + anchors.size());
    for (const auto& a : anchors) {
        const std::string cleaned = MobileAnalyzer::clean_url(*a.attr("href"));
        // A resolved link is judged on the URL it was resolved to, which is what parsing its text
        // again would give; only what stays unresolved is parsed as text.
        const auto resolved = resolve(cleaned);
        std::string link = resolved ? resolved->href() : cleaned;
        if (resolved ? is_internal(*resolved) : is_internal_url(link)) {
            distinct_internal.add(std::move(link));
        } else {
            distinct_external.add(std::move(link));
        }
    }
    const auto append_all = [&](const html::Selector& selector, const char* attribute, std::vector<std::string>& into) {
        for (const auto& element : document.select(selector))
            if (const auto value = element.attr(attribute)) into.push_back(normalize_url(MobileAnalyzer::clean_url(*value)));
    };
    append_all(STYLESHEETS, "href", stylesheets);
    append_all(SCRIPTS, "src", scripts);
    append_all(IMAGES, "src", images);
    return {};
}

std::vector<std::string> ResourceData::get_all_links() const {
    std::vector<std::string> all(internal_links);
    all.insert(all.end(), external_links.begin(), external_links.end());
    return all;
}

}  // namespace sitelens::page::resources
