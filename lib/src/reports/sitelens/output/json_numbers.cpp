// Shortest 32-bit float texts as JSON numbers.
#include "sitelens/output/json_numbers.h"

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::output {

// from_chars, unlike strtod, ignores the host's numeric locale.
nlohmann::ordered_json f32_value(float value) {
    const std::string text = sitelens::json::format_f32(value);
    double widened = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), widened);
    if (read.ec != std::errc()) return nullptr;
    return widened;
}

}  // namespace sitelens::output
