// Tests of the command dispatcher and the console commands help, version, show config, clear,
// exit and the unknown-command reply, read line by line from the console.
#include "state/command_handler.h"

#include <gtest/gtest.h>

#include "support/console_fixture.h"

namespace quillmark::app {
namespace {

using testing::ConsoleFixture;
using testing::consoleLines;
using testing::consoleText;

// Splits text at newlines. getline drops the newline and adds no entry for the nothing after a
// final one, so "a\n" gives {"a"} while "a\n\n" gives {"a", ""}. An expected list that ends in ""
// therefore demands a blank line at the end of the text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

// A command of only spaces and tabs is trimmed to nothing, and then neither an echo nor a history
// entry may appear.
TEST(CommandHandler, BlankCommandsDoNothing) {
    ConsoleFixture console;
    console.handler->handleCommand(" \t ");
    EXPECT_TRUE(console.handler->outputSegments().empty());
    EXPECT_TRUE(console.handler->commandHistory().empty());
}

// The echo is built from four segments: a newline, the gray prompt, the trimmed command in yellow
// and a closing newline. Matching ignores case, so HELP still brings up the help text, but the
// echo and the history keep the typed capitals.
TEST(CommandHandler, EchoesTheTrimmedCommandAndKeepsItsCase) {
    ConsoleFixture console;
    console.handler->handleCommand("  HELP \t");
    const auto& segments = console.handler->outputSegments();
    // Stops the test here if the echo is incomplete, because the lines below index the first four
    // segments directly.
    ASSERT_GE(segments.size(), 4U);
    EXPECT_EQ(segments[0].text, "\n");
    EXPECT_EQ(segments[1].text, "> ");
    EXPECT_TRUE(segments[1].color == colors::promptGray);
    EXPECT_EQ(segments[2].text, "HELP");
    EXPECT_TRUE(segments[2].color == colors::echoYellow);
    EXPECT_EQ(segments[3].text, "\n");
    EXPECT_EQ(console.handler->commandHistory(), std::vector<std::string>{"HELP"});
    EXPECT_EQ(consoleLines(*console.handler)[2], "Available Commands:");
}

// Compares the whole help text, so any change to its wording, spacing or order has to be made in
// this list as well.
TEST(CommandHandler, HelpTextLineByLine) {
    ConsoleFixture console;
    const std::vector<std::string> expected = {
        "Available Commands:",
        "",
        "  help                    - Display this help message",
        "  version                 - Show the application version",
        "  clear                   - Clear the output display",
        "  exit / quit             - Exit the application",
        "",
        "  crawl [url]             - Start crawling a website",
        "  show config             - Display current configuration",
        "  set <key> <value>       - Set a configuration value",
        "  load [filename]         - Load configuration from file",
        "  save [filename]         - Save configuration to file",
        "  list crawls             - List all crawls stored in the database",
        "  export <session> [type] - Export a crawl from the database",
        "",
        "Configuration Keys:",
        "",
        "  Basic Settings:",
        "    url                        - Target website URL to crawl",
        "    output-dir                 - Directory to save crawl results (omit path to browse)",
        "    log-file                   - Path to log file for debugging (omit path to browse)",
        "    output-type                - Report format (see Output Types below)",
        "    concurrent-requests      - Number of simultaneous requests (default: 10)",
        "    rate-limit                 - Delay between requests in milliseconds (0 = none)",
        "    spa                        - Enable Single Page Application mode",
        "    is-sitemap                 - Treat URL as sitemap.xml file",
        "    disable-external-links   - Ignore links to external domains",
        "    locale                     - Language/locale setting (default: en-US)",
        "",
        "  Anthropic AI Settings:",
        "    use-anthropic            - Enable Claude AI analysis",
        "    anthropic-key            - Anthropic API key",
        "    anthropic-model          - Claude model to use (default: claude-3-5-sonnet-20241022)",
        "",
        "  OpenAI Settings:",
        "    use-openai                - Enable OpenAI GPT analysis",
        "    openai-key                - OpenAI API key",
        "    openai-model              - GPT model to use (default: gpt-4o)",
        "",
        "  DeepSeek Settings:",
        "    use-deepseek              - Enable DeepSeek AI analysis",
        "    deepseek-key              - DeepSeek API key",
        "    deepseek-model            - DeepSeek model to use (default: deepseek-chat)",
        "",
        "  Gemini Settings:",
        "    use-gemini                - Enable Google Gemini analysis",
        "    gemini-key                - Gemini API key",
        "    gemini-model              - Gemini model to use (default: gemini-2.0-flash-exp)",
        "",
        "  Analysis Options:",
        "    audit-profile              - Which checks run (see Audit Profiles below)",
        "",
        "Audit Profiles:",
        "  full        - All checks enabled (default, most comprehensive)",
        "  critical    - Tier 1 only (broken links, indexability, redirects)",
        "  core        - Tiers 1-2 (critical + titles, meta, headings)",
        "  standard    - Tiers 1-3 (core + content, images, alt text)",
        "  quick       - Common issues only (fast scan)",
        "  custom      - User-defined categories",
        "",
        "Output Types:",
        "  json        - Single JSON file",
        "  jsonl       - JSON Lines format",
        "  xml         - XML format",
        "  csv         - CSV format",
        "  csv-flat    - Flattened CSV format",
        "  html-folder        - HTML report folder (recommended)",
        "  json-files  - Separate JSON files per page",
        "",
        "To get started:",
        "  1. Set the output directory using set output-dir",
        "  2. Start the crawl with crawl <your_website_url>",
        "",
        "After the crawl completes:",
        "  3. View your crawls with list crawls",
        "  4. Export a crawl using export <session_id> <type>",
        "     (e.g., export 499602d2-abc123 html-folder)",
        "",
    };
    // The first expected entry is the heading, so answer() must hand back the reply without the
    // echoed command before it.
    EXPECT_EQ(lines(console.answer("help")), expected);
    EXPECT_TRUE(console.answer("help").ends_with("\n\n"));

    // The comparison above sees plain text only, so the colours are sampled separately. One
    // visible line can be made of several segments: "  exit" is green, " / " is white and "quit"
    // is green again.
    EXPECT_TRUE(console.has("Available Commands:\n", colors::headingTeal));
    EXPECT_TRUE(console.has("  exit", colors::green));
    EXPECT_TRUE(console.has(" / ", colors::white));
    EXPECT_TRUE(console.has("quit", colors::green));
    EXPECT_TRUE(console.has("  ", colors::white)) << "leading blanks of the profile and type lines";
    EXPECT_TRUE(console.has("html-folder", colors::green));
    EXPECT_TRUE(console.has("export 499602d2-abc123 html-folder", colors::yellow));
    EXPECT_TRUE(console.has(")\n", colors::white));
    // Help relies on colour alone for emphasis, so no segment held by the console at this point
    // may be bold.
    for (const OutputSegment& segment : console.handler->outputSegments()) EXPECT_FALSE(segment.isBold);
}

// A fixture made without a library name runs in mock mode and reports a fixed version with a
// suffix. One made with a library name reports what that library returns, or an error in red when
// it returns no version.
TEST(CommandHandler, VersionFromTheLibraryOrMockMode) {
    ConsoleFixture mock;
    EXPECT_EQ(mock.answer("version"), "Quillmark Version: 0.1.0 (Mock Mode)\n");
    // The label and the number are separate segments. The number, its suffix and the newline form
    // one segment, so this text has to match to the last character.
    const auto version = testing::segmentWithText(*mock.handler, "0.1.0 (Mock Mode)\n");
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(version->color == colors::headingTeal);
    EXPECT_TRUE(version->isBold);

    ConsoleFixture real("fake_engine_full");
    EXPECT_EQ(real.answer("version"), "Quillmark Version: 26.11.9\n");
    // The same console has already answered with a version, so this also shows that the handler
    // asks the library again on each command instead of keeping the first reply.
    real.fake->set("version_null", "1");
    EXPECT_EQ(real.answer("version"), "Unable to retrieve version\n");
    EXPECT_TRUE(real.has("Unable to retrieve version\n", colors::red));
}

// Pins the defaults as the user sees them: unset paths are shown as "(not set)" instead of being
// left blank, and all four providers start out disabled. The closing "" stands for a blank line
// after the last setting.
TEST(CommandHandler, ShowConfigWithDefaults) {
    ConsoleFixture console;
    EXPECT_EQ(lines(console.answer("show config")), (std::vector<std::string>{
                                                        "Current Configuration:",
                                                        "",
                                                        "  URL: (not set)",
                                                        "  Output Directory: (not set)",
                                                        "  Log File: (not set)",
                                                        "  Output Type: JSON",
                                                        "  Concurrent Requests: 10",
                                                        "  Rate Limit: 0",
                                                        "  SPA Mode: No",
                                                        "  Is Sitemap: No",
                                                        "  Disable External Links: No",
                                                        "",
                                                        "AI Analyzers:",
                                                        "  Anthropic: Disabled",
                                                        "  OpenAI: Disabled",
                                                        "  DeepSeek: Disabled",
                                                        "  Gemini: Disabled",
                                                        "",
                                                        "Analysis Options:",
                                                        "  Audit Profile: full",
                                                        "",
                                                    }));
    EXPECT_TRUE(console.has("Disabled", colors::red));
    // The newline belongs to the yellow segment, so it is part of the text searched for.
    EXPECT_TRUE(console.has("(not set)\n", colors::yellow));
}

// An enabled provider is listed with its model in brackets, while its API key must not show up
// anywhere in the output.
TEST(CommandHandler, ShowConfigWithProvidersAndNoSecrets) {
    ConsoleFixture console;
    // Sets the switch and the key but no model, so the gpt-4o expected below is the default model.
    console.change([](Configuration& c) {
        c.useOpenaiAnalyzer = true;
        c.openaiApiKey = "sk-hidden";
        c.spa = true;
        c.outputType = OutputType::csvFlat;
    });
    const std::string text = console.answer("show config");
    EXPECT_NE(text.find("  OpenAI: Enabled (gpt-4o)\n"), std::string::npos);
    EXPECT_NE(text.find("  SPA Mode: Yes\n"), std::string::npos);
    EXPECT_NE(text.find("  Output Type: CSV Flat\n"), std::string::npos);
    EXPECT_EQ(text.find("sk-hidden"), std::string::npos);
    // The model is a gray segment of its own that includes the leading space, which keeps it apart
    // from the green "Enabled".
    EXPECT_TRUE(console.has(" (gpt-4o)", colors::gray));
    EXPECT_TRUE(console.has("Enabled", colors::green));
}

// Clearing removes the echo of the clear command too, so the console ends up completely empty. The
// history is separate and records clear like any other command.
TEST(CommandHandler, ClearEmptiesTheConsoleButNotTheHistory) {
    ConsoleFixture console;
    console.handler->handleCommand("version");
    console.handler->handleCommand("clear");
    EXPECT_TRUE(console.handler->outputSegments().empty());
    EXPECT_EQ(console.handler->commandHistory(), (std::vector<std::string>{"version", "clear"}));
    console.handler->handleCommand("version");
    // Output after a clear starts afresh with the echo of the new command, with nothing left over
    // from the earlier one.
    EXPECT_TRUE(consoleText(*console.handler).starts_with("\n> version\n"));
}

// The handler does not end the process itself but calls the function it was given, once for each
// command. Two commands, one in capitals, therefore give a count of 2.
TEST(CommandHandler, ExitAndQuitAskTheProgramToEnd) {
    ConsoleFixture console;
    int requests = 0;
    console.handler->setTerminateRequest([&] { ++requests; });
    console.handler->handleCommand("exit");
    console.handler->handleCommand("QUIT");
    EXPECT_EQ(requests, 2);
}

// Shows how loosely commands are matched. Case is ignored, and longer words such as "crawling" or
// "exports" reach the crawl and export commands, but a doubled space in "show  config" or a bare
// "set" falls through to the unknown-command reply.
TEST(CommandHandler, DispatchTable) {
    ConsoleFixture console;
    const std::string unknownShowConfig = "Unknown command: show  config\nType help for a list of available commands\n";
    // All rows run in order on one console and share its configuration. "crawling" expects the
    // missing URL error, so it has to come before the row that sets a URL.
    const struct {
        const char* command;
        const char* answerStart;
    } cases[] = {
        {"show  config", "Unknown command: show  config\n"},
        {"list  crawls", "Unknown command: list  crawls\n"},
        {"set", "Unknown command: set\n"},
        {"frobnicate now", "Unknown command: frobnicate now\n"},
        {"List Crawls", "Error: Output directory is not configured."},
        {"list-crawls", "Error: Output directory is not configured."},
        {"crawling", "Error: No URL provided."},
        {"exports", "Error: Invalid export command format\n"},
        {"saved", ""},
        {"loader", ""},
        {"SET url https://x.example", "URL set to: https://x.example\n"},
    };
    // Compares only the start of each reply. An empty answerStart matches anything, so the rows
    // for "saved" and "loader" are really checked by the panel count at the end of the test.
    for (const auto& c : cases) EXPECT_TRUE(console.answer(c.command).starts_with(c.answerStart)) << c.command;
    // Checks the whole reply once, including the hint on its second line. The command is quoted
    // back with both of its spaces.
    EXPECT_EQ(console.answer("show  config"), unknownShowConfig);
    EXPECT_TRUE(console.has("Unknown command: ", colors::red));
    EXPECT_TRUE(console.has("show  config\n", colors::yellow));
    EXPECT_EQ(console.panels->requests.size(), 2U) << "saved and loader opened the save and load panels";
}

TEST(CommandHandler, EscapeSpellingsBecomeColours) {
    ConsoleFixture console;
    console.handler->pushOutput("plain \\033[31mred part", colors::green, true);
    console.handler->pushOutput("\\x1b[32mgreen\\u001b[0m end", colors::yellow, false);
    console.handler->pushOutput("", colors::gray, false);
    const auto& segments = console.handler->outputSegments();
    // The first call gives "plain " and "red part", the second "green" and " end", and the empty
    // text gives one more: 2 + 2 + 1 = 5. The code at the very start of the second text makes no
    // empty segment before "green".
    ASSERT_EQ(segments.size(), 5U);
    EXPECT_EQ(segments[0].text, "plain ");
    EXPECT_TRUE(segments[0].color == colors::white) << "the parser starts white, not with the passed colour";
    // The bold flag passed in is dropped along with the passed colour once the text goes through
    // the parser.
    EXPECT_FALSE(segments[0].isBold);
    EXPECT_EQ(segments[1].text, "red part");
    EXPECT_TRUE(segments[1].color == ConsoleColor::rgb(0.8, 0.2, 0.2));
    EXPECT_EQ(segments[2].text, "green");
    EXPECT_EQ(segments[3].text, " end");
    EXPECT_EQ(segments[4].text, "") << "an empty text still makes a segment";
    // Segments need distinct ids even when one call produced them both.
    EXPECT_NE(segments[0].id, segments[1].id);
}

// The key is stored as typed, but the echo and the history get a masked copy. The setting name is
// recognised in any case and keeps its spelling, the run of three spaces shrinks to one, and the
// mask is eight asterisks although this key has eleven characters.
TEST(CommandHandler, ApiKeysAreMaskedInTheEchoAndTheHistory) {
    ConsoleFixture console;
    console.handler->handleCommand("set OpenAI-Key   sk-live-123");
    EXPECT_EQ(console.config().openaiApiKey, "sk-live-123");
    EXPECT_EQ(console.handler->commandHistory(), std::vector<std::string>{"set OpenAI-Key ********"});
    EXPECT_EQ(consoleText(*console.handler).find("sk-live-123"), std::string::npos);
    EXPECT_EQ(consoleText(*console.handler), "\n> set OpenAI-Key ********\nOpenAI API key updated\n");
    // With no value there is nothing to hide, and a setting that holds no key keeps its value, so
    // both commands come back unchanged.
    EXPECT_EQ(maskedCommand("set gemini-key"), "set gemini-key");
    EXPECT_EQ(maskedCommand("set url https://x"), "set url https://x");
}

// Running a recalled command would otherwise store the asterisks as the new key. The handler has
// to refuse the mask as a value, keep the old key and tell the user what to type.
TEST(CommandHandler, AMaskedKeyRecalledFromTheHistoryNeverReplacesTheKey) {
    ConsoleFixture console;
    for (const std::string key : {"anthropic-key", "openai-key", "deepseek-key", "gemini-key"}) {
        console.handler->handleCommand("set " + key + " real-" + key);
        // Takes a copy, so the text stays valid whatever the next command does to the history.
        const std::string recalled = console.handler->commandHistory().back();
        ASSERT_EQ(recalled, "set " + key + " ********");
        const std::string answer = console.answer(recalled);
        EXPECT_EQ(answer, "Error: The key was hidden in the history, so it was not changed. Type the key again: "
                          "set " + key + " <key>\n");
        EXPECT_TRUE(console.has("set " + key + " <key>\n", colors::yellow));
    }
    // Read after all four rounds, so it also shows that setting or refusing one provider's key
    // leaves the other three alone.
    const Configuration config = console.config();
    EXPECT_EQ(config.anthropicApiKey, "real-anthropic-key");
    EXPECT_EQ(config.openaiApiKey, "real-openai-key");
    EXPECT_EQ(config.deepseekApiKey, "real-deepseek-key");
    EXPECT_EQ(config.geminiApiKey, "real-gemini-key");
}

// Without the library the welcome is followed by a red line saying so, and why.
TEST(CommandHandler, WelcomeSaysWhenTheLibraryIsMissing) {
    // This greeting comes first in both cases; with the library loaded it must be the entire
    // output.
    const std::string welcome = "Welcome! Enter a command below, type help for a list of commands\n\n";
    ConsoleFixture loaded("fake_engine_full");
    loaded.handler->showWelcome();
    EXPECT_EQ(consoleText(*loaded.handler), welcome);

    ConsoleFixture mock;
    mock.handler->showWelcome();
    // The middle of this message is the system loader's own wording for a file that does not
    // exist, so the expected text depends on the platform as well as on the fixture's path.
    const std::string missing =
        "Error: The Engine library could not be loaded: /nonexistent/lib/libquillmark_lib.so: cannot open shared "
        "object file: No such file or directory\nRunning in mock mode: a crawl is only simulated and stores nothing, "
        "and stored crawls cannot be listed or exported.\n\n";
    EXPECT_EQ(consoleText(*mock.handler), welcome + missing);
    // The whole notice, from the error to the closing blank line, is a single red segment.
    EXPECT_TRUE(mock.has(missing, colors::red));
}

// The handler remembers that it has greeted the user. Clearing the output does not reset that, so
// a second call adds nothing.
TEST(CommandHandler, WelcomeOnlyOnce) {
    ConsoleFixture console;
    console.handler->showWelcome();
    console.handler->clearOutput();
    console.handler->showWelcome();
    EXPECT_TRUE(console.handler->outputSegments().empty());
    EXPECT_TRUE(console.handler->hasShownWelcome());
}

// A message logged by the library reaches the console when the queue's pending work is run, and
// appears as plain text without a prompt or echo.
TEST(CommandHandler, BridgeOutputReachesTheConsoleUntilTheHandlerIsGone) {
    ConsoleFixture console("fake_engine_full");
    console.fake->log("library says hi");
    console.queue->runPending();
    EXPECT_EQ(consoleText(*console.handler), "library says hi\n");

    // A weak pointer does not keep the handler alive. If it has expired after the reset, nothing
    // else, such as the library's log callback, still owns the handler.
    const std::weak_ptr<CommandHandler> weak = console.handler;
    console.handler.reset();
    EXPECT_TRUE(weak.expired());
    // Logs once more with the handler destroyed, so the delivery has to cope with its receiver
    // being gone.
    console.fake->log("nobody listens");
    console.queue->runPending();  // must not crash
}

}  // namespace
}  // namespace quillmark::app
