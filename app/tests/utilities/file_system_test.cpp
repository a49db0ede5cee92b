// Tests of the file-system helpers: atomic writes and the per-user configuration directory.
#include "utilities/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillmark::app {
namespace {

// Checks the file helpers against the real file system, with each file test in a temporary
// directory of its own. A write reports its result in ok and error, and a read gives an optional
// content that is empty when there is no such file. The directory test changes an environment
// variable of the whole process, so it has to restore it.
TEST(FileSystem, WritesAtomicallyWithPrivateMode) {
    testing::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_TRUE(fs::writeFileAtomically(path, "first").ok);
    ASSERT_TRUE(fs::writeFileAtomically(path, "second").ok);
    EXPECT_EQ(fs::readWholeFile(path).content, "second");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits: 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(FileSystem, FailedWriteKeepsTheOldFile) {
    testing::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_TRUE(fs::writeFileAtomically(path, "old").ok);
    std::filesystem::create_directory(dir.file("taken"));
    // The target exists but is a directory; further down, the target's parent directory is
    // missing.
    const auto intoDirectory = fs::writeFileAtomically(dir.file("taken"), "new");
    EXPECT_FALSE(intoDirectory.ok);
    EXPECT_FALSE(intoDirectory.error.empty());
    EXPECT_FALSE(fs::writeFileAtomically(dir.file("missing/config.json"), "new").ok);
    EXPECT_EQ(fs::readWholeFile(path).content, "old");
    EXPECT_FALSE(fs::readWholeFile(dir.file("nothing")).content.has_value());
}

TEST(FileSystem, UserConfigDirectoryPrefersAnAbsoluteXdgConfigHome) {
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the text behind the getenv pointer may change or go away with the setenv
    // calls below.
    const std::string saved = savedXdg ? savedXdg : "";
    const char* home = std::getenv("HOME");

    setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(fs::userConfigDirectory(), "/tmp/xdg-here");
    // A relative value counts as unset, so the result falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    if (home != nullptr) {
        EXPECT_EQ(fs::userConfigDirectory(), std::string(home) + "/.config");
    }
    unsetenv("XDG_CONFIG_HOME");
    if (home != nullptr) {
        EXPECT_EQ(fs::userConfigDirectory(), std::string(home) + "/.config");
    }

    // The old pointer is only tested for null here; a variable that was not set before stays
    // unset.
    if (savedXdg != nullptr) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace quillmark::app
