// Finds the first bare dotted name in a text, as the pattern
//   \b(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}(?:/[\w\-\./%#\?=&~]*)?\b   (with the path)
//   \b(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}\b                           (without)
// finds it under a backtracking engine (\w and \b Unicode-aware), in linear time. The engine retries
// every start inside a long dotted run and takes quadratic time on texts such as "a.a.a.a...";
// here a failed start skips the whole run, since every later start in it can only end where the
// failed one could.
#pragma once

#include <optional>
#include <string_view>

namespace ffi::nl_dispatcher {

enum class DomainTail { WithPath, NameOnly };

// The leftmost match, as a view into `text` (valid UTF-8), or nothing.
std::optional<std::string_view> find_bare_domain(std::string_view text, DomainTail tail);

}  // namespace ffi::nl_dispatcher
