// JSON values for 32-bit floats in exported texts: a float is carried as the double read back
// from its shortest 32-bit text, so 0.1f prints "0.1" (not the widened double's digits) and 5.0f
// prints "5.0".
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace sitelens::output {

nlohmann::ordered_json f32_value(float value);

}  // namespace sitelens::output
