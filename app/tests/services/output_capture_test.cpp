// Tests of the capture of standard output and error through pipes.
#include "services/output_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace quillmark::app {
namespace {

// Redirects the process's real standard output and error through OutputCapture and gathers what
// comes back, sorted by colour. Each test follows the same order: start with a deliver function,
// write, stop, then wait for the readers, because text can still be on its way when stop returns.
// The mutex lets the readers add text while the test thread reads it.
class Collected {
public:
    // The returned function points back at this object, so it must outlive the capture's readers.
    // Tests declare it before the capture where both are locals of one scope, so it is destroyed
    // later.
    OutputCapture::Deliver deliver() {
        return [this](std::string text, ConsoleColor color) {
            std::lock_guard lock(mutex_);
            (color == colors::red ? stderrText_ : stdoutText_) += text;
            ++chunks_;
            return true;
        };
    }
    std::string stdoutText() {
        std::lock_guard lock(mutex_);
        return stdoutText_;
    }
    std::string stderrText() {
        std::lock_guard lock(mutex_);
        return stderrText_;
    }

private:
    std::mutex mutex_;
    std::string stdoutText_;
    std::string stderrText_;
    int chunks_ = 0;
};

TEST(OutputCapture, BringsBothStreamsInTheirColours) {
    Collected collected;
    OutputCapture capture;
    ASSERT_TRUE(capture.start(collected.deliver()));
    EXPECT_TRUE(capture.isActive());
    EXPECT_GE(capture.originalStdout(), 0);
    std::printf("to stdout\n");
    std::fprintf(stderr, "to stderr\n");
    printLine("a progress line");
    (void)!write(STDOUT_FILENO, "raw \xC3", 5);
    (void)!write(STDOUT_FILENO, "\xA9\n", 2);
    capture.stop();
    ASSERT_TRUE(capture.waitForReaders(std::chrono::seconds(10)));

    // The two bytes of one character were written separately, 0xC3 and then 0xA9, and must come
    // out joined. The order of printf, printLine and raw writes must be kept too.
    EXPECT_EQ(collected.stdoutText(), "to stdout\na progress line\nraw \xC3\xA9\n");
    EXPECT_EQ(collected.stderrText(), "to stderr\n");
    // The saved descriptors exist only during a capture; -1 marks that there are none.
    EXPECT_EQ(capture.originalStdout(), -1);
    EXPECT_EQ(capture.originalStderr(), -1);
    EXPECT_FALSE(capture.isActive());
}

TEST(OutputCapture, StandardErrorArrivesWhileStandardOutputIsSilent) {
    Collected collected;
    OutputCapture capture;
    ASSERT_TRUE(capture.start(collected.deliver()));
    std::fprintf(stderr, "CRAWL ERROR: early\n");
    bool arrived = false;
    // Polls for up to 500 × 10 ms, about 5 seconds, before stop is called, so text released only
    // by stopping would not count.
    for (int i = 0; i < 500 && !arrived; ++i) {
        arrived = collected.stderrText() == "CRAWL ERROR: early\n";
        if (!arrived) usleep(10'000);
    }
    capture.stop();
    EXPECT_TRUE(arrived) << "standard error was held back until the capture ended";
}

TEST(OutputCapture, WritesReachTheRealOutputAgainAfterStop) {
    Collected first;
    OutputCapture capture;
    ASSERT_TRUE(capture.start(first.deliver()));
    capture.stop();
    ASSERT_TRUE(capture.waitForReaders(std::chrono::seconds(10)));

    ::testing::internal::CaptureStdout();
    printLine("after the capture");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "after the capture\n");
    // Text written after stop must not reach the old deliver function.
    EXPECT_EQ(first.stdoutText(), "");

    // The next capture starts fresh readers.
    Collected second;
    ASSERT_TRUE(capture.start(second.deliver()));
    printLine("second run");
    capture.stop();
    ASSERT_TRUE(capture.waitForReaders(std::chrono::seconds(10)));
    EXPECT_EQ(second.stdoutText(), "second run\n");
}

TEST(OutputCapture, StopWithoutCaptureChangesNothing) {
    OutputCapture capture;
    // Stopping an idle capture must not touch the real descriptors, as the line printed below
    // confirms.
    capture.stop();
    EXPECT_EQ(capture.originalStdout(), -1);
    ::testing::internal::CaptureStdout();
    printLine("still here");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still here\n");
}

TEST(OutputCapture, ASecondStartKeepsTheFirstCapture) {
    Collected collected;
    OutputCapture capture;
    ASSERT_TRUE(capture.start(collected.deliver()));
    const int saved = capture.originalStdout();
    EXPECT_FALSE(capture.start(collected.deliver()));
    // Had the second start saved descriptors again, it would have stored the pipe as the original
    // output, and stop could no longer restore the real one.
    EXPECT_EQ(capture.originalStdout(), saved);
    capture.stop();
    ASSERT_TRUE(capture.waitForReaders(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quillmark::app
