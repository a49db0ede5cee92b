// Helpers for tests that drive the real headless browser: whether it is installed, and a scope
// that gives the browsers started inside it their own temp directory and afterwards names anything
// they left behind (files, live processes, unreaped children).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

inline constexpr const char* CHROMIUM_PATH = "/usr/bin/chromium";

bool chromium_installed();

// Skips the calling test, saying why, when Chromium is missing.
#define QM_REQUIRE_CHROMIUM()                                                                        \
    do {                                                                                             \
        if (!::test_support::chromium_installed())                                                   \
            GTEST_SKIP() << "Chromium is not installed at " << ::test_support::CHROMIUM_PATH           \
                         << " (scripts/setup installs it); this test needs a real headless browser"; \
    } while (false)

class BrowserScope {
public:
    // Waits for one of a few machine-wide slots (ctest runs tests in parallel processes, and a
    // dozen browsers starting at once can outwait the client's call time-outs on a small machine),
    // then points TMPDIR at a fresh directory, where browsers put their private folders.
    BrowserScope();
    // Restores TMPDIR, removes the directory and frees the slot.
    ~BrowserScope();
    BrowserScope(const BrowserScope&) = delete;
    BrowserScope& operator=(const BrowserScope&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // One line per leftover: an entry in the directory, a live process whose HOME lies in it, or a
    // child of this process (browsers are always reaped). Empty when the browsers cleaned up;
    // processes killed a moment ago get a few seconds to vanish.
    std::vector<std::string> leftovers() const;

private:
    std::vector<std::string> leftovers_now() const;

    int slot_fd_ = -1;
    std::filesystem::path dir_;
    std::optional<std::string> old_tmpdir_;
};

}  // namespace test_support
