// Title, description, author and social-card texts of a page, read from the element index.
#include "sitelens/page/metadata.h"

#include "sitelens/html/element_index.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::page::metadata {
namespace {

// The first meta element whose `attribute` equals `value` exactly; the value is compared as a
// string, never pasted into a selector.
std::optional<std::string> first_meta_content(const html::Document& document, std::string_view attribute,
                                              std::string_view value) {
    for (const auto meta : document.index().by_tag("meta")) {
        // A meta without the attribute yields an empty optional, which equals no value, so it is
        // passed over.
        if (meta.attr(attribute) != value) continue;
        const auto content = meta.attr("content");
        // The first match decides even when it has no content: a later meta with the same key is
        // not consulted.
        if (!content) return std::nullopt;
        return std::string(unicode::trim_white_space(*content));
    }
    return std::nullopt;
}


}  // namespace

std::string element_text(const html::Element& element) {
    return std::string(unicode::trim_white_space(html::ElementIndex::of(element).text_of(element)));
}

// The key is compared with its case, so a property written "OG:Title" is not found by "og:title".
std::optional<std::string> PageMetadata::get_og_content(const html::Document& document, std::string_view property) {
    return first_meta_content(document, "property", property);
}

std::optional<std::string> PageMetadata::get_twitter_content(const html::Document& document, std::string_view name) {
    return first_meta_content(document, "name", name);
}

// A page URL that does not parse is no failure here: the markup is still read, hostname keeps its
// earlier value and the call succeeds.
Result<void> PageMetadata::extract(const html::Document& document, std::string_view page_url) {
    const auto parsed = url::parse(page_url);
    if (parsed) return extract(document, *parsed);
    read_markup(document);
    return {};
}

Result<void> PageMetadata::extract(const html::Document& document, const url::Url& page_url) {
    read_markup(document);
    const auto host = page_url.host_str();
    // Assigned in both cases, so a URL without a host clears an earlier hostname.
    hostname = host ? std::optional<std::string>(std::string(*host)) : std::nullopt;
    return {};
}

// The title element and the named metas go first because the og: values only fill a title or
// description still unset. Nothing is reset beforehand, so values from an earlier call count as
// set.
void PageMetadata::read_markup(const html::Document& document) {
    const html::ElementIndex& index = document.index();
    if (const auto titles = index.by_tag("title"); !titles.empty()) {
        std::string text = element_text(titles.front());
        // A blank title element leaves title unset: with og:title "Shop", both title and og_title
        // become "Shop".
        if (!text.empty()) title = std::move(text);
    }
    for (const auto meta : index.by_tag("meta")) {
        const auto name = meta.attr("name");
        if (!name) continue;
        const std::string lowered = ascii::to_lower(*name);
        const auto content = meta.attr("content");
        if (!content) continue;
        // The first meta with a content attribute wins, whatever the case of its name. Blank
        // content still sets an empty string, which keeps og:description from filling in.
        if (lowered == "description" && !description)
            description = std::string(unicode::trim_white_space(*content));
        else if (lowered == "author" && !author)
            author = std::string(unicode::trim_white_space(*content));
    }
    if (auto v = get_og_content(document, "og:site_name")) sitename = std::move(v);
    if (auto v = get_og_content(document, "og:title")) {
        // Copied, not moved, since the next line still needs the value.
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
    // The :src form is looked up only when twitter:image gives no value; blank content counts as
    // one.
    if (auto v = get_twitter_content(document, "twitter:image"))
        twitter_image = std::move(v);
    else if (auto src = get_twitter_content(document, "twitter:image:src"))
        twitter_image = std::move(src);
}

}  // namespace sitelens::page::metadata
