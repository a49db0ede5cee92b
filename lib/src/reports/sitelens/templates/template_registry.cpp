/*
 * Chooses the text of each HTML report template and loads the chosen texts into a templating
 * engine. One process-wide slot, guarded by a reader-writer lock, holds the optional override
 * directory; set_template_dir writes it only after validate_dir has accepted the path, and
 * template_dir hands out a copy. resolve_in and engine_for_in take the directory as an argument
 * instead of reading the slot, so a caller that fetches it once gets the same directory for a
 * whole set of names. Nothing read from disk is cached here, so edits to an override file show up
 * at the next call.
 */
#include "sitelens/templates/template_registry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "sitelens/templates/graph_templates.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

// The texts are raw character arrays with their lengths in separate symbols, so no terminating
// zero is relied on. They are declared outside the namespace, and each definition must match in
// name and type or linking fails.
extern const char qm_template_index_file[];
extern const std::size_t qm_template_index_file_size;
extern const char qm_template_page_file[];
extern const std::size_t qm_template_page_file_size;
extern const char qm_template_page[];
extern const std::size_t qm_template_page_size;

namespace sitelens::templates {
namespace fs = std::filesystem;
namespace {

// The mutex guards dir. An empty dir means that no override is set and the built-in texts apply.
struct TemplateDirSlot {
    std::shared_mutex mutex;
    std::optional<fs::path> dir;
};
// The slot is allocated once, on first use, and is deliberately never deleted, so code that runs
// during static destruction can still lock it. The language makes this first initialization
// thread-safe.
TemplateDirSlot& slot() {
    static TemplateDirSlot* s = new TemplateDirSlot;
    return *s;
}

// For messages only: the conversion may lose bytes, so file access must keep using the original
// path.
std::string display(const fs::path& p) { return utf8::decode_lossy(p.native()); }

bool is_recognized(std::string_view name) {
    return std::find(TEMPLATE_NAMES.begin(), TEMPLATE_NAMES.end(), name) != TEMPLATE_NAMES.end();
}

// Uses the overload that doesn't throw: a missing entry or a failed lookup simply counts as no
// file. Symbolic links are followed, so a link to a regular file is accepted.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

}  // namespace

// The names here must stay in step with TEMPLATE_NAMES. A name added there without a branch here
// would pass the check in resolve_in and yield an empty template instead of an error.
std::string_view built_in_template(std::string_view name) {
    if (name == "index_file.html") return {qm_template_index_file, qm_template_index_file_size};
    if (name == "page_file.html") return {qm_template_page_file, qm_template_page_file_size};
    if (name == "page.html") return {qm_template_page, qm_template_page_size};
    if (name == "sitemap_graph.html") return sitemap_graph_template();
    if (name == "topic_cluster_graph.html") return topic_cluster_graph_template();
    return {};
}

Result<void> validate_dir(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A status that can't be read, for instance for lack of permission on a parent directory, is
    // reported the same way as a missing directory.
    if (ec || !fs::exists(status)) return fail(fmt::format("HTML template directory {} does not exist", display(path)));
    if (!fs::is_directory(status)) return fail(fmt::format("HTML template path {} is not a directory", display(path)));
    // One recognized regular file is enough, since names without an override fall back to the
    // built-in text. The file's content isn't looked at here; encoding and syntax problems surface
    // later, in resolve_in and engine_for_in.
    for (const auto name : TEMPLATE_NAMES)
        if (is_file(path / name)) return {};

    // Reached only when no recognized file was found; the listing serves the error message, so
    // that a misspelled file name is easy to spot.
    fs::directory_iterator it(path, ec);
    if (ec) return fail(fmt::format("Could not read HTML template directory {}: {}", display(path), ec.message()));
    std::vector<std::string> entries;
    // A failure partway through ends the loop and keeps the names gathered so far, so the message
    // may list only part of the directory.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(utf8::decode_lossy(it->path().filename().native()));
    }
    // Directory iteration has no specified order; sorting makes the message repeatable.
    std::sort(entries.begin(), entries.end());
    const std::string contents = entries.empty() ? "it is empty" : "it contains: " + join(entries);
    std::vector<std::string> names(TEMPLATE_NAMES.begin(), TEMPLATE_NAMES.end());
    return fail(fmt::format("HTML template directory {} holds none of the recognized templates ({}); {}",
                            display(path), join(names), contents));
}

Result<void> set_template_dir(const std::optional<std::string>& dir) {
    std::optional<fs::path> chosen;
    if (dir) {
        const std::string_view trimmed = unicode::trim_white_space(*dir);
        if (!trimmed.empty()) {
            chosen = fs::path(std::string(trimmed));
            // A rejected path returns before the slot is touched, so the previous override stays
            // in force.
            if (auto valid = validate_dir(*chosen); !valid) return valid;
        }
    }
    auto& s = slot();
    // The lock is taken only after validation, so slow file system access doesn't hold up readers.
    std::unique_lock lock(s.mutex);
    s.dir = std::move(chosen);
    return {};
}

std::optional<fs::path> template_dir() {
    auto& s = slot();
    std::shared_lock lock(s.mutex);
    // The returned copy is made while the shared lock is still held, so the caller never sees a
    // half-written path.
    return s.dir;
}

Result<std::string> resolve_in(const std::optional<fs::path>& dir, std::string_view name) {
    // The name must match a listed one exactly before it is joined to the directory, so a name
    // such as "../page.html" never reaches the file system.
    if (!is_recognized(name)) return fail(fmt::format("{} is not a recognized HTML template", name));
    if (dir) {
        const fs::path file = *dir / name;
        if (is_file(file)) {
            // Binary mode keeps the bytes as they are on disk, without line-ending translation.
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that exists but can't be opened leaves the stream failed without end-of-file,
            // so it is reported here instead of passing as an empty template.
            if (!in.good() && !in.eof())
                return fail(fmt::format("Could not read HTML template {}: {}", display(file), "read error"));
            // An override that is present but unusable is an error; it doesn't silently fall back
            // to the built-in text.
            if (!utf8::is_valid(text))
                return fail(fmt::format("Could not read HTML template {}: {}", display(file),
                                        "stream did not contain valid UTF-8"));
            return text;
        }
    }
    return std::string(built_in_template(name));
}

}  // namespace sitelens::templates

namespace sitelens::templates {

// All or nothing: the first name that can't be resolved or parsed ends the loop, and the partly
// filled engine is discarded.
Result<templating::Engine> engine_for_in(const std::optional<fs::path>& dir, const std::vector<std::string_view>& names) {
    templating::Engine engine;
    for (const auto name : names) {
        auto text = resolve_in(dir, name);
        if (!text) return tl::unexpected(text.error());
        auto added = engine.add_template(std::string(name), *text);
        if (added) continue;
        // Repeats the test resolve_in uses to choose its source, so the message gives the file's
        // path for an override and, say, "built-in page.html" otherwise.
        const std::string source = dir && is_file(*dir / name) ? display(*dir / name) : fmt::format("built-in {}", name);
        return tl::unexpected(added.error().wrap(fmt::format("Could not parse HTML template {}", source)));
    }
    return engine;
}

}  // namespace sitelens::templates
