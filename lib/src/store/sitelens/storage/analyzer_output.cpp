// Construction of analyzer output records.
#include "sitelens/storage/analyzer_output.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/utils/time.h"

namespace sitelens::storage {

AnalyzerOutput AnalyzerOutput::create(std::int64_t page_id, std::string analyzer_name, const nlohmann::json& output) {
    // The writer replaces bad UTF-8 and writes non-finite numbers as null, so it cannot fail.
    return from_text(page_id, std::move(analyzer_name), json::dump(output));
}

AnalyzerOutput AnalyzerOutput::from_text(std::int64_t page_id, std::string analyzer_name, std::string output_data) {
    AnalyzerOutput record;
    record.page_id = page_id;
    record.analyzer_name = std::move(analyzer_name);
    record.output_data = std::move(output_data);
    record.created_at = time::rfc3339_utc(std::chrono::system_clock::now());
    return record;
}

AnalyzerOutput AnalyzerOutput::from_masked_text(std::int64_t page_id, std::string analyzer_name, std::string output_data) {
    AnalyzerOutput record = from_text(page_id, std::move(analyzer_name), std::move(output_data));
    record.urls_masked = true;
    return record;
}

}  // namespace sitelens::storage
