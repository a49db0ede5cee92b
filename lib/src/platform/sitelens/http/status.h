// Standard reason phrases of HTTP status codes. Servers' own phrases are never shown: logs and
// findings always read "404 Not Found", whatever the server wrote on its status line.
#pragma once

#include <string>
#include <string_view>

namespace sitelens::http {

// The registered phrase ("Not Found"), or "" for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found"; a code without a phrase is the number alone ("599").
std::string status_text(int status);

}  // namespace sitelens::http
