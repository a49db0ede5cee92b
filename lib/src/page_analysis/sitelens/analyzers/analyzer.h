// The page-analyzer interface. An analyzer may change itself while it runs: it keeps its result
// records, which the page pipeline reads afterwards through the analyzer's own accessors.
#pragma once

#include <vector>

#include "sitelens/findings/warning_output.h"
#include "sitelens/types/error.h"

namespace sitelens::html {
class Document;
}
namespace sitelens::url {
class Url;
}

namespace sitelens::analyzers {

class Analyzer {
public:
    virtual ~Analyzer() = default;
    virtual Result<std::vector<page::output::WarningOutput>> analyze(const html::Document& document,
                                                                     const url::Url& page_url) = 0;
};

}  // namespace sitelens::analyzers
