// The technical audits' part of the page pipeline: the web-vitals estimate of every page, the
// audit analyzers boxed into the page's list, the CSS, JavaScript and accessibility passes whose
// result records the page keeps, and the certificate lookup of HTML pages. Page::analyze and
// Page::setup_analyzers call these at their fixed places.
#pragma once

#include <string>
#include <unordered_set>

namespace sitelens::html {
class Document;
}
namespace sitelens::url {
class Url;
}

namespace sitelens::page {

class Page;

namespace technical_audits {

// The direct web-vitals run of every page, XML included: its metrics, score and recommendations
// become the page's; its findings are kept for the boxed web-vitals audit, which would find the same.
void estimate_web_vitals(Page& page, const html::Document& document, const url::Url& page_url);

// The boxed analyzers placed before the AI-readiness and metadata analyzers (internationalisation)
// and those placed after them (mobile, performance, security, web vitals), each by its category.
void box_leading_analyzers(Page& page);
void box_trailing_analyzers(Page& page);

// The passes run before the structured-data step (CSS) and after it (JavaScript by its category,
// then accessibility), on HTML pages; their findings are merged through `seen`.
void run_before_structured_data(Page& page, const html::Document& document, const url::Url& page_url,
                                std::unordered_set<std::string>& seen);
void run_after_structured_data(Page& page, const html::Document& document, const url::Url& page_url,
                               std::unordered_set<std::string>& seen);

// The certificate lookup of HTML pages: its expiry date and issuer fill the page's
// ssl_expiration_date and ssl_issuer_name; a failed lookup adds its warning, never fails the page.
void lookup_certificate(Page& page);

}  // namespace technical_audits
}  // namespace sitelens::page
