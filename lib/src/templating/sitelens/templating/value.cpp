// Template values: construction from JSON, truthiness, equality and the printed form.
#include "sitelens/templating/value.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::templating {

// A key that is already present has its value replaced in place, so its position and its index
// entry stay right. A new key goes to the end. No method removes entries, so a stored position
// stays valid for the map's lifetime.
void Map::set(std::string key, Value value) {
    if (const Value* found = find(key)) {
        *const_cast<Value*>(found) = std::move(value);  // found points into our own entries
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    // The index appears all at once with the 16th entry, for positions 0 to 15; from the 17th on,
    // each append adds only itself. find takes an empty index to mean a small map, so the two
    // steps must keep covering every entry.
    if (entries_.size() == INDEXED_FROM) {
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    } else if (entries_.size() > INDEXED_FROM) {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    }
}

// The returned pointer points into entries_, so it must not be kept across a later set that
// appends; null means the key is absent.
const Value* Map::find(std::string_view key) const {
    if (!index_.empty()) {
        const auto it = index_.find(std::string(key));
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// Kind UInt is used only above the signed range: 9223372036854775807 becomes Int,
// 9223372036854775808 stays UInt. truthy and equal rely on this split.
Value::Value(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        data_ = static_cast<std::int64_t>(u);
    else
        data_ = u;
}

Value::Value(Map map) : data_(std::make_shared<const Map>(std::move(map))) {}

Value Value::safe_text(std::string s) { return Value(Text{std::make_shared<const std::string>(std::move(s)), true}); }

namespace {

// One body serves both JSON types. The ordered one yields keys as they were inserted, the plain
// one yields them sorted, and Map keeps whichever order it is given.
template <class J>
Value convert(const J& json) {
    switch (json.type()) {
        case nlohmann::detail::value_t::null:
        case nlohmann::detail::value_t::discarded:
        case nlohmann::detail::value_t::binary: return Value::none();
        case nlohmann::detail::value_t::boolean: return Value(json.template get<bool>());
        case nlohmann::detail::value_t::number_integer: return Value(json.template get<std::int64_t>());
        // The JSON parser stores a non-negative integer such as 5 as unsigned; the constructor
        // turns it back into Int, so it is the same kind as a 5 from code.
        case nlohmann::detail::value_t::number_unsigned: return Value(json.template get<std::uint64_t>());
        case nlohmann::detail::value_t::number_float: return Value(json.template get<double>());
        case nlohmann::detail::value_t::string: return Value(json.template get_ref<const std::string&>());
        case nlohmann::detail::value_t::array: {
            List list;
            list.reserve(json.size());
            for (const auto& item : json) list.push_back(convert(item));
            return Value(std::move(list));
        }
        case nlohmann::detail::value_t::object: {
            Map map;
            for (auto it = json.begin(); it != json.end(); ++it) map.set(it.key(), convert(it.value()));
            return Value(std::move(map));
        }
    }
    return Value::none();
}

// Writes a value as it looks inside a list or map, calling itself for nested ones. Texts are
// quoted here, though to_text prints a text on its own bare: the list of a and none gives ["a",
// none].
void append_repr(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Text: json::append_string(out, v.as_text()); break;
        case Value::Kind::None: out += "none"; break;
        case Value::Kind::Undefined: out += "undefined"; break;
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& item : v.as_list()) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, item);
            }
            out += ']';
            break;
        }
        case Value::Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_map().entries()) {
                if (!first) out += ", ";
                first = false;
                json::append_string(out, key);
                out += ": ";
                append_repr(out, item);
            }
            out += '}';
            break;
        }
        // Only numbers and booleans get here. to_text calls back into this function just for lists
        // and maps, so the two cannot loop.
        default: out += v.to_text();
    }
}

}  // namespace

Value Value::from_json(const nlohmann::json& json) { return convert(json); }
Value Value::from_json(const nlohmann::ordered_json& json) { return convert(json); }

double Value::to_double() const {
    switch (kind()) {
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Float: return as_float();
        default: return 0.0;
    }
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::Undefined:
        case Kind::None: return false;
        case Kind::Bool: return as_bool();
        case Kind::Int: return as_int() != 0;
        // Zero is never held as UInt, since the constructor keeps that kind for values above the
        // signed range.
        case Kind::UInt: return true;
        case Kind::Float: return as_float() != 0.0;
        case Kind::Text: return !as_text().empty();
        case Kind::List: return !as_list().empty();
        case Kind::Map: return !as_map().empty();
    }
    return false;
}

std::string Value::to_text() const {
    switch (kind()) {
        case Kind::Undefined:
        case Kind::None: return {};
        case Kind::Bool: return as_bool() ? "true" : "false";
        case Kind::Int: return std::to_string(as_int());
        case Kind::UInt: return std::to_string(as_uint());
        case Kind::Float: return json::format_f64(as_float());
        case Kind::Text: return as_text();
        case Kind::List:
        case Kind::Map: {
            std::string out;
            append_repr(out, *this);
            return out;
        }
    }
    return {};
}

bool equal(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.is_number() && b.is_number()) {
        // Once a float is involved both sides are compared as doubles, so 1 equals 1.0, and
        // integers beyond 2^53 may be rounded first.
        if (a.kind() == K::Float || b.kind() == K::Float) return a.to_double() == b.to_double();
        if (a.kind() != b.kind()) return false;  // one is above the signed range, the other is not
        return a.kind() == K::Int ? a.as_int() == b.as_int() : a.as_uint() == b.as_uint();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Undefined:
        case K::None: return true;
        case K::Bool: return a.as_bool() == b.as_bool();
        case K::Text: return a.as_text() == b.as_text();
        case K::List: {
            const auto& x = a.as_list();
            const auto& y = b.as_list();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!equal(x[i], y[i])) return false;
            return true;
        }
        case K::Map: {
            const auto& x = a.as_map();
            const auto& y = b.as_map();
            if (x.size() != y.size()) return false;
            // Keys are unique in both maps, so equal sizes plus each key of x found in y with an
            // equal value means the same contents; the order of keys plays no part.
            for (const auto& [key, value] : x.entries()) {
                const Value* other = y.find(key);
                if (other == nullptr || !equal(value, *other)) return false;
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace sitelens::templating
