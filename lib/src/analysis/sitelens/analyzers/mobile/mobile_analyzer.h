// The mobile analyzer. For now only the URL cleaning that page extraction shares with it; the
// checks themselves arrive with the technical audits.
#pragma once

#include <string>
#include <string_view>

namespace sitelens::analyzers::mobile {

class MobileAnalyzer {
public:
    // Removes every backslash, then trims double quotes from both ends.
    static std::string clean_url(std::string_view url);
};

}  // namespace sitelens::analyzers::mobile
