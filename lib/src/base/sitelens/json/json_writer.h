// The one JSON writer for every stored or exported text. Numbers follow the shortest round-trip
// layout readers of our files expect ("5.0", "0.001", "1e-7", "1.5e21"), 32-bit floats print
// shortest for 32 bits, non-finite numbers become null, and invalid UTF-8 in strings is replaced.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::json {

enum class Style { Compact, Pretty };

// Compact: no whitespace. Pretty: two-space indent, ": " after keys, "[]"/"{}" when empty,
// no trailing newline.
std::string dump(const nlohmann::json& value, Style style = Style::Compact);
std::string dump(const nlohmann::ordered_json& value, Style style = Style::Compact);
// Compact, with every object's keys in byte order: the same text as dumping the value converted
// to nlohmann::json, without building that copy.
std::string dump_sorted(const nlohmann::ordered_json& value);

std::string format_f64(double value);
std::string format_f32(float value);

// Appends `text` as a JSON string literal, quotes included.
void append_string(std::string& out, std::string_view text);

}  // namespace sitelens::json
