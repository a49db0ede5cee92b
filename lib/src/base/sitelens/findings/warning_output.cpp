/*
 * Reads and writes page warnings as JSON. Text passes through a parser that refuses repeated keys,
 * and the resulting tree is then checked field by field and turned into one warning or a list;
 * problems in the text come back as error results, not exceptions. Writing goes the other way and
 * puts an explicit null for an absent key or link, which the reader accepts as absent. Severity
 * names are matched exactly in one direction and produced in the other, so the two lists must stay
 * in step.
 */
#include "sitelens/findings/warning_output.h"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::page::output {
namespace {

using nlohmann::json;

// Thrown from the parser callback to refuse a repeated object key.
struct DuplicateKey {
    std::string key;
};

// Without the callback, a repeated key would silently collapse into one value. `seen` is a stack
// with one set of keys per open object, so a name may recur at another level: {"a":{"b":1},"b":2}
// passes, while {"b":1,"b":2} fails with "duplicate field `b`".
Result<json> parse_refusing_duplicates(std::string_view text) {
    std::vector<std::set<std::string>> seen;
    const json::parser_callback_t cb = [&seen](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end: seen.pop_back(); break;
            case json::parse_event_t::key:
                // Throwing is the way to stop the parse here, because a false return would merely
                // discard the value and carry on.
                if (!seen.back().insert(parsed.get<std::string>()).second) throw DuplicateKey{parsed.get<std::string>()};
                break;
            default: break;
        }
        return true;
    };
    try {
        return json::parse(text, cb);
    } catch (const DuplicateKey& dup) {
        return fail(fmt::format("duplicate field `{}`", dup.key));
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

// Words a value for "invalid type" messages: the number 5 becomes "integer `5`" and an array
// "sequence". Scalars show their content, containers only their kind.
std::string type_phrase(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Has three outcomes: null succeeds with an empty optional, a string succeeds with its text, and
// anything else is an error naming `field`.
Result<std::optional<std::string>> optional_text(const json& v, const char* field) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}`", type_phrase(v), field));
    return std::optional<std::string>(v.get<std::string>());
}

// Accepts an array in the order message, key, link, severity, or an object. The array needs all
// four places, with null for an absent key or link; the object may omit those two, and its unknown
// keys are ignored.
Result<WarningOutput> from_value(const json& v) {
    WarningOutput w;
    const json *message = nullptr, *key = nullptr, *link = nullptr, *severity = nullptr;
    if (v.is_array()) {
        if (v.size() != 4)
            return fail(fmt::format("invalid length {}, expected struct WarningOutput with 4 elements", v.size()));
        message = &v[0];
        key = &v[1];
        link = &v[2];
        severity = &v[3];
    } else if (v.is_object()) {
        if (auto it = v.find("message"); it != v.end()) message = &*it;
        if (auto it = v.find("key"); it != v.end()) key = &*it;
        if (auto it = v.find("link"); it != v.end()) link = &*it;
        if (auto it = v.find("severity"); it != v.end()) severity = &*it;
        if (message == nullptr) return fail("missing field `message`");
        if (severity == nullptr) return fail("missing field `severity`");
    } else {
        return fail(fmt::format("invalid type: {}, expected struct WarningOutput", type_phrase(v)));
    }
    if (!message->is_string())
        return fail(fmt::format("invalid type: {}, expected a string for `message`", type_phrase(*message)));
    w.message = message->get<std::string>();
    // The pointer is null only when an object lacked the field; w.key then keeps its default, as
    // it does for an explicit null.
    if (key != nullptr) {
        auto k = optional_text(*key, "key");
        if (!k) return tl::unexpected(k.error());
        w.key = *k;
    }
    if (link != nullptr) {
        auto l = optional_text(*link, "link");
        if (!l) return tl::unexpected(l.error());
        w.link = *l;
    }
    if (!severity->is_string())
        return fail(fmt::format("invalid type: {}, expected enum Severity", type_phrase(*severity)));
    auto s = parse_severity(severity->get<std::string>());
    if (!s) return tl::unexpected(s.error());
    w.severity = *s;
    return w;
}

}  // namespace

const char* severity_name(Severity severity) {
    switch (severity) {
        case Severity::low: return "low";
        case Severity::medium: return "medium";
        case Severity::high: return "high";
        case Severity::critical: return "critical";
    }
    // Reached only if the value is none of the enumerators, for example after a cast from an
    // integer.
    return "medium";
}

// The match is exact and case-sensitive: "high" is accepted, "High" is an error.
Result<Severity> parse_severity(std::string_view name) {
    if (name == "low") return Severity::low;
    if (name == "medium") return Severity::medium;
    if (name == "high") return Severity::high;
    if (name == "critical") return Severity::critical;
    return fail(fmt::format("unknown variant `{}`, expected one of `low`, `medium`, `high`, `critical`", name));
}

// The default JSON object sorts its keys, so this one iterates as key, link, message, severity
// whatever the order of assignment. to_ordered_json keeps the order in which the fields are set.
json to_json_value(const WarningOutput& w) {
    json v = json::object();
    v["message"] = w.message;
    v["key"] = w.key ? json(*w.key) : json(nullptr);
    v["link"] = w.link ? json(*w.link) : json(nullptr);
    v["severity"] = severity_name(w.severity);
    return v;
}

nlohmann::ordered_json to_ordered_json(const WarningOutput& w) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["message"] = w.message;
    v["key"] = w.key ? nlohmann::ordered_json(*w.key) : nlohmann::ordered_json(nullptr);
    v["link"] = w.link ? nlohmann::ordered_json(*w.link) : nlohmann::ordered_json(nullptr);
    v["severity"] = severity_name(w.severity);
    return v;
}

// Built on the ordered form, so the text begins with message and ends with severity.
std::string to_compact_text(const WarningOutput& w) { return sitelens::json::dump(to_ordered_json(w)); }

Result<WarningOutput> warning_from_json_text(std::string_view text) {
    auto v = parse_refusing_duplicates(text);
    if (!v) return tl::unexpected(v.error());
    return from_value(*v);
}

// All or nothing: the first bad item fails the whole call and the warnings read before it are
// dropped. An empty array gives an empty list, while a single warning object outside an array is
// an error.
Result<std::vector<WarningOutput>> warnings_from_json_text(std::string_view text) {
    auto v = parse_refusing_duplicates(text);
    if (!v) return tl::unexpected(v.error());
    if (!v->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", type_phrase(*v)));
    std::vector<WarningOutput> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        auto w = from_value(item);
        if (!w) return tl::unexpected(w.error());
        out.push_back(std::move(*w));
    }
    return out;
}

}  // namespace sitelens::page::output
