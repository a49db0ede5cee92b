// How a page looks to a crawler that runs no JavaScript: the empty-app-shell check on one
// document, and the comparison of the unrendered document with the rendered one.
#pragma once

#include <cstddef>
#include <vector>

#include "sitelens/findings/warning_output.h"

namespace sitelens::html {
class Document;
}

namespace sitelens::ai_readiness::render_gap {

struct RenderSignals {
    // Characters of the first body's text, white space collapsed and ends dropped.
    std::size_t text_chars = 0;
    // h1 to h3.
    std::size_t headings = 0;
    std::size_t links = 0;
    std::size_t json_ld = 0;
};

RenderSignals signals(const html::Document& document);

// At most one finding: app_shell_only or probable_client_rendering.
std::vector<page::output::WarningOutput> audit_app_shell(const html::Document& document);

// Text, heading and link shares that appear only after rendering (50 percent or more reports),
// then structured data injected by JavaScript.
std::vector<page::output::WarningOutput> audit_gap(const html::Document& unrendered, const html::Document& rendered);

// (rendered - unrendered) / rendered x 100, rounded half away from zero; 0 when nothing is missing.
long share_requiring_javascript(std::size_t unrendered, std::size_t rendered);

}  // namespace sitelens::ai_readiness::render_gap
