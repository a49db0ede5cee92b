// What a page's structured data says about its entity, author, publisher and dates, and the
// findings when an article leaves them out or its author has no visible byline.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/findings/warning_output.h"

namespace sitelens::html {
class Document;
}

namespace sitelens::ai_readiness::entities {

struct EntitySignals {
    // Every @type met, in walk order.
    std::vector<std::string> types;
    bool has_author = false;
    bool has_publisher = false;
    bool has_date_published = false;
    bool has_date_modified = false;
    bool has_same_as = false;
    bool byline_visible = false;
};

EntitySignals signals(const html::Document& document);
// Depth first; flags are only ever set, so a property anywhere in any block counts.
void walk(const nlohmann::json& value, EntitySignals& signals);

// Nothing without types; else no_same_as, then for the first article type the author (or byline),
// publisher, date and modified-date findings.
std::vector<page::output::WarningOutput> audit(const html::Document& document);

}  // namespace sitelens::ai_readiness::entities
