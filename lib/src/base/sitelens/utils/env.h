// The one door to the process environment. Page threads read settings while the host may write
// them, and getenv/setenv are not safe against each other, so every access takes one mutex and
// values are copied out.
#pragma once

#include <optional>
#include <string>

namespace sitelens::env {

std::optional<std::string> get(const std::string& name);
void set(const std::string& name, const std::string& value);
void unset(const std::string& name);

}  // namespace sitelens::env
