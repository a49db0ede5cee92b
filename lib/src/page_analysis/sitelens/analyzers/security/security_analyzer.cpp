// Security checks in their fixed step order: inline scripts, forms, external resources, mixed
// content.
#include "sitelens/analyzers/security/security_analyzer.h"

#include <array>

#include "sitelens/analyzers/audit_common/audit_common.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/html/selector.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/utils/ascii.h"

namespace sitelens::analyzers::security {
namespace {

using audit_common::attr_or_empty;
using audit_common::starts_with;
using i18n::create_simple_warning;
using i18n::create_warning;

// Judges a page from its markup alone, without any request. analyze stores the page URL in
// base_url first, because form targets and the origin comparison for resources are resolved
// against it. Forms and resources collect issues of their own, which are then copied into the
// returned findings, while inline scripts and mixed content report directly. Forms, resources and
// mixed-content URLs also stay in members, which analyze appends to without clearing, so they
// build up over the life of the object.
constexpr std::array<std::string_view, 3> ALLOWED_SCRIPT_HASHES{"sha256-", "sha384-", "sha512-"};
// Hosts from which a resource is expected to carry an integrity attribute. The whole host is
// compared, so a subdomain of an entry does not match.
constexpr std::array<std::string_view, 3> TRUSTED_DOMAINS{"cdn.jsdelivr.net", "cdnjs.cloudflare.com", "unpkg.com"};
constexpr std::array<std::string_view, 8> SENSITIVE_FIELDS{"password", "credit_card", "card_number", "cvv",
                                                           "ssn",      "tax_id",      "api_key",     "token"};

// Exact and case-sensitive comparison; a linear scan is enough for lists this short.
template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view text) {
    for (const auto entry : set)
        if (entry == text) return true;
    return false;
}

// Keeps an absent attribute apart from an empty one, because the integrity and crossorigin checks
// ask only for presence. The value is copied, so the resource does not depend on the document.
std::optional<std::string> optional_attr(const html::Element& element, std::string_view name) {
    if (const auto value = element.attr(name)) return std::string(*value);
    return std::nullopt;
}

}  // namespace

bool is_trusted_domain(std::string_view host) { return member(TRUSTED_DOMAINS, host); }

// Also used by the certificate lookup, so both clean a URL in the same way.
std::string SecurityAnalyzer::clean_url(std::string_view url) { return mobile::MobileAnalyzer::clean_url(url); }

// Adds to the resource's own issues. The two integrity checks exclude each other, one needing the
// attribute absent and the other present, so a resource gets at most two findings.
void SecurityAnalyzer::validate_external_resource(ExternalResource& resource) const {
    if (starts_with(resource.url, "http:"))
        resource.issues.push_back(create_simple_warning("security.resource_insecure_http"));
    if (const auto parsed = url::parse(resource.url)) {
        const auto host = parsed->host_str();
        if (host && is_trusted_domain(*host) && !resource.integrity)
            resource.issues.push_back(create_simple_warning("security.cdn_missing_integrity"));
    }
    // A browser can verify the integrity of a cross-origin file only when it is fetched with CORS,
    // which crossorigin requests. Same-origin files do not need it.
    if (resource.integrity && !resource.crossorigin && base_url) {
        if (const auto resolved = base_url->join(resource.url)) {
            const auto origin = resolved->origin();
            // An opaque origin is written as "null" and equals no other, so it counts as foreign
            // even if the page's own origin is "null" too. Another port on the same host is also a
            // different origin.
            if (origin == "null" || origin != base_url->origin())
                resource.issues.push_back(create_warning("security.missing_crossorigin", {{"url", resource.url}}));
        }
    }
}

Result<std::vector<WarningOutput>> SecurityAnalyzer::analyze(const html::Document& document,
                                                             const url::Url& page_url) {
    // The selectors are parsed on the first call and shared by later ones.
    static const auto INLINE_SCRIPTS = html::Selector::must_parse("script:not([src])");
    static const auto FORMS = html::Selector::must_parse("form");
    static const auto CSRF = html::Selector::must_parse("input[name='csrf_token']");
    static const auto SCRIPTS = html::Selector::must_parse("script[src]");
    static const auto STYLESHEETS = html::Selector::must_parse("link[rel='stylesheet']");
    static const std::array<std::pair<html::Selector, std::string_view>, 4> MIXED{{
        {html::Selector::must_parse("script[src^='http:']"), "script"},
        {html::Selector::must_parse("link[href^='http:']"), "stylesheet"},
        {html::Selector::must_parse("img[src^='http:']"), "image"},
        {html::Selector::must_parse("iframe[src^='http:']"), "iframe"},
    }};
    base_url = page_url;
    const auto& index = document.index();
    std::vector<WarningOutput> findings;

    for (const auto& script : document.select(INLINE_SCRIPTS)) {
        // The presence of the attribute is enough; its value is not read.
        if (script.has_attr("nonce")) continue;
        const auto text = audit_common::raw_text(script);
        bool hashed = false;
        for (const auto prefix : ALLOWED_SCRIPT_HASHES) hashed = hashed || starts_with(text, prefix);
        if (!hashed) findings.push_back(create_simple_warning("security.inline_script_no_nonce"));
    }

    // Gathered once for the document and then narrowed to each form, which avoids a new selection
    // per form.
    const auto inputs = index.by_tag("input");
    for (const auto& form_element : document.select(FORMS)) {
        FormSecurity form;
        form.id = std::string(form_element.attr("id").value_or("unknown"));
        form.action = clean_url(attr_or_empty(form_element, "action"));
        // HTML submits with get when no method is given, so such a form is not subject to the CSRF
        // check below.
        form.method = std::string(form_element.attr("method").value_or("get"));
        const auto form_inputs = index.inside(inputs, form_element);
        for (const auto& input : form_inputs) {
            if (CSRF.matches(input)) {
                form.has_csrf_token = true;
                break;
            }
        }
        // Method names are case-insensitive in HTML, so POST and Post count as well.
        if (!form.has_csrf_token && ascii::to_lower(form.method) == "post")
            form.issues.push_back(create_simple_warning("security.form_missing_csrf"));
        // One field can add several findings: a password input of type text without
        // autocomplete="off" adds two.
        for (const auto& input : form_inputs) {
            const auto name = input.attr("name");
            if (!name || !member(SENSITIVE_FIELDS, *name)) continue;
            form.sensitive_fields.emplace_back(*name);
            // A missing attribute compares unequal to "off" and is reported too. The type check
            // for passwords below works the same way.
            if (input.attr("autocomplete") != std::string_view("off"))
                form.issues.push_back(create_simple_warning("security.sensitive_field_autocomplete"));
            if (*name == "credit_card" || *name == "card_number") {
                if (!input.has_attr("pattern"))
                    form.issues.push_back(create_simple_warning("security.credit_card_pattern"));
            } else if (*name == "password" && input.attr("type") != std::string_view("password")) {
                form.issues.push_back(create_simple_warning("security.password_field_type"));
            }
        }
        // The target is resolved first, so a relative action takes the page's scheme and is
        // reported on an http page.
        if (const auto target = base_url->join(form.action); target && target->scheme() == "http")
            form.issues.push_back(create_simple_warning("security.form_insecure_http"));
        // Must come before the move below, which leaves the form's issues in an unspecified state.
        findings.insert(findings.end(), form.issues.begin(), form.issues.end());
        forms.push_back(std::move(form));
    }

    // Validation has to precede the move, since it writes its issues into the resource being
    // stored.
    const auto add_resource = [&](const html::Element& element, std::string_view attribute, std::string_view type) {
        ExternalResource resource{clean_url(attr_or_empty(element, attribute)), std::string(type),
                                  optional_attr(element, "integrity"), optional_attr(element, "crossorigin"), {}};
        validate_external_resource(resource);
        external_resources.push_back(std::move(resource));
    };
    for (const auto& script : document.select(SCRIPTS)) add_resource(script, "src", "script");
    for (const auto& link : document.select(STYLESHEETS)) {
        // A stylesheet link without href loads nothing. Scripts need no such test because their
        // selector already requires src.
        if (link.has_attr("href")) add_resource(link, "href", "stylesheet");
    }
    // Runs once everything is gathered, so findings for scripts come before those for stylesheets.
    for (const auto& resource : external_resources)
        findings.insert(findings.end(), resource.issues.begin(), resource.issues.end());

    // Plain http content counts as mixed only inside an https page.
    if (page_url.scheme() == "https") {
        for (const auto& [selector, type] : MIXED) {
            for (const auto& element : document.select(selector)) {
                // Link elements carry their URL in href and the other three kinds in src, so src
                // is tried first.
                const auto raw = element.attr("src") ? *element.attr("src") : attr_or_empty(element, "href");
                mixed_content.push_back(clean_url(raw));
                findings.push_back(create_warning("security.mixed_content", {{"resource_type", std::string(type)}}));
            }
        }
    }
    return findings;
}

}  // namespace sitelens::analyzers::security
