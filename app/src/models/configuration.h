// The application's whole settings record (a plain value of 33 fields), the report kinds the
// console offers for export, the on/off word parser of the `set` command, and the record's JSON
// form. Writing files and keeping the live copy are the settings manager's job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::app {

struct Configuration {
    // Raw values are the library's report codes, so they pass to the export functions unchanged.
    enum class OutputType : int32_t {
        json = 0,
        jsonl = 1,
        xml = 2,
        csv = 3,
        csvFlat = 4,
        htmlFolder = 5,
        jsonFiles = 6,
    };

    std::string url;
    std::string outputDir;
    std::string logFile;
    OutputType outputType = OutputType::json;
    int64_t concurrentRequests = 10;
    int64_t rateLimit = 0;
    bool spa = false;
    bool isSitemap = false;
    bool disableExternalLinks = false;
    std::string locale = "en-US";
    bool useAnthropicAnalyzer = false;
    std::string anthropicApiKey;
    std::string anthropicModel = "claude-3-5-sonnet-20241022";
    bool useOpenaiAnalyzer = false;
    std::string openaiApiKey;
    std::string openaiModel = "gpt-4o";
    bool useDeepseekAnalyzer = false;
    std::string deepseekApiKey;
    std::string deepseekModel = "deepseek-chat";
    bool useGeminiAnalyzer = false;
    std::string geminiApiKey;
    std::string geminiModel = "gemini-2.0-flash-exp";
    bool analyzePerformance = true;
    bool analyzeAccessibility = true;
    bool analyzeSeo = true;
    bool analyzeGptRank = true;
    std::string auditProfile = "full";
    std::string device = "desktop";
    std::string userAgent;
    int64_t viewportWidth = 1920;
    int64_t viewportHeight = 1080;
    bool headlessBrowser = true;
    bool includeExternal = false;

    friend bool operator==(const Configuration&, const Configuration&) = default;

    // On/off words of the `set` command; none for any other text, the empty text included.
    static std::optional<bool> parseBool(std::string_view text);
};

using OutputType = Configuration::OutputType;

namespace output_type {

inline constexpr std::array<OutputType, 7> allCases = {
    OutputType::json,   OutputType::jsonl,      OutputType::xml,       OutputType::csv,
    OutputType::csvFlat, OutputType::htmlFolder, OutputType::jsonFiles,
};

std::string_view description(OutputType type);
std::string_view commandValue(OutputType type);
int32_t rawValue(OutputType type);
std::optional<OutputType> fromRawValue(int64_t raw);
// Names, aliases and signed decimal numbers 0..6, any letter case, blanks around ignored.
std::optional<OutputType> fromCommandWord(std::string_view word);
// "json, jsonl, xml, csv, csv-flat, html-folder, json-files"
std::string commandValueList();

}  // namespace output_type

// The JSON form: one member per field, all 33, named as the fields, `outputType` as its raw value.
// The text is pretty-printed with sorted keys.
std::string encodeConfiguration(const Configuration& config);

// Decoding succeeds only when all 33 members are present with their JSON types (texts, integers
// within 64 bits, booleans, `outputType` 0..6); other members are ignored. On failure the
// error's description is returned instead.
struct ConfigurationDecodeResult {
    std::optional<Configuration> configuration;
    std::string error;
};
ConfigurationDecodeResult decodeConfiguration(std::string_view json);

// `outputDir` + "/" (unless empty or already ending in "/") + "crawl.db".
std::string databasePath(std::string_view outputDir);

}  // namespace quillmark::app
