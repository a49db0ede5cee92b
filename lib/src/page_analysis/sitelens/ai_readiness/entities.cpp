// Entity signals of a page's JSON-LD and their findings.
#include "sitelens/ai_readiness/entities.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::ai_readiness::entities {
namespace {

// Checks whether a page's structured data says who wrote and published it, when, and which entity
// it describes. The signals function merges all JSON-LD blocks into one EntitySignals through the
// recursive walk, then looks for a byline in the HTML. The audit function turns that record into
// findings: a page with no types yields none, a missing sameAs is reported for whatever type is
// present, and the author, publisher and date checks need one of the types listed here.
constexpr std::array<std::string_view, 6> ARTICLE_TYPES = {"Article",    "NewsArticle",      "BlogPosting",
                                                           "TechArticle", "ScholarlyArticle", "Report"};

struct Selectors {
    html::Selector byline = html::Selector::must_parse(
        R"([rel="author"], [itemprop="author"], .author, .byline, .post-author, address)");
    html::Selector json_ld = html::Selector::must_parse(R"(script[type="application/ld+json"])");
};

const Selectors& selectors() {
    static const Selectors built;
    return built;
}

// Null, blank strings and empty arrays or objects count as absent, so "author": "" does not
// satisfy the author check. Booleans and numbers count as present whatever their value, even false
// and 0. Containers are not looked into: an array holding one blank string is present.
bool is_present(const nlohmann::json& value) {
    if (value.is_string()) return !unicode::trim_white_space(value.get_ref<const std::string&>()).empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return value.is_boolean() || value.is_number();
}

// Returns a pointer into the caller's signals, or null for a key that is not tracked. Keys are
// compared exactly, including case.
bool* flag_for(std::string_view key, EntitySignals& signals) {
    if (key == "author") return &signals.has_author;
    if (key == "publisher") return &signals.has_publisher;
    if (key == "datePublished") return &signals.has_date_published;
    if (key == "dateModified") return &signals.has_date_modified;
    if (key == "sameAs") return &signals.has_same_as;
    return nullptr;
}

}  // namespace

// Flags are only ever set, never cleared, and they are not tied to the object they came from. A
// publisher found in one block therefore also satisfies the check for an article in another, so
// the walk can run over several blocks with the same signals.
void walk(const nlohmann::json& value, EntitySignals& signals) {
    if (value.is_array()) {
        for (const auto& element : value) walk(element, signals);
        return;
    }
    if (!value.is_object()) return;
    // JSON-LD allows one type or a list of them: "Article" adds one entry and ["Article",
    // "Person"] adds two. An object's own types are added before those of its members, so an outer
    // article comes ahead of a nested one.
    if (const auto type = value.find("@type"); type != value.end()) {
        if (type->is_string()) {
            signals.types.push_back(type->get<std::string>());
        } else if (type->is_array()) {
            for (const auto& element : *type)
                if (element.is_string()) signals.types.push_back(element.get<std::string>());
        }
    }
    for (const auto& [key, member] : value.items()) {
        if (bool* flag = flag_for(key, signals); flag != nullptr && is_present(member)) *flag = true;
        // The walk goes on into the member even after its key set a flag, since an author object
        // can carry its own type and sameAs.
        walk(member, signals);
    }
}

EntitySignals signals(const html::Document& document) {
    EntitySignals out;
    for (const auto& block : document.select(selectors().json_ld)) {
        const auto parsed = json::read_value(block.inner_html());
        if (parsed) walk(*parsed, out);
    }
    for (const auto& byline : document.select(selectors().byline)) {
        // An empty byline element does not count. One with text is enough, so the search stops
        // there.
        if (!unicode::trim_white_space(byline.text()).empty()) {
            out.byline_visible = true;
            break;
        }
    }
    return out;
}

std::vector<page::output::WarningOutput> audit(const html::Document& document) {
    const auto found = signals(document);
    // Without a typed object there is no entity to complete, so even the sameAs finding is
    // withheld.
    if (found.types.empty()) return {};
    std::vector<page::output::WarningOutput> findings;
    if (!found.has_same_as) findings.push_back(i18n::create_simple_warning("ai_readiness.no_same_as"));
    // The first matching type in walk order is the one named in the author warning.
    const auto article = std::find_if(found.types.begin(), found.types.end(), [](const std::string& type) {
        return std::find(ARTICLE_TYPES.begin(), ARTICLE_TYPES.end(), type) != ARTICLE_TYPES.end();
    });
    if (article == found.types.end()) return findings;
    if (!found.has_author) {
        findings.push_back(i18n::create_warning("ai_readiness.article_without_author", {{"type", *article}}));
    } else if (!found.byline_visible) {
        // Visibility is tested only when the markup names an author, so a page gets at most one of
        // the two author findings. The byline text is not compared with the name in the markup.
        findings.push_back(i18n::create_simple_warning("ai_readiness.author_not_visible"));
    }
    if (!found.has_publisher) findings.push_back(i18n::create_simple_warning("ai_readiness.article_without_publisher"));
    if (!found.has_date_published) findings.push_back(i18n::create_simple_warning("ai_readiness.article_without_date"));
    if (!found.has_date_modified)
        findings.push_back(i18n::create_simple_warning("ai_readiness.article_without_modified_date"));
    return findings;
}

}  // namespace sitelens::ai_readiness::entities
