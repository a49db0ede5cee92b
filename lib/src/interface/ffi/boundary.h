// The pattern every C export follows: check arguments, call into C++, catch everything, and turn
// the outcome into the export's plain result.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/utils/utf8.h"

namespace ffi {

// Runs `body`; any exception becomes `fallback`.
template <class R, class F>
R guarded(R fallback, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void guarded_void(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// The argument as text, or nothing when it is null or not valid UTF-8.
inline std::optional<std::string> text_arg(const char* arg) {
    if (arg == nullptr) return std::nullopt;
    std::string text(arg);
    if (!sitelens::utf8::is_valid(text)) return std::nullopt;
    return text;
}

// A malloc'd NUL-terminated copy, or null when the text holds a NUL (or memory runs out).
inline char* to_c_string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace ffi
