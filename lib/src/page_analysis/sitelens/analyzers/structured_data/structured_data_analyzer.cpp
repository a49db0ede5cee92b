// The three structured-data passes (JSON-LD, microdata, RDFa), the property tables they check
// against, and the JSON forms of the items they record.
#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"
#include "sitelens/analyzers/schema_type.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/page/element_copy.h"

namespace sitelens::analyzers::structured_data {
namespace {

using i18n::create_simple_warning;
using i18n::create_warning;

using PropertyTable = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Types are matched by their exact, case-sensitive name, and a type without an entry is not
// checked. All three passes read this table, the microdata and RDFa ones through
// check_required_by_type_url.
const PropertyTable& schema_required_props() {
    static const PropertyTable table{
        {"Product", {"name"}},
        {"Article", {"headline"}},
        {"Recipe", {"name", "image"}},
        {"Event", {"name", "startDate", "location"}},
        {"Organization", {"name"}},
        {"Person", {"name"}},
        {"LocalBusiness", {"name", "address"}},
        {"Review", {"itemReviewed", "reviewRating", "author"}},
        {"BreadcrumbList", {"itemListElement"}},
        {"FAQPage", {"mainEntity"}},
    };
    return table;
}

// Read for JSON-LD items only. BreadcrumbList and FAQPage have required properties but no entry
// here, so they raise no recommended-property finding.
const PropertyTable& schema_recommended_props() {
    static const PropertyTable table{
        {"Product", {"image", "description", "offers", "brand", "review", "aggregateRating"}},
        {"Article", {"author", "datePublished", "dateModified", "image"}},
        {"Recipe", {"recipeIngredient", "recipeInstructions", "cookTime", "prepTime", "recipeYield"}},
        {"Event", {"endDate", "performer", "offers", "description"}},
        {"Organization", {"logo", "url", "sameAs"}},
        {"Person", {"url", "image", "jobTitle"}},
        {"LocalBusiness", {"telephone", "openingHours", "priceRange", "geo"}},
        {"Review", {"datePublished", "reviewBody", "publisher"}},
    };
    return table;
}

const std::unordered_set<std::string_view>& deprecated_properties() {
    static const std::unordered_set<std::string_view> properties{"map", "newCondition", "usedCondition", "refundType",
                                                                 "billingIncrement"};
    return properties;
}

// Appends `key` {prop, type} for each property the table lists for `type` that `properties` lacks,
// unless `cap` leaves the finding out.
template <class Map>
void check_listed(const PropertyTable& table, const std::string& type, const Map& properties, std::string_view key,
                  std::vector<WarningOutput>& issues, page::output::FindingCap& cap) {
    const auto entry = table.find(type);
    if (entry == table.end()) return;
    for (const auto prop : entry->second) {
        // Only the presence of the name counts: a property holding null or empty text is not
        // missing. The key is copied into a std::string because these maps look up by their own
        // key type.
        if (properties.count(std::string(prop)) != 0) continue;
        if (auto finding = create_warning(cap, key, {{"prop", std::string(prop)}, {"type", type}}))
            issues.push_back(std::move(*finding));
    }
}

// The required-property check of microdata and RDFa items: only for schema.org types.
void check_required_by_type_url(std::string_view type_url, const std::map<std::string, std::string>& properties,
                                std::vector<WarningOutput>& issues, page::output::FindingCap& cap) {
    if (type_url.find("schema.org") == std::string_view::npos) return;
    const auto slash = type_url.rfind('/');
    const std::string type(slash == std::string_view::npos ? type_url : type_url.substr(slash + 1));
    check_listed(schema_required_props(), type, properties, "structured_data.missing_required_property", issues, cap);
}

// The element's name decides where the value comes from: an attribute for links, images, meta and
// time, the text for the others. The caller stores the property even when the value is empty, so
// it still counts as present in the required check.
std::string microdata_value(const html::ElementIndex& index, const html::Element& element) {
    const std::string_view name = element.local_name();
    if (name == "a" || name == "link") return mobile::MobileAnalyzer::clean_url(element.attr("href").value_or(""));
    if (name == "img") return mobile::MobileAnalyzer::clean_url(element.attr("src").value_or(""));
    if (name == "meta") return std::string(element.attr("content").value_or(""));
    if (name == "time") return std::string(element.attr("datetime").value_or(""));
    return page::element_copy::text(index.text_of(element));
}

void append_copies(std::vector<WarningOutput>& to, const std::vector<WarningOutput>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Values read from JSON-LD keep their sorted member order when written out.
nlohmann::ordered_json ordered(const nlohmann::json& value) {
    // Recurses into objects and arrays, as nlohmann::json and ordered_json are different types and
    // each level has to be rebuilt. Starting from object() or array() makes an empty container
    // come out as {} or [] instead of null.
    if (value.is_object()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [name, member] : value.items()) out[name] = ordered(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& element : value) out.push_back(ordered(element));
        return out;
    }
    // Signed and unsigned integers are read apart so that a value above the signed 64-bit maximum
    // is not changed. Objects and arrays have returned above; null falls to the default.
    switch (value.type()) {
        case nlohmann::json::value_t::string: return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean: return value.get<bool>();
        case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

nlohmann::ordered_json issues_json(const std::vector<WarningOutput>& issues) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& issue : issues) out.push_back(page::output::to_ordered_json(issue));
    return out;
}

nlohmann::ordered_json text_map_json(const std::map<std::string, std::string>& properties) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, value] : properties) out[name] = value;
    return out;
}

// The call to to_ordered_json picks the overload for the item type. For microdata this makes the
// two functions call each other, once for each level of nested items.
template <class Item>
nlohmann::ordered_json list_json(const std::vector<Item>& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(to_ordered_json(item));
    return out;
}

}  // namespace

// The warnings returned belong to this call alone, but the items are added to the member lists and
// never cleared here. A second call on the same analyzer therefore makes get_analysis_result()
// return the items of both documents.
Result<std::vector<WarningOutput>> StructuredDataAnalyzer::analyze(const html::Document& document, const url::Url&) {
    std::vector<WarningOutput> warnings;
    run_json_ld_pass(document, warnings);
    if (check_microdata) run_microdata_pass(document, warnings);
    if (check_rdfa) run_rdfa_pass(document, warnings);
    return warnings;
}

void StructuredDataAnalyzer::run_json_ld_pass(const html::Document& document, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse("script[type='application/ld+json']");
    for (const auto& script : document.select(selector)) {
        // A script that does not parse costs one finding with the parser's message; the scripts
        // after it are still read.
        const auto value = json::read_value(script.inner_html());
        if (!value) {
            if (auto finding =
                    create_warning(findings_cap, "structured_data.invalid_json_ld", {{"error", value.error().message()}}))
                warnings.push_back(std::move(*finding));
            continue;
        }
        process_json_ld(*value, warnings);
    }
}

// Also called back by analyze_json_ld_item for the value of "@graph", so a graph may hold an array
// or a single object. An empty array produces neither items nor findings.
void StructuredDataAnalyzer::process_json_ld(const nlohmann::json& value, std::vector<WarningOutput>& warnings) {
    if (value.is_array()) {
        for (const auto& element : value) analyze_json_ld_item(element, warnings);
    } else if (value.is_object()) {
        analyze_json_ld_item(value, warnings);
    } else if (auto finding = create_simple_warning(findings_cap, "structured_data.json_ld_not_an_object_or_array")) {
        warnings.push_back(std::move(*finding));
    }
}

void StructuredDataAnalyzer::analyze_json_ld_item(const nlohmann::json& value, std::vector<WarningOutput>& warnings) {
    if (value.is_object()) {
        // An object with "@graph" is treated as a wrapper: its content is analyzed and its own
        // type and properties are not recorded. Returning before the type check keeps a wrapper
        // that has only "@context" and "@graph" from being reported for a missing type.
        if (const auto graph = value.find("@graph"); graph != value.end()) {
            process_json_ld(*graph, warnings);
            return;
        }
    }

    const std::string* type = first_schema_type(value);
    if (type == nullptr) {
        if (auto finding = create_simple_warning(findings_cap, "structured_data.json_ld_item_missing_type"))
            warnings.push_back(std::move(*finding));
        return;
    }

    StructuredDataItem item;
    item.schema_type = *type;
    // Names starting with "@", such as "@type" or "@id", are JSON-LD keywords and not properties.
    // The empty name is tested first because front() on an empty string is undefined.
    for (const auto& [name, member] : value.items()) {
        if (name.empty() || name.front() != '@') item.properties.emplace(name, member);
    }
    if (check_json_ld_properties) {
        // With {"@type": "Product", "name": "X"} the required check finds nothing and the
        // recommended one reports six properties, from "image" to "aggregateRating", as far as the
        // cap lets them through.
        check_listed(schema_required_props(), item.schema_type, item.properties,
                     "structured_data.missing_required_property", item.issues, findings_cap);
        check_listed(schema_recommended_props(), item.schema_type, item.properties,
                     "structured_data.missing_recommended_property", item.issues, findings_cap);
    }
    if (check_deprecated) {
        // Only the item's own member names are looked up; names inside nested values are not
        // visited.
        for (const auto& [name, member] : item.properties) {
            if (deprecated_properties().count(name) == 0) continue;
            if (auto finding = create_warning(findings_cap, "structured_data.deprecated_property_usage", {{"prop", name}}))
                item.issues.push_back(std::move(*finding));
        }
    }
    // The copy has to come before the move on the next line, which leaves `item` without its
    // issues. Each finding thus stands both in the returned list and in its item.
    append_copies(warnings, item.issues);
    json_ld_items_.push_back(std::move(item));
}

void StructuredDataAnalyzer::run_microdata_pass(const html::Document& document, std::vector<WarningOutput>& warnings) {
    // An item needs both itemscope and itemtype on one element: without either the walk finds nothing.
    const html::ElementIndex& index = document.index();
    if (index.with_attribute("itemscope").empty() || index.with_attribute("itemtype").empty()) return;
    // Both attributes count as nesting here, while extract_microdata_item passes itemprop alone.
    // Keep the two tests apart when changing either.
    const auto nests = [](const html::Element& e) { return e.has_attr("itemscope") || e.has_attr("itemprop"); };
    walk_nested(document.node(), 0, nests, [&](const html::Element& element, int depth) {
        const auto itemtype = element.attr("itemscope") ? element.attr("itemtype") : std::nullopt;
        // Returning true lets the walk go on inside the element, for items as well as other
        // elements. A typed item nested in another is therefore also listed on its own, besides
        // its place in the outer item's nested_items.
        if (!itemtype) return true;
        MicrodataItem item = extract_microdata_item(element, depth);
        // The check runs only for items met by this walk. The copies in nested_items are built by
        // extraction alone and keep empty issues, so a nested typed item is not reported twice.
        check_required_by_type_url(*itemtype, item.properties, item.issues, findings_cap);
        append_copies(warnings, item.issues);
        microdata_items_.push_back(std::move(item));
        return true;
    });
}

// Starts at depth 0, so the nesting limit is counted from the given element and not from the
// document's root.
MicrodataItem StructuredDataAnalyzer::extract_microdata_item(const html::Element& element) {
    return extract_microdata_item(element, 0);
}

MicrodataItem StructuredDataAnalyzer::extract_microdata_item(const html::Element& element, int depth) {
    const html::ElementIndex& index = html::ElementIndex::of(element);
    MicrodataItem item;
    std::vector<std::pair<html::Element, int>> nested;
    // A descendant with itemscope is an item of its own: it is still a property of this item
    // (when it has itemprop), but what lies inside it belongs to it.
    const auto nests = [](const html::Element& e) { return e.has_attr("itemprop"); };
    walk_nested(element, depth + 1, nests, [&](const html::Element& descendant, int descendant_depth) {
        const auto itemprop = descendant.attr("itemprop");
        // Assignment through operator[] means a repeated itemprop keeps the value met last in the
        // walk.
        if (itemprop) item.properties[std::string(*itemprop)] = microdata_value(index, descendant);
        if (!descendant.has_attr("itemscope")) return true;
        if (itemprop) nested.emplace_back(descendant, descendant_depth);
        // Returning false keeps the walk out of the nested item. For an "offers" element with
        // itemprop and itemscope around a "price", the outer item gets "offers" with the element's
        // text and one nested item, and "price" appears only in the nested one.
        return false;
    });
    // Nested items are extracted after the walk, in the order they were met. Passing the depth
    // recorded for each lets the nesting limit go on counting instead of restarting at every item.
    for (const auto& [child, child_depth] : nested) item.nested_items.push_back(extract_microdata_item(child, child_depth));
    return item;
}

void StructuredDataAnalyzer::run_rdfa_pass(const html::Document& document, std::vector<WarningOutput>& warnings) {
    if (document.index().with_attribute("typeof").empty()) return;  // no element starts an item
    const auto nests = [](const html::Element& e) { return e.has_attr("typeof") || e.has_attr("property"); };
    // Works like the microdata walk: returning true throughout makes a typeof element inside
    // another one an entry of its own in rdfa_items_. There is no list of nested items on the
    // outer one.
    walk_nested(document.node(), 0, nests, [&](const html::Element& element, int depth) {
        const auto type = element.attr("typeof");
        if (!type) return true;
        RDFaItem item = extract_rdfa_item(element, depth);
        check_required_by_type_url(*type, item.properties, item.issues, findings_cap);
        append_copies(warnings, item.issues);
        rdfa_items_.push_back(std::move(item));
        return true;
    });
}

RDFaItem StructuredDataAnalyzer::extract_rdfa_item(const html::Element& element, int depth) {
    const html::ElementIndex& index = html::ElementIndex::of(element);
    RDFaItem item;
    // As with microdata, a nested typeof element is a property here but keeps its inside.
    const auto nests = [](const html::Element& e) { return e.has_attr("property"); };
    walk_nested(element, depth + 1, nests, [&](const html::Element& descendant, int) {
        // A content attribute wins over the element's text, even when it is empty. As with
        // microdata, a repeated property keeps its last value.
        if (const auto property = descendant.attr("property")) {
            const auto content = descendant.attr("content");
            item.properties[std::string(*property)] =
                content ? std::string(*content) : page::element_copy::text(index.text_of(descendant));
        }
        // The property is stored before the walk stops, so a nested resource leaves its value here
        // while its inner properties go to its own item, built by run_rdfa_pass.
        return !descendant.has_attr("typeof");
    });
    return item;
}

StructuredDataAnalysisResult StructuredDataAnalyzer::get_analysis_result() const {
    // The members are filled by position, so this order has to follow the field order of
    // StructuredDataAnalysisResult.
    return {json_ld_items_, microdata_items_, rdfa_items_};
}

// ordered_json writes keys in the order they are inserted, so the order of these assignments is
// the order in the page output. The same holds for the overloads below.
nlohmann::ordered_json to_ordered_json(const StructuredDataItem& item) {
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (const auto& [name, value] : item.properties) properties[name] = ordered(value);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["schema_type"] = item.schema_type;
    out["properties"] = std::move(properties);
    out["issues"] = issues_json(item.issues);
    return out;
}

nlohmann::ordered_json to_ordered_json(const MicrodataItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["properties"] = text_map_json(item.properties);
    out["nested_items"] = list_json(item.nested_items);
    out["issues"] = issues_json(item.issues);
    return out;
}

nlohmann::ordered_json to_ordered_json(const RDFaItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["properties"] = text_map_json(item.properties);
    out["issues"] = issues_json(item.issues);
    return out;
}

nlohmann::ordered_json to_ordered_json(const StructuredDataAnalysisResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["json_ld_items"] = list_json(result.json_ld_items);
    out["microdata_items"] = list_json(result.microdata_items);
    out["rdfa_items"] = list_json(result.rdfa_items);
    return out;
}

}  // namespace sitelens::analyzers::structured_data
