// Named placeholder values for catalogue texts: ("url", "https://example.com/") fills "{url}".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sitelens::i18n {

using Params = std::vector<std::pair<std::string, std::string>>;

}  // namespace sitelens::i18n
