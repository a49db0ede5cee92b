// The links, stylesheets, scripts and images of a page. Each list is one selection, which the
// document's element index answers without walking the tree.
#include "sitelens/page/resources.h"

#include <unordered_set>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"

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

}  // namespace

std::optional<url::Url> ResourceData::resolve(std::string_view reference) const {
    for (const std::string_view opaque : {"javascript:", "mailto:", "tel:"})
        if (reference.substr(0, opaque.size()) == opaque) return std::nullopt;
    if (auto absolute = url::parse(reference)) {
        if (absolute->scheme() == "http" || absolute->scheme() == "https") return without_fragment(std::move(*absolute));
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

    std::unordered_set<std::string> seen_internal(internal_links.begin(), internal_links.end());
    std::unordered_set<std::string> seen_external(external_links.begin(), external_links.end());
    for (const auto& a : document.select(LINKS)) {
        const std::string cleaned = MobileAnalyzer::clean_url(*a.attr("href"));
        // A resolved link is judged on the URL it was resolved to, which is what parsing its text
        // again would give; only what stays unresolved is parsed as text.
        const auto resolved = resolve(cleaned);
        std::string link = resolved ? resolved->href() : cleaned;
        if (resolved ? is_internal(*resolved) : is_internal_url(link)) {
            if (seen_internal.insert(link).second) internal_links.push_back(std::move(link));
        } else if (seen_external.insert(link).second) {
            external_links.push_back(std::move(link));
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
