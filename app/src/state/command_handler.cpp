// The dispatcher, the console writer, and the commands help, version, show config, clear,
// exit/quit and the reply to an unknown command.
#include "state/command_handler.h"

#include "utilities/ansi_parser.h"
#include "utilities/file_system.h"
#include "utilities/text.h"

namespace quillmark::app {
namespace {

// Turns one typed command into coloured console segments. A command is trimmed, recorded and
// echoed with API keys masked, then matched in lower case and passed to its handler in its
// original spelling. Handlers write through pushOutput, which appends to the segment list and
// notifies the observers; text from the engine bridge takes the same path. The help text is a
// fixed table of coloured pieces that is printed line by line. Objects come from create, which
// also connects the callbacks of the bridge and the configuration manager.
struct Piece {
    ConsoleColor color;
    std::string text;
};
using Line = std::vector<Piece>;

std::string blanks(size_t count) { return std::string(count, ' '); }

// `gap` is the number of blanks between name and description, chosen by hand so that the
// descriptions line up: "help" with 20 and "version" with 17 both put the dash after 26 characters
// (2 + 4 + 20 and 2 + 7 + 17). Commands with arguments pass 0 and carry the blanks in the
// description.
Line command(const std::string& name, size_t gap, const std::string& description) {
    return {{colors::green, "  " + name}, {colors::white, blanks(gap) + description}};
}
// Indented by four instead of two, so "url" with a gap of 24 starts its description after 31
// characters.
Line key(const std::string& name, size_t gap, const std::string& description) {
    return {{colors::green, "    " + name}, {colors::white, blanks(gap) + description}};
}
// The indent is a piece of its own here, which makes three pieces per line.
Line choice(const std::string& name, size_t gap, const std::string& description) {
    return {{colors::white, "  "}, {colors::green, name}, {colors::white, blanks(gap) + description}};
}
Line heading(const std::string& text) { return {{colors::headingTeal, text}}; }
Line plain(const std::string& text) { return {{colors::white, text}}; }

// Built on the first call and kept for the life of the program. An empty entry stands for a blank
// line. When a command, setting or default changes elsewhere, its text here has to be changed by
// hand.
const std::vector<Line>& helpLines() {
    static const std::vector<Line> lines = {
        heading("Available Commands:"),
        {},
        command("help", 20, "- Display this help message"),
        command("version", 17, "- Show the application version"),
        command("clear", 19, "- Clear the output display"),
        {{colors::green, "  exit"}, {colors::white, " / "}, {colors::green, "quit"},
         {colors::white, blanks(13) + "- Exit the application"}},
        {},
        command("crawl", 0, " [url]" + blanks(13) + "- Start crawling a website"),
        command("show config", 13, "- Display current configuration"),
        command("set", 0, " <key> <value>" + blanks(7) + "- Set a configuration value"),
        command("load", 0, " [filename]" + blanks(9) + "- Load configuration from file"),
        command("save", 0, " [filename]" + blanks(9) + "- Save configuration to file"),
        command("list crawls", 13, "- List all crawls stored in the database"),
        command("export", 0, " <session> [type] - Export a crawl from the database"),
        {},
        heading("Configuration Keys:"),
        {},
        plain("  Basic Settings:"),
        key("url", 24, "- Target website URL to crawl"),
        key("output-dir", 17, "- Directory to save crawl results (omit path to browse)"),
        key("log-file", 19, "- Path to log file for debugging (omit path to browse)"),
        key("output-type", 16, "- Report format (see Output Types below)"),
        key("concurrent-requests", 6, "- Number of simultaneous requests (default: 10)"),
        // The library reads this setting as a delay between two requests, not a rate.
        key("rate-limit", 17, "- Delay between requests in milliseconds (0 = none)"),
        key("spa", 24, "- Enable Single Page Application mode"),
        key("is-sitemap", 17, "- Treat URL as sitemap.xml file"),
        key("disable-external-links", 3, "- Ignore links to external domains"),
        key("locale", 21, "- Language/locale setting (default: en-US)"),
        {},
        plain("  Anthropic AI Settings:"),
        key("use-anthropic", 12, "- Enable Claude AI analysis"),
        key("anthropic-key", 12, "- Anthropic API key"),
        key("anthropic-model", 10, "- Claude model to use (default: claude-3-5-sonnet-20241022)"),
        {},
        plain("  OpenAI Settings:"),
        key("use-openai", 16, "- Enable OpenAI GPT analysis"),
        key("openai-key", 16, "- OpenAI API key"),
        key("openai-model", 14, "- GPT model to use (default: gpt-4o)"),
        {},
        plain("  DeepSeek Settings:"),
        key("use-deepseek", 14, "- Enable DeepSeek AI analysis"),
        key("deepseek-key", 14, "- DeepSeek API key"),
        key("deepseek-model", 12, "- DeepSeek model to use (default: deepseek-chat)"),
        {},
        plain("  Gemini Settings:"),
        key("use-gemini", 16, "- Enable Google Gemini analysis"),
        key("gemini-key", 16, "- Gemini API key"),
        key("gemini-model", 14, "- Gemini model to use (default: gemini-2.0-flash-exp)"),
        {},
        plain("  Analysis Options:"),
        key("audit-profile", 14, "- Which checks run (see Audit Profiles below)"),
        {},
        heading("Audit Profiles:"),
        choice("full", 8, "- All checks enabled (default, most comprehensive)"),
        choice("critical", 4, "- Tier 1 only (broken links, indexability, redirects)"),
        choice("core", 8, "- Tiers 1-2 (critical + titles, meta, headings)"),
        choice("standard", 4, "- Tiers 1-3 (core + content, images, alt text)"),
        choice("quick", 7, "- Common issues only (fast scan)"),
        choice("custom", 6, "- User-defined categories"),
        {},
        heading("Output Types:"),
        choice("json", 8, "- Single JSON file"),
        choice("jsonl", 7, "- JSON Lines format"),
        choice("xml", 9, "- XML format"),
        choice("csv", 9, "- CSV format"),
        choice("csv-flat", 4, "- Flattened CSV format"),
        choice("html-folder", 8, "- HTML report folder (recommended)"),
        choice("json-files", 2, "- Separate JSON files per page"),
        {},
        heading("To get started:"),
        {{colors::white, "  1. Set the output directory using "}, {colors::green, "set output-dir"}},
        {{colors::white, "  2. Start the crawl with "}, {colors::green, "crawl <your_website_url>"}},
        {},
        heading("After the crawl completes:"),
        {{colors::white, "  3. View your crawls with "}, {colors::green, "list crawls"}},
        {{colors::white, "  4. Export a crawl using "}, {colors::green, "export <session_id> <type>"}},
        {{colors::white, blanks(5) + "(e.g., "}, {colors::yellow, "export 499602d2-abc123 html-folder"},
         {colors::white, ")"}},
        {},
    };
    return lines;
}

// Compares exactly, so the caller must pass the name in lower case. A new setting that holds a key
// has to be added here, or its value will appear in the echo and the history.
bool isApiKeySetting(const std::string& lowerKey) {
    return lowerKey == "anthropic-key" || lowerKey == "openai-key" || lowerKey == "deepseek-key" ||
           lowerKey == "gemini-key";
}

}  // namespace

// Expects trimmed input, since a leading blank would defeat the prefix test. "SET OpenAI-Key abc"
// becomes "SET OpenAI-Key " plus the mask: matching ignores case, but the first two words keep
// their spelling. Whatever follows the setting's name is replaced as a whole, so a value with
// blanks in it leaves no remainder. With fewer than three words there is no value to hide and the
// command comes back unchanged.
std::string maskedCommand(const std::string& trimmedCommand) {
    if (!text::startsWith(text::lowercased(trimmedCommand), "set ")) return trimmedCommand;
    const auto pieces = text::splitBlanks(trimmedCommand);
    if (pieces.size() < 3 || !isApiKeySetting(text::lowercased(pieces[1]))) return trimmedCommand;
    return pieces[0] + " " + pieces[1] + " " + std::string(maskedKey);
}

// A null argument selects the shared instance. The callbacks are connected here and not in the
// constructor because they need a weak pointer, which exists only once a shared pointer owns the
// handler.
std::shared_ptr<CommandHandler> CommandHandler::create(std::shared_ptr<ConfigurationManager> configManager,
                                                       std::shared_ptr<EngineBridge> engineBridge) {
    if (!engineBridge) engineBridge = EngineBridge::shared();
    if (!configManager) configManager = ConfigurationManager::shared();
    std::shared_ptr<CommandHandler> handler(new CommandHandler(std::move(configManager), std::move(engineBridge)));
    // The handler owns the bridge and the bridge keeps this function, so a strong pointer here
    // would form a cycle and neither would be freed. Once the handler is gone, arriving text is
    // dropped.
    handler->engineBridge_->setOutputCallback(
        [weak = std::weak_ptr<CommandHandler>(handler)](const std::string& text, ConsoleColor color) {
            if (const auto self = weak.lock()) self->pushOutput(text, color, false);
        });
    // Weak for the same reason: the handler also holds the configuration manager.
    handler->configManager_->setLogFileRefusalReceiver(
        [weak = std::weak_ptr<CommandHandler>(handler)](const std::string& path) {
            if (const auto self = weak.lock()) self->refuseLogFile(path);
        });
    return handler;
}

CommandHandler::CommandHandler(std::shared_ptr<ConfigurationManager> configManager,
                               std::shared_ptr<EngineBridge> engineBridge)
    : engineBridge_(std::move(engineBridge)), configManager_(std::move(configManager)), isWritable_(fs::isWritable) {}

void CommandHandler::addChangeObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

// Runs the observers at once, on the calling thread, in the order they were added. An observer
// must not add another one from inside the call, because that could move the list being walked.
void CommandHandler::changed() {
    for (const auto& observer : observers_) observer();
}

// Blank input leaves no trace: no echo, no history entry and no notification.
void CommandHandler::handleCommand(const std::string& command) {
    const std::string trimmed = text::trimBlanks(command);
    if (trimmed.empty()) return;
    // History and echo get the masked copy, while the handlers below receive `trimmed`, which
    // still holds the real key.
    const std::string shown = maskedCommand(trimmed);
    commandHistory_.push_back(shown);
    changed();

    pushOutput("\n", colors::white);
    pushOutput("> ", colors::promptGray);
    pushOutput(shown, colors::echoYellow);
    pushOutput("\n", colors::white);

    // Used for matching alone; handlers need the original case because URLs, paths and keys depend
    // on it.
    const std::string lower = text::lowercased(trimmed);
    if (lower == "help") return handleHelp();
    if (lower == "version") return handleVersion();
    if (lower == "show config") return handleShowConfig();
    // The echo written above is wiped along with everything else, but the command stays in the
    // history.
    if (lower == "clear") return clearOutput();
    if (lower == "exit" || lower == "quit") {
        // Without a registered request, the command is just echoed.
        if (terminateRequest_) terminateRequest_();
        return;
    }
    // The prefix tests come after the exact matches. "crawl", "save", "load" and "export" are
    // tested without a trailing blank so that the bare word reaches its handler too. "set "
    // includes the blank, and since trimmed input cannot end in one, a lone "set" is answered as
    // an unknown command.
    if (text::startsWith(lower, "crawl")) return handleCrawl(trimmed);
    if (text::startsWith(lower, "set ")) return handleSet(trimmed);
    if (text::startsWith(lower, "save")) return handleSave(trimmed);
    if (text::startsWith(lower, "load")) return handleLoad(trimmed);
    if (lower == "list crawls" || lower == "list-crawls") return handleListCrawls();
    if (text::startsWith(lower, "export")) return handleExport(trimmed);
    handleUnknownCommand(trimmed);
}

// Text that contains colour codes gets its colours from the parser, and `color` and `isBold` are
// then ignored. Other text becomes a single segment. Observers are told once per call, however
// many segments were added.
void CommandHandler::pushOutput(const std::string& text, ConsoleColor color, bool isBold) {
    std::string converted = AnsiParser::withEscapeCharacters(text);
    if (text::contains(converted, "\x1b[")) {
        for (OutputSegment& segment : AnsiParser::parse(converted)) outputSegments_.push_back(std::move(segment));
    } else {
        outputSegments_.push_back(OutputSegment::make(std::move(converted), color, isBold));
    }
    changed();
}

void CommandHandler::clearOutput() {
    outputSegments_.clear();
    changed();
}

// Repeated calls do nothing, so the greeting and the library error appear once per handler.
void CommandHandler::showWelcome() {
    if (hasShownWelcome_) return;
    hasShownWelcome_ = true;
    pushOutput("Welcome! Enter a command below, type ", colors::white);
    pushOutput("help", colors::green);
    pushOutput(" for a list of commands\n\n", colors::white);
    if (!engineBridge_->isLibraryLoaded()) {
        pushOutput("Error: The Engine library could not be loaded: " + engineBridge_->libraryLoadError() +
                       "\nRunning in mock mode: a crawl is only simulated and stores nothing, and stored crawls "
                       "cannot be listed or exported.\n\n",
                   colors::red);
    }
    // A remembered log file refused at start, before there was a console to say so.
    for (const std::string& path : configManager_->takeUnreportedLogFileRefusals()) refuseLogFile(path);
}

// Returns true when it has printed the error, which tells the caller to stop. `consequence`
// finishes the sentence after "so" and needs no line break of its own.
bool CommandHandler::reportMissingLibrary(const std::string& consequence) {
    if (engineBridge_->isLibraryLoaded()) return false;
    pushOutput("Error: The Engine library is not loaded, so " + consequence + "\n", colors::red);
    return true;
}

// Each piece is pushed separately to keep its own colour, and the line break goes onto the last
// one: "exit / quit" has four pieces, and the fourth ends the line.
void CommandHandler::handleHelp() {
    for (const Line& line : helpLines()) {
        if (line.empty()) {
            pushOutput("\n", colors::white);
            continue;
        }
        for (size_t i = 0; i < line.size(); ++i)
            pushOutput(i + 1 == line.size() ? line[i].text + "\n" : line[i].text, line[i].color);
    }
}

void CommandHandler::handleVersion() {
    const auto version = engineBridge_->getVersion();
    if (!version) {
        pushOutput("Unable to retrieve version\n", colors::red);
        return;
    }
    pushOutput("Quillmark Version: ", colors::white);
    pushOutput(*version + "\n", colors::headingTeal, true);
}

// Works on one copy of the configuration, so the rows all describe the same state. API keys are
// left out of the listing; for each provider it shows whether it is enabled and, if so, the model.
void CommandHandler::handleShowConfig() {
    const Configuration config = configManager_->config();
    const auto orNotSet = [](const std::string& value) { return value.empty() ? std::string("(not set)") : value; };
    const auto yesNo = [](bool value) { return std::string(value ? "Yes" : "No"); };
    const auto row = [&](const std::string& label, const std::string& value) {
        pushOutput(label, colors::white);
        pushOutput(value + "\n", colors::yellow);
    };

    pushOutput("Current Configuration:\n", colors::headingTeal);
    pushOutput("\n", colors::white);
    row("  URL: ", orNotSet(config.url));
    row("  Output Directory: ", orNotSet(config.outputDir));
    row("  Log File: ", orNotSet(config.logFile));
    row("  Output Type: ", std::string(output_type::description(config.outputType)));
    row("  Concurrent Requests: ", std::to_string(config.concurrentRequests));
    row("  Rate Limit: ", std::to_string(config.rateLimit));
    row("  SPA Mode: ", yesNo(config.spa));
    row("  Is Sitemap: ", yesNo(config.isSitemap));
    row("  Disable External Links: ", yesNo(config.disableExternalLinks));
    pushOutput("\n", colors::white);

    pushOutput("AI Analyzers:\n", colors::headingTeal);
    const struct {
        const char* label;
        bool enabled;
        // A reference into the local `config`, which outlives this array.
        const std::string& model;
    } providers[] = {
        {"  Anthropic: ", config.useAnthropicAnalyzer, config.anthropicModel},
        {"  OpenAI: ", config.useOpenaiAnalyzer, config.openaiModel},
        {"  DeepSeek: ", config.useDeepseekAnalyzer, config.deepseekModel},
        {"  Gemini: ", config.useGeminiAnalyzer, config.geminiModel},
    };
    for (size_t i = 0; i < std::size(providers); ++i) {
        pushOutput(providers[i].label, colors::white);
        if (providers[i].enabled) {
            pushOutput("Enabled", colors::green);
            pushOutput(" (" + providers[i].model + ")", colors::gray);
        } else {
            pushOutput("Disabled", colors::red);
        }
        // The last provider also gets the blank line that separates this section from the next.
        pushOutput(i + 1 == std::size(providers) ? "\n\n" : "\n", colors::white);
    }

    pushOutput("Analysis Options:\n", colors::headingTeal);
    row("  Audit Profile: ", config.auditProfile);
    pushOutput("\n", colors::white);
}

// Reached when no test in handleCommand matched; the command is repeated in the user's own
// spelling.
void CommandHandler::handleUnknownCommand(const std::string& command) {
    pushOutput("Unknown command: ", colors::red);
    pushOutput(command + "\n", colors::yellow);
    pushOutput("Type ", colors::white);
    pushOutput("help", colors::green);
    pushOutput(" for a list of available commands\n", colors::white);
}

}  // namespace quillmark::app
