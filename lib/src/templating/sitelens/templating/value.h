// The values a template sees: undefined, none, booleans, integers, floats, texts (plain or
// marked safe), lists and ordered maps. Lists, maps and texts are shared, so copying a value
// into a loop variable or a context costs a reference count, not a copy of the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::templating {

class Value;

struct Undefined {};
struct None {};

// A text; `safe` texts are printed without HTML escaping.
struct Text {
    std::shared_ptr<const std::string> text;
    bool safe = false;
};

using List = std::vector<Value>;

class Map;

class Value {
public:
    enum class Kind { Undefined, None, Bool, Int, UInt, Float, Text, List, Map };

    Value() : data_(Undefined{}) {}
    static Value none() { return Value(None{}); }
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data_(i) {}
    // Integers above the signed range keep their exact value as unsigned.
    Value(std::uint64_t u);
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(Text{std::make_shared<const std::string>(std::move(s)), false}) {}
    Value(const char* s) : Value(std::string(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(List list) : data_(std::make_shared<const List>(std::move(list))) {}
    Value(Map map);
    static Value safe_text(std::string s);

    // Every JSON value, objects in their stored key order.
    static Value from_json(const nlohmann::json& json);
    static Value from_json(const nlohmann::ordered_json& json);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_undefined() const { return kind() == Kind::Undefined; }
    bool is_none() const { return kind() == Kind::None; }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_map() const { return kind() == Kind::Map; }
    bool is_number() const { return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Float; }
    bool is_safe() const { return is_text() && std::get<Text>(data_).safe; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    // Any number as a double.
    double to_double() const;
    const std::string& as_text() const { return *std::get<Text>(data_).text; }
    const List& as_list() const { return *std::get<std::shared_ptr<const List>>(data_); }
    const Map& as_map() const { return *std::get<std::shared_ptr<const Map>>(data_); }

    // Undefined, none, false, 0, 0.0, "", [] and {} are false; everything else is true.
    bool truthy() const;
    // The printed form: integers in decimal, floats shortest with ".0" when whole, none as the
    // empty text, booleans as true/false, lists and maps in a JSON-like form.
    std::string to_text() const;

private:
    explicit Value(None n) : data_(n) {}
    explicit Value(Text t) : data_(std::move(t)) {}

    std::variant<Undefined, None, bool, std::int64_t, std::uint64_t, double, Text, std::shared_ptr<const List>,
                 std::shared_ptr<const Map>>
        data_;
};

// Keys keep their insertion order; a key set twice keeps its first place and its last value.
class Map {
public:
    void set(std::string key, Value value);
    const Value* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

private:
    // Large maps (JSON objects of stored data) get a hash index; small ones are scanned.
    static constexpr std::size_t INDEXED_FROM = 16;
    std::vector<std::pair<std::string, Value>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Equality across kinds: numbers by value, texts by bytes, lists and maps element by element;
// values of different kinds are unequal.
bool equal(const Value& a, const Value& b);

}  // namespace sitelens::templating
