// Metadata checks, run in a fixed order so a page's findings always come out in the same order:
// meta tags, essential tags, title, h1, canonical, OpenGraph, Twitter Card, JSON-LD, microdata.
#include "sitelens/analyzers/metadata/metadata_analyzer.h"
#include "sitelens/analyzers/schema_type.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/analyzers/item_nesting.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/page/element_copy.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::metadata {
namespace {

using i18n::create_simple_warning;
using i18n::create_warning;

using PropertyTable = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Checks the metadata of one page and keeps what it read as records for the accessors. analyze
// passes one warnings vector through the checks; check_meta_tags must run before
// check_essential_tags, which only reads the tag records the first one stored. The two social
// checks each build a map from property name to content, compare it with a table of required names
// and keep one record. JSON-LD values go through analyze_schema_json into schema_data_, and
// microdata is read only while that list is still empty. Findings placed in a record's issues are
// also copied to the warnings vector, so the page and the record both carry them.
const std::unordered_set<std::string_view>& validated_meta_tags() {
    static const std::unordered_set<std::string_view> tags{"description", "viewport", "robots", "author"};
    return tags;
}

// Checked in this order, so the findings of step 2 come out the same way every time.
constexpr std::string_view REQUIRED_META_TAGS[] = {"description", "viewport"};

// Keyed by the og:type value, with names as they stand once "og:" is removed. A type that has no
// entry has no required properties. The vectors keep the order in which missing names are
// reported.
const PropertyTable& og_required_props() {
    static const PropertyTable table{
        {"article", {"published_time", "modified_time", "author"}},
        {"profile", {"first_name", "last_name", "username"}},
        {"book", {"author", "isbn", "release_date"}},
        {"product", {"price:amount", "price:currency"}},
    };
    return table;
}

// Keyed by the twitter:card value. That value is itself read from the "card" property, so a page
// that reaches an entry here already has "card", and only the other names can turn up missing.
const PropertyTable& twitter_required_fields() {
    static const PropertyTable table{
        {"summary", {"card", "title", "description"}},
        {"summary_large_image", {"card", "title", "description", "image"}},
        {"app", {"card", "app:id:iphone", "app:id:ipad", "app:id:googleplay"}},
        {"player", {"card", "player", "player:width", "player:height"}},
    };
    return table;
}

// Keyed by the exact type name, case included: "Product" needs a name, while "product" or
// "NewsArticle" has no entry and raises nothing.
const PropertyTable& schema_required_props() {
    static const PropertyTable table{
        {"Article", {"headline"}},
        {"Product", {"name"}},
        {"Event", {"name", "startDate", "location"}},
        {"Organization", {"name"}},
        {"Person", {"name"}},
    };
    return table;
}

// Puts names and directives into one form before they are compared, so " NoIndex " and "noindex"
// count as the same.
std::string lower_trimmed(std::string_view text) { return unicode::to_lower(unicode::trim_white_space(text)); }

// Works in one pass and does not search its own output again: removing "og:" from "oog:g:x" leaves
// "og:x". The needle must not be empty, because the search position would then never advance.
std::string remove_all(std::string_view text, std::string_view needle) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text.substr(from, at - from));
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

// Splits on characters with the White_Space property, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t start = -1;
    int32_t i = 0;
    while (i < len) {
        // The start of the character is kept because U8_NEXT moves i past it; a piece ends before
        // the white space, not after it.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // U8_NEXT gives a negative value for malformed UTF-8. Such bytes count as ordinary
        // characters and stay inside their piece.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    // Text that does not end in white space still has its last piece open here.
    if (start >= 0) pieces.push_back(text.substr(static_cast<std::size_t>(start)));
    return pieces;
}

// Removes every backslash, then the double quotes at both ends.
std::string clean_url(std::string_view url) {
    std::string out = remove_all(url, "\\");
    const auto first = out.find_first_not_of('"');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('"') - first + 1);
}

std::string_view after_last_slash(std::string_view text) {
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The two vectors must be different objects, since inserting a vector's own range into itself is
// not allowed.
void append_copies(std::vector<WarningOutput>& to, const std::vector<WarningOutput>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The three tests are independent, case-sensitive substring searches, so one tag can raise several
// findings. "width=device-width, initial-scale=1" raises none, while empty content raises the
// first two.
std::vector<WarningOutput> check_viewport(std::string_view content) {
    std::vector<WarningOutput> found;
    if (content.find("width=") == std::string_view::npos) found.push_back(create_simple_warning("meta.viewport_missing_width"));
    if (content.find("initial-scale=") == std::string_view::npos)
        found.push_back(create_simple_warning("meta.viewport_missing_scale"));
    if (content.find("user-scalable=no") != std::string_view::npos)
        found.push_back(create_simple_warning("meta.viewport_no_zoom"));
    return found;
}

std::vector<WarningOutput> check_description(std::string_view content) {
    // Counts characters rather than bytes, so accented or non-Latin text is not judged longer than
    // it reads. Lengths of 50 and 160 both pass, and at most one finding results.
    const std::size_t length = utf8::count_chars(content);
    if (length < 50) return {create_simple_warning("meta.description_too_short")};
    if (length > 160) return {create_simple_warning("meta.description_too_long")};
    return {};
}

// The first title of the document, wherever it stands (a title in the head comes first anyway).
void check_title(const html::Document& document, std::vector<WarningOutput>& warnings) {
    const html::ElementIndex& index = document.index();
    const auto titles = index.by_tag("title");
    const std::string_view text = titles.empty() ? std::string_view() : index.text_of(titles.front());
    const std::string_view trimmed = unicode::trim_white_space(text);
    // A missing title, an empty one and one of white space alone all arrive here as empty text and
    // give the same finding.
    if (trimmed.empty()) {
        warnings.push_back(create_simple_warning("meta.missing_title"));
        return;
    }
    const std::size_t length = utf8::count_chars(trimmed);
    // The length is taken after trimming, so surrounding white space does not count: 60 characters
    // pass and 61 are reported.
    if (length > 60)
        warnings.push_back(create_warning("meta.title_too_long", {{"length", std::to_string(length)}, {"max", "60"}}));
}

void check_h1(const html::Document& document, std::vector<WarningOutput>& warnings) {
    const std::size_t count = document.index().by_tag("h1").size();
    // Exactly one h1 raises nothing; zero and two or more exclude each other, so at most one of
    // these findings appears.
    if (count == 0) warnings.push_back(create_simple_warning("content.missing_h1"));
    if (count >= 2) warnings.push_back(create_warning("content.multiple_h1", {{"count", std::to_string(count)}}));
}

void check_canonical(const html::Document& document, const url::Url& page_url, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse("link[rel][href]");
    std::vector<std::string> canonicals;
    for (const auto& link : document.select(selector)) {
        // rel is a list of tokens, so rel="alternate Canonical" counts as well. The selector
        // matches only links that have both rel and href, which is why the attributes are read
        // without a test.
        for (const auto token : split_white_space(*link.attr("rel"))) {
            if (ascii::equals_ignoring_case(token, "canonical")) {
                canonicals.emplace_back(*link.attr("href"));
                // Leaving the token loop counts a link once even if its rel repeats the token;
                // otherwise a single link could be reported as multiple canonicals.
                break;
            }
        }
    }
    if (canonicals.empty()) {
        warnings.push_back(create_simple_warning("meta.missing_canonical"));
        return;
    }
    if (canonicals.size() >= 2)
        warnings.push_back(create_warning("meta.multiple_canonical", {{"count", std::to_string(canonicals.size())}}));
    // Only the first canonical is examined further. Having several is a finding of its own and
    // does not stop the checks below.
    const std::string& href = canonicals.front();
    if (unicode::trim_white_space(href).empty()) {
        warnings.push_back(create_simple_warning("meta.canonical_empty"));
        return;
    }
    const std::string cleaned = clean_url(href);
    // An absolute URL parses alone; a relative one fails and is then joined to the page URL. On an
    // https page, "/a?x=1#top" resolves to an https address and raises the fragment and query
    // findings only.
    auto canonical = url::parse(cleaned);
    if (!canonical) canonical = page_url.join(cleaned);
    if (!canonical) {
        warnings.push_back(create_simple_warning("meta.canonical_invalid_format"));
        return;
    }
    // These three can all apply to one canonical, so none of them returns.
    if (canonical->fragment()) warnings.push_back(create_simple_warning("meta.canonical_has_fragment"));
    if (canonical->query()) warnings.push_back(create_simple_warning("meta.canonical_has_query"));
    if (canonical->scheme() != "https") warnings.push_back(create_simple_warning("meta.canonical_not_https"));
}

// The name -> content map of the meta elements `selector` matches that carry both attributes.
std::map<std::string, std::string> social_properties(const html::Document& document, const html::Selector& selector,
                                                     std::string_view name_attribute, std::string_view prefix) {
    std::map<std::string, std::string> properties;
    for (const auto& meta : document.select(selector)) {
        const auto name = meta.attr(name_attribute);
        const auto content = meta.attr("content");
        if (!name || !content) continue;
        // A property written twice keeps its last content, because the assignment overwrites the
        // earlier value. The map also puts the names in sorted order.
        properties[remove_all(*name, prefix)] = std::string(*content);
    }
    return properties;
}

// Findings for each property the table lists for `type` that the map lacks.
template <class Map>
std::vector<WarningOutput> missing_properties(const PropertyTable& table, const std::string& type, const Map& properties,
                                              std::string_view key, std::string_view prop_param) {
    std::vector<WarningOutput> found;
    const auto entry = table.find(type);
    // A type without an entry, including the empty type of a page that declares none, has no
    // requirements and gives no findings.
    if (entry == table.end()) return found;
    for (const auto prop : entry->second) {
        // Presence alone is tested; the content plays no part. With type "product" and only
        // "price:amount" in the map, the single finding names "price:currency".
        if (properties.count(std::string(prop)) == 0)
            found.push_back(create_warning(key, {{"type", type}, {std::string(prop_param), std::string(prop)}}));
    }
    return found;
}

// An element that starts an item here. A page may write itemtype without itemscope, and this
// analyzer reads such elements as items too.
bool starts_item(const html::Element& element) { return element.has_attr("itemscope") || element.has_attr("itemtype"); }

// The [itemprop] elements of an item: its descendants down to, and including, the next element
// that starts an item of its own. What lies inside a nested item belongs to that item.
std::map<std::string, nlohmann::json> microdata_properties(const html::ElementIndex& index, const html::Element& item,
                                                           int depth) {
    std::map<std::string, nlohmann::json> properties;
    const auto nests = [](const html::Element& e) { return e.has_attr("itemprop"); };
    // Starting at depth + 1 carries on the nesting count of the walk in check_microdata, so an
    // item deep in the page does not begin again from zero.
    walk_nested(item, depth + 1, nests, [&](const html::Element& element, int) {
        // An itemprop that occurs twice in one item keeps the text of the element visited last.
        if (const auto prop = element.attr("itemprop"))
            properties[std::string(*prop)] = page::element_copy::text(index.text_of(element));
        // Returning false keeps the walk out of an element that starts its own item. Its itemprop
        // was recorded just before, so the outer item still gets the nested item's text as one
        // value.
        return !starts_item(element);
    });
    return properties;
}

}  // namespace

Result<std::vector<WarningOutput>> MetadataAnalyzer::analyze(const html::Document& document, const url::Url& page_url) {
    std::vector<WarningOutput> warnings;
    check_meta_tags(document, warnings);
    check_essential_tags(warnings);
    check_title(document, warnings);
    check_h1(document, warnings);
    check_canonical(document, page_url, warnings);
    if (check_open_graph) check_open_graph_tags(document, warnings);
    if (check_twitter) check_twitter_tags(document, warnings);
    if (check_schema) {
        check_json_ld(document, warnings);
        // The test is on recorded items, not on the presence of scripts: JSON-LD that is invalid
        // or has no type records nothing, so microdata is still read.
        if (schema_data_.empty()) check_microdata(document, warnings);
    }
    return warnings;
}

std::vector<WarningOutput> MetadataAnalyzer::validate_robots(const std::string& content) {
    std::set<std::string> directives;
    std::size_t from = 0;
    while (true) {
        const auto comma = content.find(',', from);
        // npos as the length takes the rest of the text, which is how the last piece is read.
        // Content without a comma is one piece, and empty content gives one empty directive that
        // matches nothing below.
        const auto piece = std::string_view(content).substr(from, comma == std::string::npos ? comma : comma - from);
        directives.insert(lower_trimmed(piece));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    const auto has = [&directives](const char* directive) { return directives.count(directive) > 0; };
    std::vector<WarningOutput> found;
    // The findings add up: "index, noindex" raises the conflict and also the noindex finding.
    // Using a set means that repeated directives and their order make no difference.
    if (has("index") && has("noindex")) found.push_back(create_simple_warning("meta.robots_conflicting_index"));
    if (has("follow") && has("nofollow")) found.push_back(create_simple_warning("meta.robots_conflicting_follow"));
    if (has("noindex") || has("none")) found.push_back(create_simple_warning("meta.page_noindex"));
    return found;
}

void MetadataAnalyzer::check_meta_tags(const html::Document& document, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse("meta");
    for (const auto& meta : document.select(selector)) {
        MetaTag tag;
        auto name = meta.attr("name");
        // property is read only when name is absent; a name attribute that is present but blank
        // does not fall back to it.
        if (!name) name = meta.attr("property");
        tag.name = lower_trimmed(name.value_or(""));
        tag.content = std::string(meta.attr("content").value_or(""));

        // Other tags skip validation but are still recorded below, so meta_tags_ holds every meta
        // element of the page, including those with an empty name.
        if (validated_meta_tags().count(tag.name) > 0) {
            // Missing content goes straight to the page's findings and not into the tag's issues.
            // The length test counts bytes and applies only to content that is not blank.
            if (unicode::trim_white_space(tag.content).empty())
                warnings.push_back(create_warning("meta.missing_content", {{"name", tag.name}}));
            else if (tag.content.size() < 5)
                tag.issues.push_back(create_warning("meta.content_too_short", {{"name", tag.name}}));

            // This runs for blank and short content too. A robots tag with "none", 4 bytes long,
            // gets the too-short finding and the noindex finding; a blank description gets missing
            // content and too short.
            std::vector<WarningOutput> found;
            if (tag.name == "robots") found = validate_robots(tag.content);
            else if (tag.name == "viewport") found = check_viewport(tag.content);
            else if (tag.name == "description") found = check_description(tag.content);
            append_copies(tag.issues, found);
            append_copies(warnings, tag.issues);
        }
        meta_tags_.push_back(std::move(tag));
    }
}

void MetadataAnalyzer::check_essential_tags(std::vector<WarningOutput>& warnings) const {
    std::unordered_set<std::string_view> names;
    // The set holds views into the names in meta_tags_, so that list must not change while the set
    // is in use. A tag with blank content still counts as present here.
    for (const auto& tag : meta_tags_) names.insert(tag.name);
    for (const auto required : REQUIRED_META_TAGS) {
        if (names.count(required) == 0)
            warnings.push_back(create_warning("meta.missing_essential", {{"name", std::string(required)}}));
    }
}

void MetadataAnalyzer::check_open_graph_tags(const html::Document& document, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse(R"(meta[property^="og:"])");
    auto properties = social_properties(document, selector, "property", "og:");
    if (properties.empty()) {
        warnings.push_back(create_simple_warning("meta.no_opengraph"));
        return;
    }
    OpenGraphData data;
    // Without og:type the type stays empty, no table entry matches and no property is reported
    // missing.
    if (const auto type = properties.find("type"); type != properties.end()) data.og_type = type->second;
    if (check_required)
        data.issues = missing_properties(og_required_props(), data.og_type, properties, "meta.og_missing_property", "prop");
    // The map is moved only after the required check has read it; in the other order every
    // required property would look missing.
    data.properties = std::move(properties);
    append_copies(warnings, data.issues);
    open_graph_.push_back(std::move(data));
}

void MetadataAnalyzer::check_twitter_tags(const html::Document& document, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse(R"(meta[name^="twitter:"])");
    auto properties = social_properties(document, selector, "name", "twitter:");
    if (properties.empty()) {
        warnings.push_back(create_simple_warning("meta.no_twitter_card"));
        return;
    }
    TwitterCardData data;
    // card_type is a copy, so it stays valid when the map is moved into the record below.
    if (const auto card = properties.find("card"); card != properties.end()) data.card_type = card->second;
    if (check_required)
        data.issues = missing_properties(twitter_required_fields(), data.card_type, properties,
                                         "meta.twitter_missing_field", "field");
    data.properties = std::move(properties);
    append_copies(warnings, data.issues);
    twitter_cards_.push_back(std::move(data));
}

void MetadataAnalyzer::check_json_ld(const html::Document& document, std::vector<WarningOutput>& warnings) {
    static const html::Selector selector = html::Selector::must_parse(R"(script[type="application/ld+json"])");
    for (const auto& script : document.select(selector)) {
        const auto value = json::read_value(script.inner_html());
        if (!value) {
            warnings.push_back(create_warning("meta.schema_invalid_json", {{"error", value.error().message()}}));
            // One unreadable script does not stop the others; each gets its own finding with the
            // parser's message.
            continue;
        }
        analyze_schema_json(*value, warnings);
    }
}

// Calls itself for each element of an array, so one script can record many items. Objects inside
// an item's properties are kept as values and are not visited as items of their own.
void MetadataAnalyzer::analyze_schema_json(const nlohmann::json& value, std::vector<WarningOutput>& warnings) {
    const nlohmann::json* current = &value;
    // A "@graph" that is not an array stands in for its object; follow such chains in a loop.
    while (true) {
        if (current->is_array()) {
            for (const auto& element : *current) analyze_schema_json(element, warnings);
            return;
        }
        if (!current->is_object()) break;
        const auto graph = current->find("@graph");
        if (graph == current->end()) break;
        if (graph->is_array()) {
            for (const auto& element : *graph) analyze_schema_json(element, warnings);
            // An object whose "@graph" is an array serves only as a wrapper: its elements are
            // read, and its own type and members are not recorded.
            return;
        }
        // For {"@graph": {"@type": "Person"}} the inner object becomes the current one, and the
        // next round leaves the loop with it because it has no "@graph".
        current = &*graph;
    }

    const std::string* type = first_schema_type(*current);
    if (type == nullptr) {
        warnings.push_back(create_simple_warning("meta.schema_missing_type"));
        return;
    }

    SchemaOrgData item;
    item.schema_type = *type;
    for (const auto& [name, member] : current->items()) {
        // The type is already held in schema_type and the context is not a property of the item,
        // so both stay out of the map.
        if (name != "@type" && name != "@context") item.properties.emplace(name, member);
    }
    if (check_required)
        item.issues = missing_properties(schema_required_props(), item.schema_type, item.properties,
                                         "meta.schema_missing_property", "prop");
    append_copies(warnings, item.issues);
    schema_data_.push_back(std::move(item));
}

void MetadataAnalyzer::check_microdata(const html::Document& document, std::vector<WarningOutput>& warnings) {
    // Only an element with itemtype makes an item: without one the walk would find nothing.
    const html::ElementIndex& index = document.index();
    if (index.with_attribute("itemtype").empty()) return;
    const auto nests = [](const html::Element& e) { return starts_item(e) || e.has_attr("itemprop"); };
    walk_nested(document.node(), 0, nests, [&](const html::Element& element, int depth) {
        const auto itemtype = element.attr("itemtype");
        // Returning true lets the walk go on below elements that are not Schema.org items, since
        // such items may be nested inside them.
        if (!itemtype || itemtype->find("schema.org") == std::string_view::npos) return true;
        SchemaOrgData item;
        item.schema_type = std::string(after_last_slash(*itemtype));
        item.properties = microdata_properties(index, element, depth);
        // Each microdata item carries this finding and no other; the required-property table is
        // not applied to it.
        item.issues.push_back(create_simple_warning("meta.schema_using_microdata"));
        append_copies(warnings, item.issues);
        schema_data_.push_back(std::move(item));
        // The walk continues inside the item as well, so a nested Schema.org item gets a record of
        // its own next to the outer one.
        return true;
    });
}

}  // namespace sitelens::analyzers::metadata
