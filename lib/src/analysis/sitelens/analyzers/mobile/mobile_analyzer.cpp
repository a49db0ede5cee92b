/*
 * Takes the backslashes out before trimming, so an escaped quote at either end goes too: \"a\"
 * becomes a, and input of only quotes becomes empty.
 */
#include "sitelens/analyzers/mobile/mobile_analyzer.h"

namespace sitelens::analyzers::mobile {

std::string MobileAnalyzer::clean_url(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (const char c : url)
        if (c != '\\') out += c;
    const auto first = out.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of('"');
    return out.substr(first, last - first + 1);
}

}  // namespace sitelens::analyzers::mobile
