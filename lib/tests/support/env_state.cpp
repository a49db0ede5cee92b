/*
 * Copies the environment into a map on construction; on destruction takes a second copy, unsets
 * the names the first one lacks, then writes back each saved value that now differs.
 */
#include "support/env_state.h"

#include <unistd.h>

#include "sitelens/utils/env.h"

namespace test_support {

namespace {

std::map<std::string, std::string> variables() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        out.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

}  // namespace

EnvState::EnvState() : saved_(variables()) {}

EnvState::~EnvState() {
    // Walks a copy, because unsetting a variable changes the environ array itself.
    for (const auto& [name, value] : variables()) {
        if (!saved_.contains(name)) sitelens::env::unset(name);
    }
    for (const auto& [name, value] : saved_) {
        if (sitelens::env::get(name) != value) sitelens::env::set(name, value);
    }
}

}  // namespace test_support
