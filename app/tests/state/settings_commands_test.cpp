// Tests of the set, save and load commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/console_fixture.h"
#include "support/temp_dir.h"
#include "utilities/file_system.h"

namespace quillmark::app {
namespace {

using testing::ConsoleFixture;
using testing::TempDir;

// Types commands into a console built by ConsoleFixture and checks both the text that comes back
// and the Configuration left behind. The fixture's answer() empties the console, runs one command,
// drains the manual queue and strips the echo, so an expectation sees that command's output alone,
// while settings carry over to the next command of the same test. Panel answers are queued
// beforehand and used up one per request; a panel with none left counts as cancelled. A colour
// check matches a whole segment of the latest answer, so it has to come before the next command.
TEST(SettingsCommands, SetAnswersLineByLine) {
    ConsoleFixture console;
    // The rows share one console and run in order, so later rows act on what earlier ones stored.
    // Moving a row can change the final values checked below the loop.
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"set url https://example.com/A", "URL set to: https://example.com/A\n"},
        {"set URL", "URL set to: \n"},
        {"set Output-Type html", "Output type set to: HTML Folder\n"},
        {"set output-type pdf",
         "Invalid output type. Valid options: json, jsonl, xml, csv, csv-flat, html-folder, json-files\n"},
        {"set concurrent-requests -5", "Concurrent requests set to: -5\n"},
        {"set concurrent-requests 12abc", "Invalid number\n"},
        {"set concurrent-requests 3.5", "Invalid number\n"},
        {"set concurrent-requests", "Invalid number\n"},
        {"set rate-limit +250", "Rate limit set to: 250\n"},
        {"set rate-limit 99999999999999999999", "Invalid number\n"},
        {"set spa YES", "SPA mode set to: Yes\n"},
        {"set spa maybe", "Invalid value for SPA mode. Use true or false.\n"},
        {"set is-sitemap off", "Sitemap mode set to: No\n"},
        {"set disable-external-links 1", "External links disabled set to: Yes\n"},
        {"set disable-external-links", "Invalid value for External links disabled. Use true or false.\n"},
        {"set use-gemini off", "Gemini analyzer set to: Disabled\n"},
        {"set use-anthropic enable", "Anthropic analyzer set to: Enabled\n"},
        {"set anthropic-key", "Anthropic API key updated\n"},
        {"set deepseek-key dk-1", "DeepSeek API key updated\n"},
        {"set locale", "Usage: set locale <value>\n"},
        {"set locale de  CH", "locale set to: de CH\n"},
        {"set openai-model", "Usage: set OpenAI model <value>\n"},
        {"set gemini-model gemini-pro", "Gemini model set to: gemini-pro\n"},
        {"set audit-profile QUICK", "Audit profile set to: quick\n"},
        {"set audit-profile fastest", "Invalid audit profile. Valid options: full, critical, core, standard, quick, custom\n"},
        {"set analyze-seo false",
         "Individual analysis toggles are not supported by the crawler.\nUse set audit-profile <profile> to control "
         "which checks run.\nProfiles: full, critical, core, standard, quick, custom\n"},
        {"set Colour-Scheme dark", "Unknown configuration key: colour-scheme\nType help for a list of available keys\n"},
        {"set log-file /tmp/quillmark-test.log",
         "Error: The Engine library is not loaded, so no log file can be written. The log file setting was not "
         "changed.\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(console.answer(c.command), c.answer) << c.command;

    const Configuration config = console.config();
    // The second row gives the key no value, which empties the address set by the first row
    // instead of being refused.
    EXPECT_EQ(config.url, "");
    // `html` is accepted although the list of valid options spells it html-folder, and the refused
    // `pdf` after it leaves the choice alone.
    EXPECT_EQ(config.outputType, OutputType::htmlFolder);
    // Negative numbers are taken as they are. The refused rows after it show that a number must
    // fill the whole value: 12abc is not cut to 12, nor 3.5 to 3.
    EXPECT_EQ(config.concurrentRequests, -5);
    // The plus sign is dropped on reading. The next row's twenty nines do not fit in 64 bits and
    // are refused, not clamped, so 250 stays.
    EXPECT_EQ(config.rateLimit, 250);
    // YES counts whatever its case, and the refused `maybe` does not switch the mode back off.
    EXPECT_TRUE(config.spa);
    EXPECT_FALSE(config.isSitemap);
    // A switch without a value is an error, not a false, so the `1` from the row before still
    // holds.
    EXPECT_TRUE(config.disableExternalLinks);
    EXPECT_FALSE(config.useGeminiAnalyzer);
    EXPECT_TRUE(config.useAnthropicAnalyzer);
    // An API key may be given without a value, which stores an empty one; the answer never repeats
    // the key itself.
    EXPECT_EQ(config.anthropicApiKey, "");
    EXPECT_EQ(config.deepseekApiKey, "dk-1");
    // The two blanks typed between the words come back as one. The row before, with no value, only
    // printed the usage.
    EXPECT_EQ(config.locale, "de CH");
    // No row gives this key a value, so it still has what a new console starts with.
    EXPECT_EQ(config.openaiModel, "gpt-4o");
    EXPECT_EQ(config.geminiModel, "gemini-pro");
    // The profile is stored in lower case, and the unknown `fastest` does not replace it.
    EXPECT_EQ(config.auditProfile, "quick");
    // The command for a single analysis is turned down with an explanation, so its `false` never
    // reaches the setting.
    EXPECT_TRUE(config.analyzeSeo);
    EXPECT_EQ(config.logFile, "");
}

// A log file the library cannot open is refused in red and the old one stays, typed or chosen in
// the panel; one it opens is taken.
TEST(SettingsCommands, LogFileIsTakenOnlyWhenTheLibraryOpensIt) {
    TempDir dir;
    // The fixture's fake and the bridge open the same library file, so what is set through
    // console.fake decides what the command gets back.
    ConsoleFixture console("fake_engine_full");
    EXPECT_EQ(console.answer("set log-file " + dir.file("a.log")), "Log file set to: " + dir.file("a.log") + "\n");
    EXPECT_EQ(console.config().logFile, dir.file("a.log"));

    // From here on the fake answers 0 to set_log_file, which the command has to treat as a refusal
    // whatever the path.
    console.fake->set("set_log_file_result", "0");
    const std::string refused = "Error: Could not open log file /proc/nope/x.log. The log file setting was not changed.\n";
    EXPECT_EQ(console.answer("set log-file /proc/nope/x.log"), refused);
    EXPECT_TRUE(console.has(refused, colors::red));
    console.panels->answer(dir.file("chosen.log"));
    EXPECT_EQ(console.answer("set log-file"),
              "Error: Could not open log file " + dir.file("chosen.log") + ". The log file setting was not changed.\n");
    // Neither the typed path nor the one from the panel has replaced the first, accepted one.
    EXPECT_EQ(console.config().logFile, dir.file("a.log"));
    // Looks at the last call recorded: had the old path been handed to the library again after the
    // refusal, a.log would stand here.
    EXPECT_EQ(console.fake->calls().back(), "set_log_file(" + dir.file("chosen.log") + ")")
        << "the library was asked once and not told anything after its refusal";
}

TEST(SettingsCommands, SetColours) {
    ConsoleFixture console;
    console.answer("set spa on");
    // The label and the value are separate segments, so each is looked up by its exact text, with
    // the trailing blank or line break included.
    EXPECT_TRUE(console.has("SPA mode set to: ", colors::white));
    EXPECT_TRUE(console.has("Yes\n", colors::green));
    console.answer("set locale");
    EXPECT_TRUE(console.has("Usage: ", colors::red));
    EXPECT_TRUE(console.has("set locale <value>\n", colors::yellow));
    console.answer("set nothing here");
    EXPECT_TRUE(console.has("nothing\n", colors::yellow));
}

TEST(SettingsCommands, OutputDirWarnsWhenTheFolderIsClosed) {
    TempDir dir;
    ConsoleFixture console;
    EXPECT_EQ(console.answer("set output-dir " + dir.path()), "Output directory set to: " + dir.path() + "\n");
    // Replaces the check with one that calls every folder closed, so the same path that just
    // passed now draws the warning.
    console.handler->setWritabilityCheck([](const std::string&) { return false; });
    EXPECT_EQ(console.answer("set output-dir " + dir.path()),
              "Output directory set to: " + dir.path() +
                  "\nWarning: The system does not allow the app to write to this folder. Run set output-dir with no "
                  "path to choose it in the folder browser instead.\n");
    EXPECT_EQ(console.config().outputDir, dir.path()) << "stored even so";
    // The check still says no here, yet a folder that does not exist yet is stored without a
    // warning.
    EXPECT_EQ(console.answer("set output-dir /does/not/exist/yet"), "Output directory set to: /does/not/exist/yet\n");
}

TEST(SettingsCommands, OutputDirAndLogFileWithoutAValueOpenPanels) {
    TempDir dir;
    ConsoleFixture console;
    console.panels->answer(dir.path());
    EXPECT_EQ(console.answer("set output-dir"), "Output directory set to: " + dir.path() + "\n");
    EXPECT_EQ(console.config().outputDir, dir.path());
    // This refers into the vector of recorded requests, which may move its elements when another
    // panel is shown, so it is read before the next command.
    const PanelRequest& folder = console.panels->requests.back();
    EXPECT_EQ(folder.kind, PanelRequest::Kind::openFolder);
    EXPECT_TRUE(folder.canCreateDirectories);
    EXPECT_EQ(folder.title, "Select Output Directory");
    EXPECT_EQ(folder.message, "Choose where to save crawl results");

    // The single scripted answer is used up, so this panel is cancelled and the folder chosen
    // before must stay.
    EXPECT_EQ(console.answer("set output-dir"), "Selection cancelled\n");
    EXPECT_EQ(console.config().outputDir, dir.path());

    console.panels->answer(dir.file("crawler.log"));
    // The panel is shown even without a library; the refusal comes only after a file has been
    // chosen.
    EXPECT_EQ(console.answer("set log-file"), "Error: The Engine library is not loaded, so no log file can be "
                                              "written. The log file setting was not changed.\n");
    EXPECT_FALSE(fs::exists(dir.file("crawler.log"))) << "nothing is made for a refused log file";
    const PanelRequest& log = console.panels->requests.back();
    EXPECT_EQ(log.title, "Select Log File");
    EXPECT_EQ(log.proposedName, "crawler.log");
    EXPECT_EQ(log.allowedTypes, (std::vector<std::string>{"log", "txt"}));
    EXPECT_EQ(console.answer("set log-file"), "Selection cancelled\n");
}

TEST(SettingsCommands, SaveAndLoadByPath) {
    TempDir dir;
    ConsoleFixture console;
    console.answer("set url https://saved.example");
    // Only the first word after the command is the path; the second is dropped and does not appear
    // in the answer.
    EXPECT_EQ(console.answer("save " + dir.file("settings.json") + " ignored"),
              "Configuration saved to: " + dir.file("settings.json") + "\n");
    // Makes the current address differ from the saved one, so that the load has something to bring
    // back.
    console.answer("set url https://changed.example");
    EXPECT_EQ(console.answer("load " + dir.file("settings.json")),
              "Configuration loaded from: " + dir.file("settings.json") + "\n");
    EXPECT_EQ(console.config().url, "https://saved.example");

}

// A save that fails prints no confirmation and changes nothing; its line reaches the console in red
// (the window shows standard output only while a crawl runs) and standard output keeps it.
TEST(SettingsCommands, SaveThatFailsSaysWhyInRed) {
    TempDir dir;
    ConsoleFixture console;
    console.answer("set url https://kept.example");
    // A folder bearing the file's name makes the write fail even though its parent exists.
    std::filesystem::create_directory(dir.file("folder.json"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/proc/x/y", "No such file or directory"},
        {dir.file("no/such/dir.json"), "No such file or directory"},
        {dir.file("folder.json"), "Is a directory"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        const std::string answer = console.answer("save " + c.path);
        // Ends the capture begun just before the command. GoogleTest allows one capture of
        // standard output at a time, so each pass must close its own.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const std::string line = "Failed to save configuration: " + c.reason + "\n";
        EXPECT_EQ(answer, line) << c.path;
        EXPECT_TRUE(console.has(line, colors::red)) << c.path;
        // Searches instead of comparing, as other output may be captured along with the line.
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        EXPECT_EQ(console.config().url, "https://kept.example");
    }
    // A failed save must not leave the missing parent folder behind.
    EXPECT_FALSE(fs::exists(dir.file("no")));

    // Chosen in the panel, the same.
    console.panels->answer(dir.file("folder.json"));
    EXPECT_EQ(console.answer("save"), "Failed to save configuration: Is a directory\n");
}

TEST(SettingsCommands, LoadThatFailsNamesTheFileAndTheReason) {
    TempDir dir;
    ConsoleFixture console;
    console.answer("set url https://kept.example");
    std::filesystem::create_directory(dir.file("folder.json"));
    // Valid JSON that lacks the other settings. The temporary stream closes at the end of the
    // statement, so the text is on disk before the load, and its different address would show up
    // below if part of the file were applied.
    std::ofstream(dir.file("partial.json")) << "{\"url\": \"https://other.example\"}";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.json"), "No such file or directory"},
        {dir.file("folder.json"), "Is a directory"},
        {dir.file("partial.json"), "missing field `"},
    };
    for (const auto& c : cases) {
        const std::string answer = console.answer("load " + c.path);
        // Only the start and the end are compared, which leaves open which missing field the
        // reason names.
        EXPECT_TRUE(answer.starts_with("Error: Could not load configuration from " + c.path + ": " + c.reason))
            << answer;
        EXPECT_TRUE(answer.ends_with("\nThe settings were not changed.\n")) << answer;
        EXPECT_TRUE(console.has(answer, colors::red)) << answer;
        EXPECT_EQ(console.config().url, "https://kept.example");
    }

    // Chosen in the panel, the same.
    console.panels->answer(dir.file("missing.json"));
    EXPECT_EQ(console.answer("load"), "Error: Could not load configuration from " + dir.file("missing.json") +
                                          ": No such file or directory\nThe settings were not changed.\n");
}

TEST(SettingsCommands, SaveRelativeToTheWorkingDirectory) {
    TempDir dir;
    ConsoleFixture console;
    // The working directory belongs to the whole process, so it is put back before the temporary
    // folder is removed and other tests run.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // EXPECT lets the test go on after a failure, so the old directory is restored in any case; an
    // ASSERT here would return first.
    EXPECT_EQ(console.answer("save relative.json"), "Configuration saved to: relative.json\n");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(fs::exists(dir.file("relative.json")));
}

TEST(SettingsCommands, SaveAndLoadThroughPanels) {
    TempDir dir;
    ConsoleFixture console;
    console.panels->answer(dir.file("config.json"));
    EXPECT_EQ(console.answer("save"), "Configuration saved to: " + dir.file("config.json") + "\n");
    EXPECT_EQ(console.panels->requests.back().title, "Save Configuration");
    EXPECT_EQ(console.panels->requests.back().proposedName, "config.json");
    // No answer is left for this second panel, which makes it a cancelled one.
    EXPECT_EQ(console.answer("save"), "Save cancelled\n");

    // Points the panel at the file the first save wrote, so the load reads this program's own
    // output.
    console.panels->answer(dir.file("config.json"));
    EXPECT_EQ(console.answer("load"), "Configuration loaded from: " + dir.file("config.json") + "\n");
    EXPECT_EQ(console.panels->requests.back().title, "Load Configuration");
    EXPECT_EQ(console.panels->requests.back().message, "Choose a configuration file to load");
    EXPECT_EQ(console.answer("load"), "Load cancelled\n");
    EXPECT_TRUE(console.has("Load cancelled\n", colors::yellow));
}

TEST(SettingsCommands, WithoutPanelsTheCommandsAnswerAsIfCancelled) {
    ConsoleFixture console;
    // Takes away the scripted panels that the fixture installed, so the commands have nobody to
    // ask for a path.
    console.manager->setPanelProvider(nullptr);
    EXPECT_EQ(console.answer("save"), "Save cancelled\n");
    EXPECT_EQ(console.answer("set output-dir"), "Selection cancelled\n");
}

}  // namespace
}  // namespace quillmark::app
