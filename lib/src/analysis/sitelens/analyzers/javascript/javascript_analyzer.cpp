#include "sitelens/analyzers/javascript/javascript_analyzer.h"

#include "sitelens/analyzers/mobile/mobile_analyzer.h"

namespace sitelens::analyzers::javascript {

// Both analyzers clean hrefs the same way.
std::string JavaScriptAnalyzer::clean_url(std::string_view url) { return mobile::MobileAnalyzer::clean_url(url); }

}  // namespace sitelens::analyzers::javascript
