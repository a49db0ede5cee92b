/*
 * Fills a page's metadata from its title element, its meta tags and its URL. extract reads the
 * plain HTML tags first and then the Open Graph and Twitter ones, and Open Graph title and
 * description also stand in where the plain tags gave nothing, so that order must be kept. Texts
 * are trimmed of white space on the way in.
 */
#include "sitelens/page/metadata.h"

#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::page::metadata {
namespace {

// The first meta element whose `attribute` equals `value` exactly; the value is compared as a
// string, never pasted into a selector.
std::optional<std::string> first_meta_content(const html::Document& document, const html::Selector& selector,
                                              std::string_view attribute, std::string_view value) {
    for (const auto& meta : document.select(selector)) {
        if (meta.attr(attribute) != value) continue;
        const auto content = meta.attr("content");
        // The first match decides: if it has no content attribute the result is absent, and later
        // elements with the same value are not tried.
        if (!content) return std::nullopt;
        return std::string(unicode::trim_white_space(*content));
    }
    return std::nullopt;
}


}  // namespace

std::string element_text(const html::Element& element) {
    return std::string(unicode::trim_white_space(element.text()));
}

std::optional<std::string> PageMetadata::get_og_content(const html::Document& document, std::string_view property) {
    // Static, so the selector is parsed once and reused for each lookup.
    static const html::Selector META_PROPERTY = html::Selector::must_parse("meta[property]");
    return first_meta_content(document, META_PROPERTY, "property", property);
}

std::optional<std::string> PageMetadata::get_twitter_content(const html::Document& document, std::string_view name) {
    static const html::Selector META_NAME = html::Selector::must_parse("meta[name]");
    return first_meta_content(document, META_NAME, "name", name);
}

Result<void> PageMetadata::extract(const html::Document& document, std::string_view page_url) {
    static const html::Selector TITLE = html::Selector::must_parse("title");
    static const html::Selector META = html::Selector::must_parse("meta");

    if (const auto element = document.select_first(TITLE)) {
        std::string text = element_text(*element);
        // A blank title is left unset, which lets og:title fill it below.
        if (!text.empty()) title = std::move(text);
    }
    for (const auto& meta : document.select(META)) {
        const auto name = meta.attr("name");
        if (!name) continue;
        const std::string lowered = ascii::to_lower(*name);
        const auto content = meta.attr("content");
        if (!content) continue;
        // Names are matched without regard to ASCII case, unlike the exact match of the lookups
        // below. The first element with a content attribute wins, even if its text is empty, and
        // then og:description does not replace it.
        if (lowered == "description" && !description)
            description = std::string(unicode::trim_white_space(*content));
        else if (lowered == "author" && !author)
            author = std::string(unicode::trim_white_space(*content));
    }
    if (auto v = get_og_content(document, "og:site_name")) sitename = std::move(v);
    if (auto v = get_og_content(document, "og:title")) {
        // Copied before the move on the next line, which empties `v`.
        if (!title) title = *v;
        og_title = std::move(v);
    }
    if (auto v = get_og_content(document, "og:description")) {
        if (!description) description = *v;
        og_description = std::move(v);
    }
    if (auto v = get_og_content(document, "og:image")) og_image = std::move(v);
    if (auto v = get_og_content(document, "article:published_time")) date = std::move(v);
    if (auto v = get_twitter_content(document, "twitter:title")) twitter_title = std::move(v);
    if (auto v = get_twitter_content(document, "twitter:description")) twitter_description = std::move(v);
    if (auto v = get_twitter_content(document, "twitter:image"))
        twitter_image = std::move(v);
    else if (auto src = get_twitter_content(document, "twitter:image:src"))
        twitter_image = std::move(src);
    // A URL that does not parse leaves hostname untouched, while one that parses without a host
    // clears it.
    if (const auto parsed = url::parse(page_url)) {
        const auto host = parsed->host_str();
        hostname = host ? std::optional<std::string>(std::string(*host)) : std::nullopt;
    }
    return {};
}

}  // namespace sitelens::page::metadata
