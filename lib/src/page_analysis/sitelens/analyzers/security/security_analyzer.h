// The security analyzer: inline scripts without a CSP nonce, forms (CSRF token, sensitive fields,
// submission over HTTP), external scripts and stylesheets (HTTP, missing integrity on public
// CDNs, integrity without crossorigin) and mixed content. The TLS certificate lookup of the page's
// host lives beside it (certificate_lookup.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::security {

using page::output::WarningOutput;

struct ExternalResource {
    std::string url;
    std::string resource_type;
    std::optional<std::string> integrity;
    std::optional<std::string> crossorigin;
    std::vector<WarningOutput> issues;
};

struct FormSecurity {
    std::string id;
    std::string action;
    std::string method;
    std::vector<std::string> sensitive_fields;
    std::vector<WarningOutput> issues;
    bool has_csrf_token = false;
};

// Public CDN hosts whose libraries should carry an integrity hash; each is also a CDN host of
// the JavaScript analyzer.
bool is_trusted_domain(std::string_view host);

class SecurityAnalyzer : public Analyzer {
public:
    std::vector<ExternalResource> external_resources;
    std::vector<FormSecurity> forms;
    std::vector<std::string> mixed_content;
    std::optional<sitelens::url::Url> base_url;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    void validate_external_resource(ExternalResource& resource) const;
    static std::string clean_url(std::string_view url);
};

}  // namespace sitelens::analyzers::security
