// Hides the user information (user name and password) of URLs inside any text, so log lines,
// callback texts and stored rows never show it; "https://ann:secret@host/" and
// "https://token@host/" become "https://***@host/".
#pragma once

#include <string>
#include <string_view>

namespace sitelens::redact {

std::string mask_url_passwords(std::string_view text);
// The same, in place: a text without user information is left as it is, not copied.
void mask_url_passwords_in_place(std::string& text);

}  // namespace sitelens::redact
