// Tests of the user defaults kept in the per-user configuration directory.
#include <gtest/gtest.h>

#include "services/user_defaults.h"
#include "support/temp_dir.h"
#include "utilities/file_system.h"

namespace quillmark::app {
namespace {

// Writes settings through one UserDefaults object and reads them back through a second, with
// XDG_CONFIG_HOME pointed at a temporary folder so that the user's own settings stay untouched.
TEST(UserDefaults, KeepsValuesInTheConfigurationDirectoryBetweenRuns) {
    testing::TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied, because setenv may invalidate the text getenv returned.
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

    {
        const auto defaults = UserDefaults::standard();
        EXPECT_EQ(defaults->stringForKey("SavedOutputDirectory"), std::nullopt);
        defaults->setString("SavedOutputDirectory", "/data/out dir");
        defaults->setString("SavedLogFile", "/data/crawler.log");
        defaults->removeObjectForKey("SavedLogFile");
    }
    EXPECT_TRUE(fs::exists(dir.path() + "/com.korvane.quillmark/quillmark.conf"));
    const auto reopened = UserDefaults::standard();
    EXPECT_EQ(reopened->stringForKey("SavedOutputDirectory"), "/data/out dir");
    EXPECT_EQ(reopened->stringForKey("SavedLogFile"), std::nullopt);

    // A variable that was unset is removed again, not left empty.
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillmark::app
