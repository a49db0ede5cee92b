#include "sitelens/utils/env.h"

#include <cstdlib>
#include <mutex>

namespace sitelens::env {
namespace {
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

std::optional<std::string> get(const std::string& name) {
    std::lock_guard lock(env_mutex());
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set(const std::string& name, const std::string& value) {
    std::lock_guard lock(env_mutex());
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) std::abort();
}

void unset(const std::string& name) {
    std::lock_guard lock(env_mutex());
    ::unsetenv(name.c_str());
}

}  // namespace sitelens::env
