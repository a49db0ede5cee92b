// Crawls with the disk refusing each transaction in turn, and what the crawl's end line says of it.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "support/failing_wal.h"
#include "support/log_capture.h"

namespace test_support {

// The reason of the crawl's one "Error during crawl: " line, or "(none)" / "(N lines)".
std::string crawl_end_reason(const LogCapture& log);

// Runs `crawl` once per transaction, from past the last of the `commits` a whole crawl makes back to
// its first, with the disk refusing that one (and, in `mode` EveryLaterOne, every later one). A crawl
// that lost a write must end with one error line naming exactly what `missing_from_file` finds
// missing, and say neither that it completed nor where its data was saved; one that lost none must
// say it completed. Stops at the first crawl that could not open its database. Returns the reasons
// the end lines gave.
std::set<std::string> refuse_each_transaction(std::size_t commits, FailingWal::Mode mode,
                                              const std::function<void()>& crawl,
                                              const std::function<std::string()>& missing_from_file);

}  // namespace test_support
