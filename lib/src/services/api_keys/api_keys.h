// Picks an API key: an explicit value first, then an environment variable.
#pragma once

#include <optional>
#include <string>

namespace api_keys {

// The explicit value when it is not blank, else the variable's value when it is set, valid UTF-8
// and not blank; both trimmed of white space.
std::optional<std::string> resolve(const std::optional<std::string>& explicit_value, const std::string& variable);

}  // namespace api_keys
