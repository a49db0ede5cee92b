// Title, description and social-card texts read straight from a page's markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sitelens/html/document.h"
#include "sitelens/types/error.h"
#include "sitelens/url/url.h"

namespace sitelens::page::metadata {

struct PageMetadata {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> hostname;
    std::optional<std::string> sitename;
    std::optional<std::string> date;
    std::optional<std::string> og_title;
    std::optional<std::string> og_description;
    std::optional<std::string> og_image;
    std::optional<std::string> twitter_title;
    std::optional<std::string> twitter_description;
    std::optional<std::string> twitter_image;

    Result<void> extract(const html::Document& document, std::string_view page_url);
    // The same with the page URL parsed already.
    Result<void> extract(const html::Document& document, const url::Url& page_url);

    // The trimmed content of the first meta[property=<property>] (or meta[name=<name>]).
    static std::optional<std::string> get_og_content(const html::Document& document, std::string_view property);
    static std::optional<std::string> get_twitter_content(const html::Document& document, std::string_view name);

private:
    // Every field but hostname, from the markup.
    void read_markup(const html::Document& document);
};

// The text of an element: its text nodes joined with nothing between them, trimmed.
std::string element_text(const html::Element& element);

}  // namespace sitelens::page::metadata
