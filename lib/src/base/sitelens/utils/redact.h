// Hides passwords of URLs inside any text, so log lines, callback texts and stored rows never show
// them; "https://ann:secret@host/" becomes "https://ann:***@host/".
#pragma once

#include <string>
#include <string_view>

namespace sitelens::redact {

std::string mask_url_passwords(std::string_view text);

}  // namespace sitelens::redact
