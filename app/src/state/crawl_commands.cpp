// The commands that reach the crawl database: `crawl`, `list crawls` and `export`. They check
// their inputs here, explain every refusal, and leave the work to the crawl run and the bridge.
#include <nlohmann/json.hpp>

#include "services/crawler_executor.h"
#include "state/command_handler.h"
#include "utilities/command_parser.h"
#include "utilities/file_system.h"
#include "utilities/text.h"

namespace quillmark::app {
namespace {

using nlohmann::json;

// The library's session list as an array of objects, or nothing when it is not one.
std::optional<json> parseCrawlList(const std::optional<std::string>& text) {
    // No text means the query itself failed; the callers treat that like an unreadable list.
    if (!text) return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value, which is not an array
    // and so fails the next check.
    json list = json::parse(*text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    // One entry that is not an object rejects the whole list, so callers can look up members
    // without checking each entry. An empty array passes and stays distinct from the failure
    // result.
    for (const json& entry : list)
        if (!entry.is_object()) return std::nullopt;
    return list;
}

// Yields a value only for a JSON integer that fits int64_t; a missing member, a null, a string
// such as "12" or a fraction such as 12.0 gives nothing.
std::optional<int64_t> integerMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The JSON library counts unsigned numbers as integers too and parses non-negative ones as
    // unsigned. So -3 leaves here, while 42 goes on to the range check below.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    // A value such as 9223372036854775808, one above INT64_MAX, would turn negative in the cast,
    // so it falls through to the empty result.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(it->get<uint64_t>());
    return std::nullopt;
}

// A null, as an unfinished value might be stored, counts as missing just like an absent name.
std::optional<std::string> textMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Runs the checks in order and stops at the first refusal. Until the last one has passed, the
// settings, the running flag and the disk are left alone, so a refused command can simply be typed
// again.
void CommandHandler::handleCrawl(const std::string& command) {
    const auto pieces = text::splitBlanks(command);
    const Configuration& config = configManager_->config();
    // This has to be a copy, since the settings record is replaced further down. `crawl` alone
    // takes the configured URL, and words after the first argument are ignored.
    const std::string url = pieces.size() > 1 ? pieces[1] : config.url;

    if (url.empty()) {
        pushOutput("Error: No URL provided. Use ", colors::red);
        pushOutput("crawl <url>", colors::yellow);
        pushOutput(" or set URL with ", colors::red);
        pushOutput("set url <url>\n", colors::yellow);
        return;
    }
    if (config.outputDir.empty()) {
        pushOutput("Error: Output directory not set. Use ", colors::red);
        pushOutput("set output-dir\n", colors::yellow);
        return;
    }
    // A folder that does not exist yet passes here, because it is created further down; the write
    // check applies to existing ones.
    if (fs::exists(config.outputDir) && !isWritable_(config.outputDir)) {
        pushOutput("Error: The app does not have permission to write to the output directory. Use ", colors::red);
        pushOutput("set output-dir", colors::yellow);
        pushOutput(" to choose it again in the folder browser.\n", colors::red);
        return;
    }
    const auto check = CommandParser::validateUrl(url);
    const std::string warning = check.warning.value_or("");
    // An invalid URL whose warning contains the word "questionable" is let through with a warning
    // instead of being refused. This depends on the wording of validateUrl, so changing that text
    // there changes which URLs can be crawled.
    const bool questionable = !check.isValid && text::contains(warning, "questionable");
    if (!check.isValid && !questionable) {
        pushOutput("Error: ", colors::red);
        pushOutput(warning + "\n", colors::red);
        return;
    }
    // The library reads the URL its own way; a crawl from one it refuses would fail only after a
    // folder, a database and an empty session were made for it.
    if (!engineBridge_->acceptsStartUrl(url, config.isSitemap)) {
        pushOutput("Error: Invalid URL: the Engine library cannot crawl from " + url + ". No crawl was started.\n",
                   colors::red);
        return;
    }
    if (questionable) {
        pushOutput("Warning: ", colors::yellow);
        pushOutput(warning + "\n", colors::yellow);
    }
    // One capture of standard output and error serves one crawl at a time.
    if (crawlRunning_) {
        pushOutput("Error: A crawl is already running. Wait for it to finish before starting another.\n",
                   colors::red);
        return;
    }
    // The settings passed here still hold the previous URL; the typed one is stored after the
    // folder step.
    if (const auto refusal = engineBridge_->crawlRefusal(config)) {
        pushOutput(*refusal, colors::red);
        return;
    }

    // The library does not create folders: a crawl into a missing one would store nothing. Made
    // after every check, so that a refused crawl leaves nothing on disk; a simulated one needs none.
    const bool simulated = !engineBridge_->isLibraryLoaded();
    if (!simulated) {
        if (const auto created = fs::createDirectories(config.outputDir); !created.ok) {
            pushOutput("Error: Could not create the output directory " + config.outputDir + ": " + created.error +
                           ". No crawl was started.\n",
                       colors::red);
            return;
        }
    }

    // The crawl takes its URL from the settings and not from this command, so the URL must be
    // stored before the task below runs. It also becomes the default for a later `crawl` without
    // an argument.
    updateConfig([&](Configuration& changed) { changed.url = url; });
    pushOutput("Starting crawl for: ", colors::white);
    pushOutput(url + "\n", colors::headingTeal, true);
    // The result is ignored on purpose: a simulated crawl goes on, whereas `list crawls` and
    // `export` stop when the library is missing.
    if (simulated) reportMissingLibrary("this crawl is only simulated and stores nothing.");

    // Set before the task is posted, so that a second `crawl` typed while the task is still queued
    // is refused.
    crawlRunning_ = true;
    const auto executor = std::make_shared<CrawlerExecutor>(engineBridge_);
    // The queued task holds the handler weakly, so it does not prolong the handler's life; if the
    // handler is gone by then, no crawl starts.
    engineBridge_->mainQueue()->post([weak = weak_from_this(), executor] {
        const auto self = weak.lock();
        if (!self) return;
        // The completion holds the executor until the crawl has ended.
        executor->executeCrawl(self->configManager_->config(), [weak, executor] {
            // This is where the running flag is cleared. If the completion were not called, every
            // later `crawl` would be refused.
            if (const auto handler = weak.lock()) handler->crawlRunning_ = false;
        });
    });
}

// Tells three outcomes apart after the query: no answer from the library, an answer that is not a
// list of objects, and an empty list, which is reported as information and not as an error.
void CommandHandler::handleListCrawls() {
    const Configuration& config = configManager_->config();
    if (config.outputDir.empty()) {
        pushOutput("Error: ", colors::red);
        pushOutput("Output directory is not configured. Use 'set output-dir' command first.\n\n", colors::white);
        return;
    }
    // Comes after the folder check, so an unset output directory is reported even when the library
    // is missing.
    if (reportMissingLibrary("stored crawls cannot be listed.")) return;
    const std::string dbPath = databasePath(config.outputDir);
    pushOutput("Querying database: ", colors::white);
    pushOutput(dbPath + "\n\n", colors::white);

    const auto text = engineBridge_->listAllCrawls(dbPath);
    if (!text) {
        pushOutput("Error: ", colors::red);
        pushOutput("Failed to list crawls from database\n", colors::white);
        pushOutput("The database may not exist or may be inaccessible\n\n", colors::white);
        return;
    }
    const auto list = parseCrawlList(text);
    if (!list) {
        pushOutput("Error: ", colors::red);
        pushOutput("Failed to parse crawl list JSON\n\n", colors::white);
        return;
    }
    if (list->empty()) {
        pushOutput("Info: ", colors::headingTeal);
        pushOutput("No crawls found in database\n\n", colors::white);
        return;
    }

    pushOutput("Available Crawls:\n", colors::headingTeal);
    pushOutput("\n", colors::white);
    // A missing or unusable member does not drop the session: numbers fall back to 0 and texts to
    // an empty string. An entry with id 3 and a null end_time prints "Crawl #3" and a blank end
    // time.
    for (const json& session : *list) {
        pushOutput("Crawl #", colors::white);
        pushOutput(std::to_string(integerMember(session, "id").value_or(0)) + "\n", colors::white);
        pushOutput("  Session ID:    ", colors::white);
        pushOutput(textMember(session, "crawl_session_id").value_or("") + "\n", colors::yellow);
        pushOutput("  Start URL:     ", colors::white);
        pushOutput(textMember(session, "start_url").value_or("") + "\n", colors::white);
        pushOutput("  Start Time:    ", colors::white);
        pushOutput(textMember(session, "start_time").value_or("") + "\n", colors::white);
        pushOutput("  End Time:      ", colors::white);
        pushOutput(textMember(session, "end_time").value_or("") + "\n", colors::white);
        pushOutput("  Total Pages:   ", colors::white);
        pushOutput(std::to_string(integerMember(session, "total_pages").value_or(0)) + "\n", colors::green);
        pushOutput("  App Version:   ", colors::white);
        pushOutput(textMember(session, "app_version").value_or("") + "\n\n", colors::white);
    }
    pushOutput("Total: ", colors::headingTeal);
    pushOutput(std::to_string(list->size()) + " crawl(s) found\n\n", colors::white);
    pushOutput("Tip: ", colors::headingTeal);
    pushOutput("Use ", colors::white);
    pushOutput("export <session_id> [output_type]", colors::green);
    pushOutput(" to export a specific crawl\n", colors::white);
    pushOutput("Example: export 690b9b80-4d98cf html-folder\n\n", colors::white);
}

// Checks the arguments, the settings, the library, the database file, the folder and the session
// in that order, printing each finding, and only then exports. The order matters to the user: a
// mistyped command is explained before anything about the environment is.
void CommandHandler::handleExport(const std::string& command) {
    const auto pieces = text::splitBlanks(command);
    if (pieces.size() < 2) {
        pushOutput("Error: ", colors::red);
        pushOutput("Invalid export command format\n", colors::white);
        pushOutput("Usage: ", colors::white);
        pushOutput("export <session_id> [output_type]\n", colors::green);
        pushOutput("Example: export 690b9b80-4d98cf html-folder\n\n", colors::white);
        return;
    }
    // Copied, unlike in the other two commands, so the folder that is checked, written to and
    // reported stays the same throughout.
    const Configuration config = configManager_->config();
    const std::string sessionId = pieces[1];
    // The configured type is turned into its command word so that typed and configured types pass
    // the same lookup. `export <id>` uses the setting, `export <id> html-folder` overrides it for
    // this one export, and the setting itself is not changed.
    const std::string typeWord =
        pieces.size() > 2 ? pieces[2] : std::string(output_type::commandValue(config.outputType));
    const auto outputType = output_type::fromCommandWord(typeWord);
    if (!outputType) {
        pushOutput("Error: ", colors::red);
        pushOutput("Invalid output type '" + typeWord + "'\n", colors::white);
        pushOutput("Valid values are: " + output_type::commandValueList() + "\n\n", colors::white);
        return;
    }
    if (config.outputDir.empty()) {
        pushOutput("Error: ", colors::red);
        pushOutput("Output directory is not configured. Use 'set output-dir' command first.\n\n", colors::white);
        return;
    }
    if (reportMissingLibrary("no crawl can be exported.")) return;

    const std::string dbPath = databasePath(config.outputDir);
    pushOutput("Diagnostic: ", colors::headingTeal);
    pushOutput("Checking database file...\n", colors::white);
    pushOutput("Database path: ", colors::white);
    pushOutput(dbPath + "\n", colors::white);
    // Checked before the session query, so that a missing file gets its own explanation instead of
    // the general warning about a failed query.
    if (!fs::exists(dbPath)) {
        pushOutput("Error: ", colors::red);
        pushOutput("Database file does not exist or is not accessible\n", colors::white);
        pushOutput("Expected location: ", colors::white);
        pushOutput(dbPath + "\n", colors::white);
        pushOutput("Make sure you have run a crawl first to create the database.\n\n", colors::white);
        return;
    }
    pushOutput("  \u2713 ", colors::green);
    pushOutput("Database file exists\n\n", colors::white);

    pushOutput("Diagnostic: ", colors::headingTeal);
    pushOutput("Checking output directory...\n", colors::white);
    pushOutput("Output path: ", colors::white);
    pushOutput(config.outputDir + "\n", colors::white);
    // A missing path and a path that is a plain file both stop the export, but with different
    // messages. The folder is not created here, unlike in handleCrawl.
    if (!fs::exists(config.outputDir) || !fs::isDirectory(config.outputDir)) {
        pushOutput("Error: ", colors::red);
        pushOutput(fs::exists(config.outputDir) ? "Output path exists but is not a directory\n"
                                                : "Output directory does not exist\n",
                   colors::white);
        pushOutput("Path: ", colors::white);
        pushOutput(config.outputDir + "\n\n", colors::white);
        return;
    }
    pushOutput("  \u2713 ", colors::green);
    pushOutput("Output directory exists\n\n", colors::white);

    pushOutput("Diagnostic: ", colors::headingTeal);
    pushOutput("Verifying session ID exists in database...\n", colors::white);
    // A readable list without the session stops the export, while a failed query or unreadable
    // list only warns and lets the export decide. An empty list counts as readable, so it ends in
    // "not found".
    if (const auto list = parseCrawlList(engineBridge_->listAllCrawls(dbPath))) {
        // Points into the list, which lives until the end of this if statement; the pointer must
        // not be used after it.
        const json* found = nullptr;
        for (const json& session : *list) {
            // The match is exact, and an entry without a session id compares unequal to any typed
            // text.
            if (textMember(session, "crawl_session_id") == sessionId) {
                found = &session;
                break;
            }
        }
        if (found == nullptr) {
            pushOutput("Error: ", colors::red);
            pushOutput("Session ID '" + sessionId + "' not found in database\n", colors::white);
            pushOutput("Use ", colors::white);
            pushOutput("list crawls", colors::green);
            pushOutput(" to see available session IDs\n\n", colors::white);
            return;
        }
        pushOutput("  \u2713 ", colors::green);
        pushOutput("Session ID found in database\n", colors::white);
        // Details the entry lacks are left out here, where the session listing would print 0 or a
        // blank.
        if (const auto pages = integerMember(*found, "total_pages")) {
            pushOutput("  Total Pages: ", colors::white);
            pushOutput(std::to_string(*pages) + "\n", colors::white);
        }
        if (const auto startUrl = textMember(*found, "start_url")) {
            pushOutput("  Start URL: ", colors::white);
            pushOutput(*startUrl + "\n", colors::white);
        }
        pushOutput("\n", colors::white);
    } else {
        pushOutput("Warning: ", colors::yellow);
        pushOutput("Could not verify session ID (database query failed)\n", colors::white);
        pushOutput("Continuing with export attempt...\n\n", colors::white);
    }

    pushOutput("Export: ", colors::headingTeal);
    pushOutput("Starting export operation...\n", colors::white);
    pushOutput("Session ID: ", colors::white);
    pushOutput(sessionId + "\n", colors::yellow);
    pushOutput("Output type: ", colors::white);
    pushOutput(std::string(output_type::description(*outputType)) + "\n", colors::yellow);
    pushOutput("Destination: ", colors::white);
    pushOutput(config.outputDir + "\n\n", colors::white);

    // The library takes the type as a number; the command word and the description above serve the
    // user.
    const int32_t code = output_type::rawValue(*outputType);
    // Asked again after the export, the library would give a taken HTML folder a new timestamped
    // name: resolve once and write exactly there. A folder that exists already (JSON files again)
    // is left to the library, which resolves it to the same name instead of writing inside it.
    const auto resolved = engineBridge_->resolveExportPath(dbPath, sessionId, code, config.outputDir);
    // If the path resolves to a new file /out/a.csv, that exact path is the target. If it resolves
    // to an existing folder /out/a, or does not resolve at all, the target is /out.
    const std::string target = resolved && !fs::isDirectory(*resolved) ? *resolved : config.outputDir;
    if (!engineBridge_->exportCrawlById(dbPath, sessionId, code, target)) {
        pushOutput("Error: ", colors::red);
        pushOutput("Export operation failed\n", colors::white);
        pushOutput("The Engine library returned a failure code, but all pre-checks passed.\n", colors::white);
        pushOutput("This could indicate:\n", colors::white);
        pushOutput("  - An internal database error\n", colors::white);
        pushOutput("  - Corrupted crawl data\n", colors::white);
        pushOutput("  - File system write permission issues\n", colors::white);
        pushOutput("  - Insufficient disk space\n\n", colors::white);
        pushOutput("Try checking the log file (if configured) for more details.\n\n", colors::white);
        return;
    }
    // The message names the path resolved before the export, because asking again now could give a
    // different name. Without one the export has still succeeded, so the text below is a warning
    // that points to the folder.
    if (resolved) {
        pushOutput("Success: ", colors::green);
        pushOutput("Crawl exported successfully to ", colors::white);
        pushOutput(*resolved + "\n\n", colors::white);
        return;
    }
    pushOutput("Warning: ", colors::warningAmber);
    pushOutput("Export completed, but the output path could not be resolved.\n", colors::white);
    pushOutput("Check the destination folder: ", colors::white);
    pushOutput(config.outputDir + "\n\n", colors::white);
}

}  // namespace quillmark::app
