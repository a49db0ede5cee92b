// Output capture over pipe/dup/dup2 with one reader thread per pipe.
#include "services/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>

#include "utilities/utf8_chunk_decoder.h"

namespace quillmark::app {

// Swaps descriptors 1 and 2 for the write ends of two pipes and later puts the saved originals
// back. Each pipe has a detached thread that decodes bytes to text and passes it to the caller's
// function until end of file or until that function returns false. The saved descriptors double as
// the state: both at -1 means no capture. The threads share just a counter block with the capture
// object, so they may outlive it.
void printLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void printErrorLine(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Owned jointly by the capture and its threads; a new start makes a fresh block, so late threads
// of an earlier capture cannot disturb the new count.
struct OutputCapture::Readers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

namespace {

void closeIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Owns readFd and closes it on the way out. End of file comes once the last write end of the pipe
// is closed.
void readUntilEnd(int readFd, ConsoleColor color, OutputCapture::Deliver deliver) {
    Utf8ChunkDecoder decoder;
    char buffer[8192];
    bool receiving = true;
    while (receiving) {
        const ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string text = decoder.decode(std::string_view(buffer, static_cast<size_t>(n)));
        if (!text.empty()) receiving = deliver(std::move(text), color);
    }
    if (std::string rest = decoder.finish(); receiving && !rest.empty()) deliver(std::move(rest), color);
    close(readFd);
}

}  // namespace

OutputCapture::~OutputCapture() { stop(); }

bool OutputCapture::start(Deliver deliver) {
    std::lock_guard lock(mutex_);
    if (originalStdout_ >= 0 || originalStderr_ >= 0) return false;
    closeIfOpen(stdoutWrite_);
    closeIfOpen(stderrWrite_);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        printLine("Warning: Failed to create pipes for output capture");
        return false;
    }
    // A reader that has ended must not kill the process through a later write.
    std::signal(SIGPIPE, SIG_IGN);

    // Text buffered before the switch must still go to the original destination, not into the
    // pipes.
    std::fflush(stdout);
    std::fflush(stderr);
    originalStdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    originalStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // The library may print without flushing; line buffering gets each line into the pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    stdoutWrite_ = outPipe[1];
    stderrWrite_ = errPipe[1];

    readers_ = std::make_shared<Readers>();
    // Set before the threads exist, so that a waiter cannot see zero early.
    readers_->running = 2;
    for (const auto& [readFd, color] : {std::pair{outPipe[0], colors::white}, std::pair{errPipe[0], colors::red}}) {
        std::thread([readFd, color, deliver, readers = readers_] {
            readUntilEnd(readFd, color, deliver);
            std::lock_guard readersLock(readers->mutex);
            --readers->running;
            readers->ended.notify_all();
        }).detach();
    }
    return true;
}

void OutputCapture::stop() {
    std::lock_guard lock(mutex_);
    // Flushed while 1 and 2 still lead to the pipes, so the last buffered text is captured too.
    std::fflush(stdout);
    std::fflush(stderr);
    if (originalStdout_ >= 0) {
        dup2(originalStdout_, STDOUT_FILENO);
        closeIfOpen(originalStdout_);
    }
    if (originalStderr_ >= 0) {
        dup2(originalStderr_, STDERR_FILENO);
        closeIfOpen(originalStderr_);
    }
    closeIfOpen(stdoutWrite_);
    closeIfOpen(stderrWrite_);
}

int OutputCapture::originalStdout() const {
    std::lock_guard lock(mutex_);
    return originalStdout_;
}

int OutputCapture::originalStderr() const {
    std::lock_guard lock(mutex_);
    return originalStderr_;
}

bool OutputCapture::isActive() const {
    std::lock_guard lock(mutex_);
    return originalStdout_ >= 0 || originalStderr_ >= 0;
}

// Waits on its own reference with mutex_ released, so stop() can run meanwhile. True when nothing
// was ever captured, false on timeout.
bool OutputCapture::waitForReaders(std::chrono::milliseconds timeout) const {
    std::shared_ptr<Readers> readers;
    {
        std::lock_guard lock(mutex_);
        readers = readers_;
    }
    if (!readers) return true;
    std::unique_lock readersLock(readers->mutex);
    return readers->ended.wait_for(readersLock, timeout, [&] { return readers->running == 0; });
}

}  // namespace quillmark::app
