// Defaults, output-type names, the on/off parser and the strict JSON form of the settings record.
#include "models/configuration.h"

#include <nlohmann/json.hpp>

#include "utilities/text.h"

namespace quillmark::app {
namespace {

using nlohmann::json;

// Every field once, in declaration order, for both directions of the JSON form.
template <class Config, class Visitor>
void visitFields(Config& c, Visitor&& v) {
    // The strings here are the JSON keys for writing and reading alike, so renaming one makes
    // settings saved earlier fail to decode. The order decides which fault is reported when
    // several members are bad: a text lacking both `url` and `device` names only `url`.
    v("url", c.url);
    v("outputDir", c.outputDir);
    v("logFile", c.logFile);
    v("outputType", c.outputType);
    v("concurrentRequests", c.concurrentRequests);
    v("rateLimit", c.rateLimit);
    v("spa", c.spa);
    v("isSitemap", c.isSitemap);
    v("disableExternalLinks", c.disableExternalLinks);
    v("locale", c.locale);
    v("useAnthropicAnalyzer", c.useAnthropicAnalyzer);
    v("anthropicApiKey", c.anthropicApiKey);
    v("anthropicModel", c.anthropicModel);
    v("useOpenaiAnalyzer", c.useOpenaiAnalyzer);
    v("openaiApiKey", c.openaiApiKey);
    v("openaiModel", c.openaiModel);
    v("useDeepseekAnalyzer", c.useDeepseekAnalyzer);
    v("deepseekApiKey", c.deepseekApiKey);
    v("deepseekModel", c.deepseekModel);
    v("useGeminiAnalyzer", c.useGeminiAnalyzer);
    v("geminiApiKey", c.geminiApiKey);
    v("geminiModel", c.geminiModel);
    v("analyzePerformance", c.analyzePerformance);
    v("analyzeAccessibility", c.analyzeAccessibility);
    v("analyzeSeo", c.analyzeSeo);
    v("analyzeGptRank", c.analyzeGptRank);
    v("auditProfile", c.auditProfile);
    v("device", c.device);
    v("userAgent", c.userAgent);
    v("viewportWidth", c.viewportWidth);
    v("viewportHeight", c.viewportHeight);
    v("headlessBrowser", c.headlessBrowser);
    v("includeExternal", c.includeExternal);
}

// One overload per field type, picked by the field's static type. The bool overload must stay:
// without it a flag would convert to int64_t and be written as 0 or 1, which the decoder rejects
// as not a boolean.
struct Encoder {
    json& object;
    void operator()(const char* name, const std::string& value) const { object[name] = value; }
    void operator()(const char* name, int64_t value) const { object[name] = value; }
    void operator()(const char* name, bool value) const { object[name] = value; }
    // A scoped enum doesn't convert to an integer by itself, so it is turned into its number
    // first; csvFlat is written as 4.
    void operator()(const char* name, OutputType value) const { object[name] = output_type::rawValue(value); }
};

// Reads one member into its field; the first failure is kept and later members are skipped.
struct Decoder {
    const json& object;
    // Shared by all calls of one decoding. An empty text means no failure so far, so every message
    // stored here must be non-empty.
    std::string& error;

    const json* member(const char* name) const {
        // This check makes the first failure stick: each reader fetches its member through here
        // and leaves its field alone on a null pointer.
        if (!error.empty()) return nullptr;
        const auto it = object.find(name);
        if (it == object.end()) {
            error = std::string("missing field `") + name + "`";
            return nullptr;
        }
        if (it->is_null()) {
            error = std::string("field `") + name + "` is null";
            return nullptr;
        }
        // Points into `object`, so it is valid only while that value lives unchanged.
        return &*it;
    }
    void wrongType(const char* name, const char* expected) const {
        error = std::string("invalid type for field `") + name + "`: expected " + expected;
    }
    std::optional<int64_t> integer(const char* name) const {
        const json* value = member(name);
        if (value == nullptr) return std::nullopt;
        // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
        // those too, so this test has to come first. Otherwise 9223372036854775808, one above
        // INT64_MAX, would be converted to a negative number instead of being refused.
        if (value->is_number_unsigned()) {
            const auto raw = value->get<uint64_t>();
            if (raw > static_cast<uint64_t>(INT64_MAX)) {
                error = std::string("number out of range for field `") + name + "`";
                return std::nullopt;
            }
            return static_cast<int64_t>(raw);
        }
        // From parsed text only negative integers arrive here. A number written as 10.0 is a
        // floating-point value and is refused, even though it is whole.
        if (value->is_number_integer()) return value->get<int64_t>();
        wrongType(name, "an integer");
        return std::nullopt;
    }
    void operator()(const char* name, std::string& field) const {
        const json* value = member(name);
        if (value == nullptr) return;
        if (!value->is_string()) return wrongType(name, "a string");
        field = value->get<std::string>();
    }
    void operator()(const char* name, int64_t& field) const {
        if (const auto value = integer(name)) field = *value;
    }
    void operator()(const char* name, bool& field) const {
        const json* value = member(name);
        if (value == nullptr) return;
        if (!value->is_boolean()) return wrongType(name, "a boolean");
        field = value->get<bool>();
    }
    void operator()(const char* name, OutputType& field) const {
        // Reading through integer() gives absent, null and non-integer members the same messages
        // as other numbers. The full 64-bit value goes to fromRawValue, so 4294967296 is refused
        // rather than cut down to 0.
        const auto raw = integer(name);
        if (!raw) return;
        const auto type = output_type::fromRawValue(*raw);
        if (!type) {
            error = std::string("invalid value for field `") + name + "`: " + std::to_string(*raw);
            return;
        }
        field = *type;
    }
};

}  // namespace

std::optional<bool> Configuration::parseBool(std::string_view text) {
    // Normalising first lets the tables hold lower-case words only: " ON " becomes "on" and
    // matches. The comparison is with the whole word, so "yes please" gives no value.
    const std::string word = text::lowercased(text::trimWhitespaceAndNewlines(text));
    for (const char* yes : {"true", "yes", "y", "on", "1", "enable", "enabled"})
        if (word == yes) return true;
    for (const char* no : {"false", "no", "n", "off", "0", "disable", "disabled"})
        if (word == no) return false;
    return std::nullopt;
}

namespace output_type {

std::string_view description(OutputType type) {
    switch (type) {
        case OutputType::json: return "JSON";
        case OutputType::jsonl: return "JSONL";
        case OutputType::xml: return "XML";
        case OutputType::csv: return "CSV";
        case OutputType::csvFlat: return "CSV Flat";
        case OutputType::htmlFolder: return "HTML Folder";
        case OutputType::jsonFiles: return "JSON Files";
    }
    // Reached only by a value outside the enumerators, which a cast can produce; such a value is
    // shown as JSON.
    return "JSON";
}

// Each word returned here must also be in the alias table of fromCommandWord, so that what
// commandValueList offers can be typed back.
std::string_view commandValue(OutputType type) {
    switch (type) {
        case OutputType::json: return "json";
        case OutputType::jsonl: return "jsonl";
        case OutputType::xml: return "xml";
        case OutputType::csv: return "csv";
        case OutputType::csvFlat: return "csv-flat";
        case OutputType::htmlFolder: return "html-folder";
        case OutputType::jsonFiles: return "json-files";
    }
    return "json";
}

int32_t rawValue(OutputType type) { return static_cast<int32_t>(type); }

std::optional<OutputType> fromRawValue(int64_t raw) {
    // Checked on the 64-bit value before the cast narrows it. The bound 6 is the last enumerator,
    // so a new report kind needs it raised, along with entries in both switches, `allCases` and
    // the alias table.
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<OutputType>(raw);
}

std::optional<OutputType> fromCommandWord(std::string_view word) {
    const std::string text = text::lowercased(text::trimWhitespaceAndNewlines(word));
    struct Alias {
        const char* word;
        OutputType type;
    };
    static constexpr Alias aliases[] = {
        {"json", OutputType::json},
        {"jsonl", OutputType::jsonl},
        {"xml", OutputType::xml},
        {"csv", OutputType::csv},
        {"csv-flat", OutputType::csvFlat},
        {"csvflat", OutputType::csvFlat},
        {"csv_flat", OutputType::csvFlat},
        {"html", OutputType::htmlFolder},
        {"html-folder", OutputType::htmlFolder},
        {"htmlfolder", OutputType::htmlFolder},
        {"html_folder", OutputType::htmlFolder},
        {"json-files", OutputType::jsonFiles},
        {"jsonfiles", OutputType::jsonFiles},
        {"json_files", OutputType::jsonFiles},
    };
    for (const Alias& alias : aliases)
        if (text == alias.word) return alias.type;
    // Tried once no alias has matched. "4" gives csvFlat, while "9" parses but is out of range and
    // gives no value, as an unknown word does.
    if (const auto number = text::parseInt64(text)) return fromRawValue(*number);
    return std::nullopt;
}

std::string commandValueList() {
    std::string out;
    for (const OutputType type : allCases) {
        if (!out.empty()) out += ", ";
        out += commandValue(type);
    }
    return out;
}

}  // namespace output_type

std::string encodeConfiguration(const Configuration& config) {
    json object = json::object();
    visitFields(config, Encoder{object});
    return object.dump(2, ' ', false, json::error_handler_t::replace);
}

ConfigurationDecodeResult decodeConfiguration(std::string_view text) {
    json object;
    try {
        object = json::parse(text);
    } catch (const json::exception& e) {
        return {std::nullopt, std::string("the data is not valid JSON: ") + e.what()};
    }
    // Without this check an array or a number would be reported as lacking `url`, since find() on
    // a non-object finds nothing.
    if (!object.is_object()) return {std::nullopt, "expected a JSON object at the top level"};
    // Begins with the default values, but they never fill gaps in a result: one absent member
    // fails the whole decoding, and the partly filled record is dropped below.
    Configuration config;
    std::string error;
    visitFields(config, Decoder{object, error});
    if (!error.empty()) return {std::nullopt, error};
    return {config, {}};
}

std::string databasePath(std::string_view outputDir) {
    std::string path(outputDir);
    // The empty test comes first because back() on an empty string is undefined. An empty
    // directory thus yields the relative path "crawl.db".
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "crawl.db";
}

}  // namespace quillmark::app
