// Questions about URL paths asked on raw URL texts, without parsing them.
#pragma once

#include <string_view>

namespace sitelens::utils::url_path {

// The text before the first "?" or "#".
std::string_view strip_query_and_fragment(std::string_view url);

// Whether the URL, without query and fragment, ends with `extension` (ASCII case-insensitive);
// callers pass the dot (".js").
bool has_extension(std::string_view url, std::string_view extension);

}  // namespace sitelens::utils::url_path
