// Tests of the settings manager: start-up with remembered places, the log file kept in step with
// the library, configuration files written and read, and the panel paths.
#include "state/configuration_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/fake_engine.h"
#include "support/manual_main_queue.h"
#include "support/memory_user_defaults.h"
#include "support/scripted_panels.h"
#include "support/temp_dir.h"
#include "utilities/file_system.h"

namespace quillmark::app {
namespace {

using testing::FakeEngine;
using testing::ManualMainQueue;
using testing::MemoryUserDefaults;
using testing::ScriptedPanels;
using testing::TempDir;

// Members are destroyed in reverse order, so the bridge goes before the queue and the fake engine
// it was created from. Tests that have to look into the defaults store build their manager by
// hand, because start() gives the store away.
class ConfigurationManagerTest : public ::testing::Test {
protected:
    // The map plays the part of values remembered from an earlier run. The panels are attached
    // after creation, so nothing create() does can go through them.
    std::shared_ptr<ConfigurationManager> start(std::map<std::string, std::string> defaults = {}) {
        bridge = EngineBridge::create(fake.path(), queue);
        auto manager = ConfigurationManager::create(bridge, std::make_unique<MemoryUserDefaults>(std::move(defaults)));
        manager->setPanelProvider(panels);
        return manager;
    }
    // Keeps the recorded calls in order and with their arguments, so a test can compare the whole
    // text, such as "set_log_file(/data/crawler.log)", and notice an extra or a missing call.
    std::vector<std::string> logFileCalls() {
        std::vector<std::string> calls;
        for (const std::string& call : fake.calls())
            if (call.starts_with("set_log_file")) calls.push_back(call);
        return calls;
    }

    FakeEngine fake{"fake_engine_full"};
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<EngineBridge> bridge;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    TempDir dir;
};

TEST_F(ConfigurationManagerTest, FirstStartHasDefaultsAndClosesTheLogFileOnce) {
    const auto manager = start();
    EXPECT_EQ(manager->config(), Configuration{});
    // The empty parentheses are an empty path. Comparing the whole list also proves that creation
    // makes this call just once when no log file is remembered.
    EXPECT_EQ(logFileCalls(), std::vector<std::string>{"set_log_file()"});
}

TEST_F(ConfigurationManagerTest, RestoresRememberedPlaces) {
    // These key strings are the stored names of the two places; the panel test below reads the
    // same keys back after a choice.
    const auto manager = start({{"SavedOutputDirectory", "/data/out"}, {"SavedLogFile", "/data/crawler.log"}});
    EXPECT_EQ(manager->config().outputDir, "/data/out");
    EXPECT_EQ(manager->config().logFile, "/data/crawler.log");
    // Once when the remembered value is adopted, once more at the end of creation.
    EXPECT_EQ(logFileCalls(),
              (std::vector<std::string>{"set_log_file(/data/crawler.log)", "set_log_file(/data/crawler.log)"}));
}

TEST_F(ConfigurationManagerTest, WarnsWhenTheLibraryCannotOpenTheLogFile) {
    // Set before start(), so the call made during creation is refused as well. The capture begins
    // after creation, which keeps any start-up output out of the exact comparison below.
    fake.set("set_log_file_result", "0");
    const auto manager = start();
    ::testing::internal::CaptureStdout();
    Configuration changed = manager->config();
    changed.logFile = "/nope/x.log";
    // setConfig gives no result to test here: the refusal shows in the printed warning and in
    // logFile still holding its earlier, empty value.
    manager->setConfig(changed);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Could not open log file at /nope/x.log\n");
    EXPECT_EQ(manager->config().logFile, "") << "the old log file stays";
}

TEST_F(ConfigurationManagerTest, ObserversHearOfEveryChangeBeforeItTakesEffect) {
    const auto manager = start();
    std::vector<std::string> seen;
    // The observer reads the configuration while it is being notified and sees the old URL, "".
    // Code that needs the new value has to read it after setConfig has returned. The single entry
    // also shows one notification for one setConfig.
    manager->addObserver([&] { seen.push_back(manager->config().url); });
    Configuration changed = manager->config();
    changed.url = "https://a.example";
    manager->setConfig(changed);
    EXPECT_EQ(seen, std::vector<std::string>{""});
    EXPECT_EQ(manager->config().url, "https://a.example");
}

TEST_F(ConfigurationManagerTest, SavesSortedJsonAtomicallyAndLoadsItBack) {
    const auto manager = start();
    Configuration changed = manager->config();
    changed.url = "https://example.com";
    changed.openaiApiKey = "sk-secret";
    // An enum value next to the two strings, so the round trip below also covers turning the
    // output type into JSON and back.
    changed.outputType = OutputType::xml;
    manager->setConfig(changed);

    const std::string path = dir.file("config.json");
    ASSERT_TRUE(manager->saveToFile(path));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // st_mode carries the file type as well: a regular file with these rights reads 0100600, and
    // the mask leaves 0600, read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "API keys are not readable by other users";

    const std::string text = *fs::readWholeFile(path).content;
    std::vector<std::string> keys;
    // ordered_json keeps the keys in the order they have in the file. Plain nlohmann::json sorts
    // them itself, so the is_sorted check would then pass for a file in any order.
    const auto written = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // The count covers the whole encoded configuration, so adding or removing a written key means
    // changing this number too.
    EXPECT_EQ(keys.size(), 33U);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    // Goes back to the defaults first; otherwise a load that did nothing would still compare equal
    // to the saved values.
    manager->setConfig(Configuration{});
    ASSERT_TRUE(manager->loadFromFile(path));
    EXPECT_EQ(manager->config(), changed);
}

TEST_F(ConfigurationManagerTest, AFailedSaveKeepsTheOldFile) {
    const auto manager = start();
    const std::string path = dir.file("config.json");
    ASSERT_TRUE(manager->saveToFile(path));
    const std::string before = *fs::readWholeFile(path).content;
    ::testing::internal::CaptureStdout();
    // The folder in this path does not exist, so the save cannot create its file. The file saved
    // earlier is then compared byte for byte.
    EXPECT_FALSE(manager->saveToFile(dir.file("no-such-folder/config.json")));
    EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with("Failed to save configuration: "));
    EXPECT_EQ(*fs::readWholeFile(path).content, before);
}

TEST_F(ConfigurationManagerTest, AFileThatDoesNotDecodeChangesNothing) {
    const auto manager = start();
    Configuration changed = manager->config();
    changed.url = "https://keep.example";
    manager->setConfig(changed);

    nlohmann::json incomplete = nlohmann::json::parse(encodeConfiguration(Configuration{}));
    // One absent key is enough to make the decoding fail; it is not filled in with its default.
    incomplete.erase("locale");
    const std::string path = dir.file("incomplete.json");
    ASSERT_TRUE(fs::writeFileAtomically(path, incomplete.dump()).ok);

    // Two kinds of failure share one outcome: a file that reads but lacks a key, and a file that
    // is not there. Both return false and print the same opening words.
    for (const std::string& bad : {path, dir.file("missing.json")}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(manager->loadFromFile(bad));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(printed.starts_with("Failed to load configuration: ")) << printed;
        // The kept URL differs from the default, so a failed load that reset the configuration, or
        // overwrote part of it, would show here.
        EXPECT_EQ(manager->config(), changed);
    }
}

TEST_F(ConfigurationManagerTest, LoadingAnotherLogFileSwitchesTheLibraryAtOnce) {
    const auto manager = start();
    Configuration fromFile;
    fromFile.logFile = dir.file("other.log");
    const std::string path = dir.file("config.json");
    // The file is written without the manager, which therefore first meets the new log path while
    // loading.
    ASSERT_TRUE(fs::writeFileAtomically(path, encodeConfiguration(fromFile)).ok);
    ASSERT_TRUE(manager->loadFromFile(path));
    // Looks at the last call because creation has already recorded one with an empty path.
    EXPECT_EQ(logFileCalls().back(), "set_log_file(" + dir.file("other.log") + ")");
}

TEST_F(ConfigurationManagerTest, PanelChoicesAreAdoptedAndRemembered) {
    auto defaults = std::make_unique<MemoryUserDefaults>();
    // Taken before the store is moved into the manager, so the test can read what was saved. The
    // pointer owns nothing and is good only while the store lives.
    MemoryUserDefaults* store = defaults.get();
    bridge = EngineBridge::create(fake.path(), queue);
    const auto manager = ConfigurationManager::create(bridge, std::move(defaults));
    manager->setPanelProvider(panels);

    // The answer has to be in place before the select call, which uses it as the user's choice.
    // The panel's request is recorded, and requests.back() is the latest one.
    panels->answer(dir.path());
    manager->selectOutputDirectory();
    EXPECT_EQ(manager->config().outputDir, dir.path());
    EXPECT_EQ(store->stringForKey("SavedOutputDirectory"), dir.path());
    EXPECT_EQ(panels->requests.back().kind, PanelRequest::Kind::openFolder);
    EXPECT_EQ(panels->requests.back().message, "Select output directory");

    const std::string log = dir.file("new.log");
    panels->answer(log);
    manager->selectLogFile();
    // The fake engine accepts the path without making a file, so a file found here would have been
    // made by the manager.
    EXPECT_FALSE(fs::exists(log)) << "opening the file, and so making it, is the library's";
    EXPECT_EQ(manager->config().logFile, log);
    EXPECT_EQ(store->stringForKey("SavedLogFile"), log);
    EXPECT_EQ(panels->requests.back().proposedName, "crawler.log");

    const std::string config = dir.file("config.json");
    panels->answer(config);
    manager->saveConfiguration();
    EXPECT_TRUE(fs::exists(config));
    EXPECT_EQ(panels->requests.back().proposedName, "config.json");

    panels->answer(std::nullopt);  // cancelled: nothing happens
    manager->loadConfiguration();
    EXPECT_EQ(manager->config().logFile, log);
    // A cancelled panel was still asked for, so its request is recorded and its message can be
    // checked.
    EXPECT_EQ(panels->requests.back().message, "Select a configuration file to load");
}

// A log file the library refuses is neither taken nor remembered, and the library is asked once.
TEST_F(ConfigurationManagerTest, ALogFileTheLibraryRefusesIsNotTakenOrRemembered) {
    auto defaults = std::make_unique<MemoryUserDefaults>();
    MemoryUserDefaults* store = defaults.get();
    bridge = EngineBridge::create(fake.path(), queue);
    const auto manager = ConfigurationManager::create(bridge, std::move(defaults));
    manager->setPanelProvider(panels);
    const std::string kept = dir.file("kept.log");
    // The fake accepts log files until its result is set to "0" below, so this path becomes the
    // one that must survive both refusals.
    EXPECT_TRUE(manager->changeLogFile(kept));
    EXPECT_EQ(manager->config().logFile, kept);

    fake.set("set_log_file_result", "0");
    EXPECT_FALSE(manager->changeLogFile("/nope/typed.log"));
    panels->answer(dir.file("chosen.log"));
    manager->selectLogFile();
    EXPECT_EQ(manager->config().logFile, kept);
    EXPECT_FALSE(fs::exists(dir.file("chosen.log"))) << "nothing is made for a refused log file";
    // Nothing is stored at all, although the kept path was accepted: changeLogFile does not write
    // the saved value, while selectLogFile does so for a path the library takes, as the test above
    // shows.
    EXPECT_EQ(store->stringForKey("SavedLogFile"), std::nullopt);
    // Four calls: one from creation, one for the accepted path and one for each refused path.
    // After a refusal the kept file is not opened again.
    EXPECT_EQ(logFileCalls(), (std::vector<std::string>{"set_log_file()", "set_log_file(" + kept + ")",
                                                        "set_log_file(/nope/typed.log)",
                                                        "set_log_file(" + dir.file("chosen.log") + ")"}));
}

// No log file can be opened without the library, so a remembered one is not taken; the refusal
// waits for the console.
TEST_F(ConfigurationManagerTest, MockModeTakesNoLogFile) {
    // No library can be loaded from this path, which puts the bridge in mock mode. The capture has
    // to start before create(), because the warning is printed during creation.
    const auto mockBridge = EngineBridge::create("/nonexistent/libquillmark_lib.so", queue);
    ::testing::internal::CaptureStdout();
    const auto manager =
        ConfigurationManager::create(mockBridge, std::make_unique<MemoryUserDefaults>(std::map<std::string, std::string>{
                                                     {"SavedLogFile", "/tmp/crawler.log"}}));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Warning: Could not open log file at /tmp/crawler.log\n"), std::string::npos);
    EXPECT_EQ(manager->config().logFile, "");
    // Taking the refusals also empties the list, so the second call returns nothing and a refusal
    // is handed over once.
    EXPECT_EQ(manager->takeUnreportedLogFileRefusals(), std::vector<std::string>{"/tmp/crawler.log"});
    EXPECT_EQ(manager->takeUnreportedLogFileRefusals(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmark::app
