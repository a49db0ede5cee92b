/*
 * Looks the key up afresh on each call and keeps nothing; a key found nowhere is nullopt, not an
 * error.
 */
#include "api_keys/api_keys.h"

#include "sitelens/utils/env.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace api_keys {

std::optional<std::string> resolve(const std::optional<std::string>& explicit_value, const std::string& variable) {
    if (explicit_value) {
        const auto trimmed = sitelens::unicode::trim_white_space(*explicit_value);
        // A blank explicit value falls through to the variable: "  " acts like no value, while " k
        // " gives "k".
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const auto value = sitelens::env::get(variable);
    if (!value || !sitelens::utf8::is_valid(*value)) return std::nullopt;
    const auto trimmed = sitelens::unicode::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace api_keys
