// Names and C codes of the report kinds.
#include "sitelens/types/output_type.h"

#include <array>

namespace sitelens::types {
namespace {

// Indexed by C code; the codes predate JsonlSummary, which therefore comes last.
constexpr std::array<OutputType, 11> BY_CODE = {
    OutputType::Json,     OutputType::Jsonl,        OutputType::Xml,        OutputType::Csv,
    OutputType::CsvFlat,  OutputType::HtmlFolder,   OutputType::JsonFiles,  OutputType::Sitemap,
    OutputType::TopicCluster, OutputType::BrokenLinks, OutputType::JsonlSummary,
};

}  // namespace

std::string_view output_type_name(OutputType type) {
    switch (type) {
        case OutputType::Json: return "Json";
        case OutputType::Jsonl: return "Jsonl";
        case OutputType::JsonlSummary: return "JsonlSummary";
        case OutputType::Xml: return "Xml";
        case OutputType::Csv: return "Csv";
        case OutputType::CsvFlat: return "CsvFlat";
        case OutputType::HtmlFolder: return "HtmlFolder";
        case OutputType::JsonFiles: return "JsonFiles";
        case OutputType::Sitemap: return "Sitemap";
        case OutputType::TopicCluster: return "TopicCluster";
        case OutputType::BrokenLinks: return "BrokenLinks";
    }
    return "Json";
}

std::optional<OutputType> output_type_from_full_code(std::uint32_t code) {
    if (code >= BY_CODE.size()) return std::nullopt;
    return BY_CODE[code];
}

std::optional<OutputType> output_type_from_short_code(std::uint32_t code) {
    if (code >= BY_CODE.size() - 1) return std::nullopt;
    return BY_CODE[code];
}

}  // namespace sitelens::types
