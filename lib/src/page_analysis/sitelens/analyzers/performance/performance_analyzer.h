// The performance analyzer: how scripts, stylesheets, images and font preloads are declared, the
// render-blocking path of the head, missing preload and DNS-prefetch hints, cache busting and
// asset formats, all from the markup alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/i18n/params.h"

namespace sitelens::html {
class Element;
}

namespace sitelens::analyzers::performance {

using page::output::WarningOutput;

struct ResourceInfo {
    // Sizes and cache headers are not known from the markup: both stay absent.
    std::optional<std::uint64_t> size;
    std::string url;
    std::string resource_type;
    std::string loading;
    std::vector<WarningOutput> issues;
    std::optional<std::string> cache_control;
    bool is_async = false;
    bool is_defer = false;
    bool is_critical = false;
};

struct CriticalPath {
    std::vector<std::string> blocking_resources;
    std::vector<std::string> oversized_resources;
    std::uint64_t total_size = 0;
};

class PerformanceAnalyzer : public Analyzer {
public:
    std::vector<ResourceInfo> resources;
    std::vector<CriticalPath> critical_paths;
    std::vector<std::string> render_blocking;
    bool check_resource_hints = true;
    bool check_caching = true;
    bool check_compression = true;
    bool check_critical_path = true;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    static ResourceInfo create_resource_info(const html::Element& element, std::string_view resource_type);
    // Whether a link with rel "preload" and href exactly `url` lies inside the element's parent.
    static bool has_preload_hint(const html::Element& element, std::string_view url);

private:
    // Appends the finding, unless the page's bound of findings with `key` leaves it out.
    void add(std::vector<WarningOutput>& to, std::string_view key, const i18n::Params& params);
    void analyze_resources(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_critical_path(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_resource_hints(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_caching(const html::Document& document, std::vector<WarningOutput>& findings);
    void analyze_formats(const html::Document& document, std::vector<WarningOutput>& findings);
};

}  // namespace sitelens::analyzers::performance
