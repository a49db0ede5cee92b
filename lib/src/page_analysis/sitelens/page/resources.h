// The links, stylesheets, scripts and images of a page, resolved against the page URL; links are
// split into internal (same host, www. aside) and external.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/html/document.h"
#include "sitelens/types/error.h"
#include "sitelens/url/url.h"

namespace sitelens::page::resources {

struct ResourceData {
    explicit ResourceData(url::Url base) : base_url(std::move(base)) {}

    std::vector<std::string> internal_links;
    std::vector<std::string> external_links;
    std::vector<std::string> stylesheets;
    std::vector<std::string> scripts;
    std::vector<std::string> images;
    url::Url base_url;
    // The page's own address, when it parses: relative references ("x.html", "../y") are resolved
    // against it, as a browser does, not against the site root.
    std::optional<url::Url> document_url;

    Result<void> extract(const html::Document& document);
    std::string normalize_url(std::string_view reference) const;
    bool is_internal_url(std::string_view url) const;
    std::vector<std::string> get_all_links() const;

private:
    // The reference resolved as normalize_url resolves it, without its fragment; absent for the
    // opaque schemes and what does not parse.
    std::optional<url::Url> resolve(std::string_view reference) const;
    bool is_internal(const url::Url& parsed) const;
};

}  // namespace sitelens::page::resources
