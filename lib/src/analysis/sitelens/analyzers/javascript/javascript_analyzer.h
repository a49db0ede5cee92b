// The JavaScript analyzer. For now only the URL cleaning the URL analyzer shares with it; the
// checks themselves arrive with the technical audits.
#pragma once

#include <string>
#include <string_view>

namespace sitelens::analyzers::javascript {

class JavaScriptAnalyzer {
public:
    // Removes every backslash, then every leading and trailing double quote.
    static std::string clean_url(std::string_view url);
};

}  // namespace sitelens::analyzers::javascript
