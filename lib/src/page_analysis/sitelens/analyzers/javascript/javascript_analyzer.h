// The JavaScript analyzer: how external scripts are loaded (async, defer, type, head placement,
// preload hints, HTTP, integrity on CDN hosts, crossorigin), what inline scripts contain (size,
// console output, document.write, eval, deprecated functions), inline event handlers, and scripts
// from other domains. Its result record is stored as the page's "javascript_analysis".
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers::javascript {

using page::output::WarningOutput;

struct ScriptInfo {
    std::optional<std::string> url;
    bool is_async = false;
    bool is_defer = false;
    std::optional<std::string> integrity_hash;
    std::optional<std::string> crossorigin;
};

struct JavaScriptAnalysisResult {
    std::vector<ScriptInfo> scripts;
    // Sorted, as written.
    std::set<std::string> third_party_domains;
};

nlohmann::ordered_json to_ordered_json(const JavaScriptAnalysisResult& result);

// Public CDN hosts (a superset of the security analyzer's trusted ones).
bool is_cdn_domain(std::string_view host);

// The first 30 bytes of an inline script, cut at a character boundary, "..." after a cut, line
// feeds as spaces.
std::string snippet_of(std::string_view content);

class JavaScriptAnalyzer : public Analyzer {
public:
    std::optional<std::string> base_url;
    std::vector<ScriptInfo> scripts;
    std::set<std::string> third_party_domains;
    std::size_t max_inline_script_size = 5000;
    bool check_deprecated_apis = true;
    bool report_third_party_scripts = true;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;
    JavaScriptAnalysisResult get_analysis_result() const;

    // Removes every backslash, then every leading and trailing double quote.
    static std::string clean_url(std::string_view url);
};

}  // namespace sitelens::analyzers::javascript
