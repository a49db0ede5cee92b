// The internationalisation analyzer: the html lang value and its format, agreement with a
// content-language meta element, hreflang alternates, the declared encoding, right-to-left
// support, mixed date formats and untranslated markers in the body text, and time elements
// without a time zone. It keeps no result record.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::analyzers::internationalization {

using page::output::WarningOutput;

class InternationalizationAnalyzer : public Analyzer {
public:
    std::optional<std::string> html_lang;
    std::set<std::string> languages;
    // Sorted, which is also the order of the "formats" parameter.
    std::set<std::string> date_formats;

    Result<std::vector<WarningOutput>> analyze(const html::Document& document, const sitelens::url::Url& page_url) override;

    // The date-like texts of the body text, and the multiple-formats finding.
    void analyze_locale_formatting(std::string_view body_text, std::vector<WarningOutput>& findings);

    // Two lower-case letters, then optionally a two-letter subtag in upper case.
    static bool is_valid_lang_code(std::string_view code);
};

}  // namespace sitelens::analyzers::internationalization
