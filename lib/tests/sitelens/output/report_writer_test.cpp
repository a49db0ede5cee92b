/*
 * Drives ReportWriter over real descriptors: a pipe that nobody reads, a file the test opens and
 * lends out, and a file the writer creates from a path. Text given to write may be held until
 * flush, finish or the end of the writer's life, so a failure can show up later than the write
 * that caused it.
 */
#include "sitelens/output/report_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "report_fixture.h"

namespace sitelens::output {
namespace {

// A signal raised while blocked stays pending and would be delivered as soon as it is unblocked,
// so a leftover here would still end the process later.
bool sigpipe_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// With SIGPIPE's default action in place, a write into a pipe without a reader would end this
// test process; the writer must turn it into an error instead and leave nothing pending.
TEST(ReportWriter, PipeWithoutReaderIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction previous{};
    struct sigaction default_action{};
    // If SIGPIPE were inherited as ignored, the write would fail with a plain error by itself and
    // the test would prove nothing about the writer.
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, &previous);
    sigset_t mask_before;
    // With a null new set the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

    auto writer = ReportWriter::borrow(fds[1]);
    // The five bytes are only held at this point, so the write succeeds and the broken pipe
    // appears at the flush.
    ASSERT_TRUE(writer.write("line\n"));
    const auto flushed = writer.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(), "Broken pipe");
    EXPECT_FALSE(sigpipe_pending());
    sigset_t mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));

    sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
}

TEST(ReportWriter, BorrowedDescriptorStaysOpenAndLargeTextArrivesWhole) {
    testing::ReportFixture fixture;
    const std::string path = fixture.file("out.txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        auto writer = ReportWriter::borrow(fd);
        // The lines add up to 208,890 bytes, handed over in 20,000 small writes.
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            expected += line;
            ASSERT_TRUE(writer.write(line));
        }
        ASSERT_TRUE(writer.finish());
        // A finished writer refuses more text, and the comparison at the end shows that "late" did
        // not reach the file.
        EXPECT_FALSE(writer.write("late"));
    }
    // This works only if the writer left the descriptor open. The tail lands right after the
    // report because the file offset belongs to the same open descriptor.
    EXPECT_EQ(::write(fd, "tail", 4), 4);
    ::close(fd);
    EXPECT_EQ(testing::read_file(path), expected + "tail");
}

// What was produced before a failure elsewhere stays in the file.
TEST(ReportWriter, DroppedWriterKeepsWhatItHeld) {
    testing::ReportFixture fixture;
    const std::string path = fixture.file("partial.txt");
    {
        auto writer = ReportWriter::create_file(path);
        ASSERT_TRUE(writer);
        // Neither flush nor finish follows, so the line reaches the file only through the writer's
        // destructor.
        ASSERT_TRUE(writer->write("first line\n"));
    }
    EXPECT_EQ(testing::read_file(path), "first line\n");
}

}  // namespace
}  // namespace sitelens::output
