// Where a report is written. An output path that names an existing folder, or ends in "/" or
// "\", gets a file or folder name made of a stem (the site's domain, "serp_report", or the
// session id) and the type's suffix; any other path is used as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sitelens/storage/crawl_database.h"
#include "sitelens/types/output_type.h"

namespace sitelens::output {

// The failure of a report on a session that cannot be found, also given for a session id that
// would become part of a file name without having the shape of one.
inline constexpr std::string_view NO_PAGES_FOUND = "No pages found for this session";

// Lower-case hex start time, "-", six lower-case hex digits: the only session ids that may end
// up in a file name.
bool has_session_id_shape(std::string_view session_id);

// Never touches the store. An HtmlFolder whose name is taken gets "_" and the Unix seconds of the
// call appended, so two calls may give two names: resolve once and write there.
Result<std::string> resolve_output_path_inner(const std::string& output_path, types::OutputType type,
                                              std::string_view session_id,
                                              const std::optional<std::string>& stem);

// The stem is "serp_report" for a session with search-snippet rows, else the folder name of the
// domain of the session's start URL, else none (the session id stands in).
Result<std::string> resolve_db_output_path(const storage::CrawlDatabase& database, std::string_view session_id,
                                           types::OutputType type, const std::string& output_path);

}  // namespace sitelens::output
