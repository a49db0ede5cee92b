// The mobile analyzer: the viewport meta tag, touch-target size and spacing, responsive image
// sets, inline font sizes, media-query breakpoints and, in its resource group, lazy loading,
// render-blocking head resources, resource hints and a service worker. It also holds the URL
// cleaning that page extraction and other analyzers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers::mobile {

using page::output::WarningOutput;

// One examined element. Its findings are kept as what raised them, not as copies: a page of many
// links would hold a finding per link that nothing reads. issues() makes them again.
struct TouchTarget {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The table's minimum width and height for the element, when it fell short of them.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> short_of;
    // Among two or more linked siblings, without margin or padding.
    bool crowded = false;

    // The findings raised for this element: size first, then spacing.
    std::vector<WarningOutput> issues() const;
};

struct MediaQuery {
    std::string query;
    std::vector<WarningOutput> issues;
    std::optional<std::uint32_t> breakpoint;
};

struct ImageSet {
    std::string src;
    std::vector<std::pair<std::string, std::uint32_t>> candidates;
    std::vector<WarningOutput> issues;
    std::optional<std::string> sizes;
    std::size_t candidate_count = 0;
};

struct FontConfiguration {
    std::string size;
    std::string unit;
    std::vector<WarningOutput> issues;
};

// One srcset candidate as written, with its width when the descriptor is one.
struct SrcsetCandidate {
    std::string_view url;
    std::optional<std::uint32_t> width;
};

// The candidates of a srcset text: runs of white space and commas separate them; a descriptor
// ending in "w" gives the width.
std::vector<SrcsetCandidate> parse_srcset(std::string_view srcset);

class MobileAnalyzer : public Analyzer {
public:
    std::vector<TouchTarget> touch_targets;
    std::vector<MediaQuery> media_queries;
    std::vector<ImageSet> image_sets;
    std::vector<FontConfiguration> font_configurations;
    std::optional<std::string> viewport;
    std::uint32_t min_font_size = 16;
    bool check_performance = true;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;
    // Never fails; the touch targets' findings, one or two per link, are handed over as they are raised.
    Result<void> analyze_each(const html::Document& document, const sitelens::url::Url& page_url,
                              const FindingSink& sink) override;

    // Removes every backslash, then trims double quotes from both ends.
    static std::string clean_url(std::string_view url);

private:
    void analyze_viewport(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_touch_targets(const html::Document& document, const FindingSink& sink);
    void analyze_responsive_images(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_font_sizes(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_media_queries(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_resources(const html::Document& document, std::vector<WarningOutput>& findings) const;
};

}  // namespace sitelens::analyzers::mobile
