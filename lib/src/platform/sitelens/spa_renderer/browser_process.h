// One headless-browser child process and the DevTools pipe to it. The child reads commands from
// its descriptor 3 and writes answers and events to its descriptor 4, each message one JSON text
// ended by a NUL byte. This file moves those messages with deadlines and owns the process and its
// private folder until both are gone; what the messages say is devtools_connection.cpp's business.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

using Clock = std::chrono::steady_clock;

class BrowserProcess {
public:
    // Starts `program` with `args` and "--user-data-dir=" naming a fresh profile inside a new
    // private folder (mode 0700) under the temp directory. The child gets an argument vector (no
    // shell), only PATH, LANG and HOME (the private folder) in its environment, /dev/null as
    // input, a log file in the private folder as output, descriptors 3 and 4 for the pipe and
    // nothing else; it leads a process group of its own, so its helpers can be ended with it.
    static Result<std::unique_ptr<BrowserProcess>> start(const std::string& program, std::vector<std::string> args);

    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;
    // Kills what still runs, reaps the child and removes the private folder.
    ~BrowserProcess();

    // Writes one message (a NUL is appended). A child that has gone is an error, never a signal.
    Result<void> send(std::string_view message, Clock::time_point deadline);
    // The next message, or none when `deadline` passed first. The pipe's end is an error.
    Result<std::optional<std::string>> receive(Clock::time_point deadline);

    // Gives the child until `grace` has passed to exit by itself, then kills its whole process
    // group, reaps it and removes the private folder. Safe to call more than once.
    void stop(std::chrono::milliseconds grace);

    pid_t pid() const { return pid_; }
    const std::filesystem::path& private_dir() const { return private_dir_; }
    // The last line the child wrote to its log that is not blank; "" when none.
    std::string last_log_line() const;

private:
    BrowserProcess() = default;

    pid_t pid_ = -1;
    int command_fd_ = -1;   // our end of the child's descriptor 3
    int event_fd_ = -1;     // our end of the child's descriptor 4
    bool pipe_closed_ = false;
    std::string inbox_;     // bytes read but not yet handed out
    std::size_t scanned_ = 0;  // inbox_ bytes already known to hold no NUL
    std::filesystem::path private_dir_;
};

}  // namespace sitelens::spa_renderer
