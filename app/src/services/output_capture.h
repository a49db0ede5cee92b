// Redirects the whole process's standard output and error into two pipes for the length of one
// crawl and hands what arrives there, chunk by chunk, to a delivery function: standard output in
// white, standard error in red. Two readers read at the same time, so neither stream waits for
// the other. Also the application's own "print" to standard output.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "models/console_color.h"

namespace quillmark::app {

// Writes the text and a line break to standard output and flushes, so the line reaches the
// capture pipe (or the terminal) at once.
void printLine(std::string_view text);
// The same on standard error.
void printErrorLine(std::string_view text);

class OutputCapture {
public:
    // Called on a reader thread with each chunk; returns false when nobody is left to receive
    // output, which ends that reader.
    using Deliver = std::function<bool(std::string text, ConsoleColor color)>;

    OutputCapture() = default;
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    ~OutputCapture();

    // Starts capturing; false (after printing a warning) when the pipes cannot be made. A second
    // start while capturing changes nothing and returns false.
    bool start(Deliver deliver);
    // Restores descriptors 1 and 2 and closes the pipes' write ends; the readers then deliver
    // what is left and end. Without an active capture it only releases what is held.
    void stop();

    int originalStdout() const;
    int originalStderr() const;
    bool isActive() const;

    // Waits until the readers of the last capture have ended (they end after stop()).
    bool waitForReaders(std::chrono::milliseconds timeout) const;

private:
    struct Readers;

    mutable std::mutex mutex_;
    int stdoutWrite_ = -1;
    int stderrWrite_ = -1;
    int originalStdout_ = -1;
    int originalStderr_ = -1;
    std::shared_ptr<Readers> readers_;
};

}  // namespace quillmark::app
