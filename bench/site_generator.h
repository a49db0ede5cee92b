// The crawl benchmark's generated site: N interlinked HTML pages with the markup of a real content
// site (head metadata, nav, article text, images, related links, footer, JSON-LD), its robots.txt
// and sitemap.xml, and the large pages of the memory benchmark. The same seed always gives the
// same bytes; the page layout and the links never depend on the origin, only the absolute URLs in
// the head do.
//
// Page ids: 0 is the home page, 1..8 the section front pages, 9 and 10 about and contact, the
// rest articles. Every article links to the next one, so the whole site is reachable from "/".
// Links to /private/ and /search are disallowed by robots.txt, as is /static/ where the
// stylesheets and images would live, so a crawler that honours robots.txt fetches only pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Standard pages carry 17-56 KB of article text (20-60 KB a page); small ones 0.5-1.5 KB
// (about 8 KB a page with the head, navigation and related links), for sites of many pages.
enum class PageSize { Standard, Small };

struct SiteOptions {
    std::size_t pages = 5000;
    std::uint64_t seed = 1;
    // False writes every link root-relative instead of making a quarter of the same-folder links
    // document-relative ("next-page-12.html"), as hand-written sites mix them.
    bool document_relative_links = true;
    PageSize size = PageSize::Standard;
};

struct SitePage {
    std::string path;   // "/guides/spring-garden-plan-123.html"; folders end in "/"
    std::string title;  // human title
    std::size_t section = 0;
};

class Site {
public:
    static constexpr std::size_t FIRST_ARTICLE = 11;
    static constexpr std::size_t MIN_PAGES = FIRST_ARTICLE + 41;

    // `options.pages` must be at least MIN_PAGES.
    explicit Site(SiteOptions options);

    const SiteOptions& options() const { return options_; }
    const std::vector<SitePage>& pages() const { return pages_; }
    // The HTML of page `id`; `origin` ("http://127.0.0.1:8080") appears only in absolute URLs.
    std::string page_html(std::size_t id, const std::string& origin) const;
    std::string robots_txt(const std::string& origin) const;
    std::string sitemap_xml(const std::string& origin) const;

private:
    SiteOptions options_;
    std::vector<SitePage> pages_;
};

// Large page `id` ("/large/<id>.html", linked from large_index_html at "/"): about
// `bytes` bytes of one paragraph of a dozen sentences repeated, like a body that never ends, for
// the memory cost of pages in flight.
std::string large_page_html(std::size_t id, std::size_t bytes);
std::string large_index_html(std::size_t count);

}  // namespace bench
