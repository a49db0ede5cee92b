// Which HTML templates the reports use: the built-in texts, or files of the same name in a
// user's override directory. The directory is validated when it is set and read at each report.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/templating/engine.h"
#include "sitelens/types/error.h"

namespace sitelens::templates {

// The recognized names, in the order they are tried and listed.
inline constexpr std::array<std::string_view, 5> TEMPLATE_NAMES = {
    "index_file.html", "page_file.html", "page.html", "sitemap_graph.html", "topic_cluster_graph.html"};

// Absent or blank (after trimming white space): clears the override. Otherwise the trimmed path
// must pass validate_dir and becomes the override.
Result<void> set_template_dir(const std::optional<std::string>& dir);

std::optional<std::filesystem::path> template_dir();

Result<void> validate_dir(const std::filesystem::path& path);

// The text of a recognized template: the override file when the directory holds one, else the
// built-in text.
Result<std::string> resolve_in(const std::optional<std::filesystem::path>& dir, std::string_view name);

// The built-in text of a recognized name (empty for others).
std::string_view built_in_template(std::string_view name);

// An engine holding the named templates, each resolved with resolve_in and parsed; a text the
// engine refuses gives "Could not parse HTML template <file or built-in name>: <engine error
// and its causes>".
Result<templating::Engine> engine_for_in(const std::optional<std::filesystem::path>& dir,
                                         const std::vector<std::string_view>& names);

}  // namespace sitelens::templates
