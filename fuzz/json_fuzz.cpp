// Fuzzes the strict JSON reader that reads JSON-LD from pages. A value it accepts must be written
// by the project's writer to text the reader accepts again as the same value; every accepted value
// then goes through the structured-data analyzer's JSON-LD checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/utils/utf8.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "json_fuzz: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto value = sitelens::json::read_value(input);
    if (!value) {
        // Error texts go into stored findings.
        if (!sitelens::utf8::is_valid(value.error().display())) fault("error text is not UTF-8", input);
        return 0;
    }
    const std::string written = sitelens::json::dump(*value);
    if (!sitelens::utf8::is_valid(written)) fault("written value is not UTF-8", written);
    const auto again = sitelens::json::read_value(written);
    if (!again) fault("written value does not read back", written);
    // Floats are compared by their written form: NaN never comes out of the reader, but -0.0 does.
    if (sitelens::json::dump(*again) != written) fault("written value reads back different", written);

    sitelens::analyzers::structured_data::StructuredDataAnalyzer analyzer;
    std::vector<sitelens::page::output::WarningOutput> warnings;
    analyzer.process_json_ld(*value, warnings);
    for (const auto& warning : warnings) {
        if (!sitelens::utf8::is_valid(warning.message)) fault("finding is not UTF-8", warning.message);
    }
    (void)sitelens::json::dump(sitelens::analyzers::structured_data::to_ordered_json(analyzer.get_analysis_result()));
    return 0;
}
