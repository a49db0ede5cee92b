#include "sitelens/utils/ascii.h"
#include "sitelens/utils/url_path.h"

namespace sitelens::utils::url_path {
std::string_view strip_query_and_fragment(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

bool has_extension(std::string_view url, std::string_view extension) {
    return ascii::ends_with_ignoring_case(strip_query_and_fragment(url), extension);
}

}  // namespace sitelens::utils::url_path
