// Starting, talking to and ending one browser child process over its DevTools pipe.
#include "sitelens/spa_renderer/browser_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "sitelens/log/facade.h"
#include "sitelens/utils/env.h"

namespace sitelens::spa_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::spa_renderer";

// A rendered document travels in one message; anything beyond this is a runaway page.
constexpr std::size_t MAX_MESSAGE_BYTES = 256u * 1024 * 1024;
// One read takes at most this much, so a longer message is put together in the inbox over several
// passes of receive().
constexpr std::size_t READ_CHUNK = 64 * 1024;
// Chromium's pipe mode expects exactly these two descriptor numbers, so they cannot be picked
// freely.
constexpr int CHILD_COMMAND_FD = 3;
constexpr int CHILD_EVENT_FD = 4;
// Descriptors given to the child are first moved at or above this, clear of 0-4.
constexpr int FIRST_FREE_FD = 10;

std::string errno_text(int error) { return std::strerror(error); }

// Resetting the variable to -1 makes a second call on it do nothing; stop() and the error paths in
// start() count on that.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Milliseconds left until `deadline`, rounded up, for poll().
int poll_timeout(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up matters near the end: with 0.4 ms left a truncated value would be 0, and the
    // caller's loop would spin without sleeping until the deadline; rounded up, it sleeps 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the value within an int. A wait cut short at 60 seconds is no time-out, which
    // is why callers look at the clock again when poll() returns 0.
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

// Blocks SIGPIPE on this thread while it lives, so a write to a pipe whose reader is gone fails
// with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken back before the
// old mask returns, unless one was already pending before.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        // Blocking comes before the look at pending signals, so a SIGPIPE arriving in between
        // stays pending and is counted as an earlier one.
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec no_wait{0, 0};
                // The zero time-out makes this take the pending signal without waiting for one; it
                // repeats only when another signal's handler interrupts it.
                while (sigtimedwait(&pipe_set_, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
        }
        // This has to come last: with the old mask back, a SIGPIPE still pending would be
        // delivered at once and could end the process.
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_set_;
    sigset_t old_mask_;
    bool was_pending_ = false;
};

// A relative TMPDIR is passed over because paths built from it would change meaning with the
// working directory.
std::filesystem::path temp_root() {
    const auto tmpdir = env::get("TMPDIR");
    if (tmpdir && !tmpdir->empty() && tmpdir->front() == '/') return *tmpdir;
    return "/tmp";
}

// Makes the folder with an empty "profile" folder in it; the browser log later goes beside the
// profile, not inside it. On success the caller owns the whole tree.
Result<std::filesystem::path> make_private_dir() {
    std::string pattern = (temp_root() / "quillmark-browser-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the string must be writable and holds the
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(fmt::format("Could not create a private browser folder in {}: {}", temp_root().string(),
                                errno_text(errno)));
    }
    const std::filesystem::path dir(pattern);
    // mkdtemp makes it 0700 already; say so plainly in case of an odd umask or platform.
    ::chmod(dir.c_str(), S_IRWXU);
    if (::mkdir((dir / "profile").c_str(), S_IRWXU) != 0) {
        // The removal below can change errno, so the cause is saved first. Nobody else owns the
        // folder yet, so it has to be removed here.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return fail(fmt::format("Could not create a browser profile folder: {}", errno_text(error)));
    }
    return dir;
}

// The folder may still be written to for a moment by helpers that were just killed.
void remove_private_dir(const std::filesystem::path& dir) {
    // Tries up to 20 times with 50 ms between, so a stubborn folder holds the caller for about a
    // second before the warning. A folder that is already gone counts as removed.
    std::error_code error;
    for (int attempt = 0; attempt < 20; ++attempt) {
        error.clear();
        std::filesystem::remove_all(dir, error);
        if (!error) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log::logf(log::Level::Warn, LOG_TARGET, "Could not remove the browser folder {}: {}", dir.string(),
              error.message());
}

// Moves `fd` to a close-on-exec descriptor at or above FIRST_FREE_FD.
Result<int> move_high(int& fd) {
    // Without this move the copies made in the child could overwrite each other: if the event end
    // happened to be descriptor 3, putting the command end at 3 would destroy it before it was
    // copied to 4. On failure `fd` stays open and remains the caller's to close.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
    if (high < 0) return fail(fmt::format("Could not set up the browser pipe: {}", errno_text(errno)));
    close_fd(fd);
    return high;
}

// Built from nothing rather than copied from ours, so no other variable of this process reaches
// the browser.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
    std::vector<std::string> environment;
    const auto path = env::get("PATH");
    environment.push_back("PATH=" + (path && !path->empty() ? *path : std::string("/usr/bin:/bin")));
    environment.push_back("HOME=" + home.string());
    if (const auto lang = env::get("LANG"); lang && !lang->empty()) environment.push_back("LANG=" + *lang);
    return environment;
}

// The pointers borrow the strings' own storage, so `texts` must outlive the result and stay
// unchanged. The closing null pointer is how the spawn call finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn with the descriptors, signals and process group the child must have.
Result<pid_t> spawn_child(const std::string& program, std::vector<std::string>& argv, std::vector<std::string>& envp,
                          int child_command_fd, int child_event_fd, const std::filesystem::path& log_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. A descriptor made by dup2 does not
    // inherit close-on-exec, so 3 and 4 survive the exec while their high-numbered sources do not.
    posix_spawn_file_actions_adddup2(&actions, child_command_fd, CHILD_COMMAND_FD);
    posix_spawn_file_actions_adddup2(&actions, child_event_fd, CHILD_EVENT_FD);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     S_IRUSR | S_IWUSR);
    // Has to follow the opening of standard output, since it copies that descriptor; both streams
    // then append to the same log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Whatever another thread left open without close-on-exec stays with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, CHILD_EVENT_FD + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    // A signal mask and ignored signals are inherited through exec, so both are reset; otherwise
    // the browser would start with whatever this thread had blocked or this process ignores.
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    // Group 0 means a new group whose id equals the child's own process id, which is what lets
    // stop() reach the whole group through the negated pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only if its flag is named here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    auto argv_pointers = c_strings(argv);
    auto envp_pointers = c_strings(envp);
    pid_t pid = -1;
    // The error number is the return value, not errno. `program` is used as a path; PATH is not
    // searched.
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv_pointers.data(),
                                    envp_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail(fmt::format("Could not start {}: {}", program, errno_text(error)));
    return pid;
}

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::start(const std::string& program,
                                                               std::vector<std::string> args) {
    for (const auto& arg : args) {
        // An argument vector cannot carry a NUL; cutting it silently would run something else.
        if (arg.find('\0') != std::string::npos) return fail("A browser argument contains a NUL byte");
    }
    auto dir = make_private_dir();
    if (!dir) return tl::unexpected(dir.error());

    // From here each early return destroys `process`, whose stop() closes our pipe ends and
    // removes the folder. The child's ends are not its members, so the code below closes them by
    // hand. The constructor is private, which rules out make_unique.
    std::unique_ptr<BrowserProcess> process(new BrowserProcess());
    process->private_dir_ = *dir;  // from here on the destructor removes it

    int command_pipe[2];
    int event_pipe[2];
    if (::pipe2(command_pipe, O_CLOEXEC) != 0) return fail(fmt::format("Could not create a pipe: {}", errno_text(errno)));
    int child_command_fd = command_pipe[0];
    process->command_fd_ = command_pipe[1];
    if (::pipe2(event_pipe, O_CLOEXEC) != 0) {
        close_fd(child_command_fd);
        return fail(fmt::format("Could not create a pipe: {}", errno_text(errno)));
    }
    process->event_fd_ = event_pipe[0];
    int child_event_fd = event_pipe[1];

    auto high_command = move_high(child_command_fd);
    auto high_event = move_high(child_event_fd);
    if (!high_command || !high_event) {
        // A move that worked has closed its source and set it to -1, so only the high copy needs
        // closing; a move that failed left its source open, and close_fd below takes care of that
        // one.
        if (high_command) ::close(*high_command);
        if (high_event) ::close(*high_event);
        close_fd(child_command_fd);
        close_fd(child_event_fd);
        return tl::unexpected(!high_command ? high_command.error() : high_event.error());
    }
    child_command_fd = *high_command;
    child_event_fd = *high_event;

    std::vector<std::string> argv;
    argv.push_back(program);
    for (auto& arg : args) argv.push_back(std::move(arg));
    argv.push_back("--user-data-dir=" + (*dir / "profile").string());
    auto envp = child_environment(*dir);

    auto pid = spawn_child(program, argv, envp, child_command_fd, child_event_fd, *dir / "browser.log");
    // The child holds its own copies; ours would hide the pipe's end from us.
    close_fd(child_command_fd);
    close_fd(child_event_fd);
    // Checked only after the child's ends are closed, so they are released whether or not the
    // spawn worked.
    if (!pid) return tl::unexpected(pid.error());
    process->pid_ = *pid;

    ::fcntl(process->command_fd_, F_SETFL, ::fcntl(process->command_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(process->event_fd_, F_SETFL, ::fcntl(process->event_fd_, F_GETFL) | O_NONBLOCK);
    return process;
}

// With no grace a running child is killed at once. For an object that start() gave up on, pid_ is
// still -1 and only the descriptors and the folder are dealt with.
BrowserProcess::~BrowserProcess() { stop(std::chrono::milliseconds(0)); }

Result<void> BrowserProcess::send(std::string_view message, Clock::time_point deadline) {
    if (command_fd_ < 0) return fail("The browser pipe is closed");
    std::string framed(message);
    framed.push_back('\0');
    SigpipeBlock block_sigpipe;
    std::size_t written = 0;
    // Our end does not block, so a write may take only part of the message, and `written` marks
    // where the next one resumes. The deadline matters only once the pipe is full: a message that
    // fits is sent even if the deadline has passed.
    while (written < framed.size()) {
        const ssize_t count = ::write(command_fd_, framed.data() + written, framed.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EPIPE) return fail("The browser closed its DevTools pipe");
        if (count < 0 && errno != EAGAIN) return fail(fmt::format("Could not write to the browser: {}", errno_text(errno)));
        // Reached when the pipe has no room; sleeps until the browser has read some of it or the
        // time is up.
        pollfd waiting{command_fd_, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, poll_timeout(deadline));
        if (ready < 0 && errno != EINTR) return fail(fmt::format("Could not write to the browser: {}", errno_text(errno)));
        if (ready == 0 && Clock::now() >= deadline) return fail("Timed out writing to the browser");
    }
    return {};
}

Result<std::optional<std::string>> BrowserProcess::receive(Clock::time_point deadline) {
    while (true) {
        // Resumes where the last search stopped, so a large message is not rescanned for each
        // chunk. With "abc" in the inbox scanned_ is 3; after "d", a NUL and "e" arrive, the
        // search starts at 3, finds the NUL at 4, hands out "abcd" and leaves "e".
        const auto end = inbox_.find('\0', scanned_);
        if (end != std::string::npos) {
            std::string message = inbox_.substr(0, end);
            inbox_.erase(0, end + 1);
            // The remaining bytes have moved to the front and may already hold whole messages, so
            // the next search starts from 0.
            scanned_ = 0;
            return message;
        }
        scanned_ = inbox_.size();
        // Tested after the search, so it limits a message whose end has not arrived, not several
        // complete ones waiting together.
        if (inbox_.size() > MAX_MESSAGE_BYTES) return fail("The browser sent a message larger than 256 MiB");
        if (pipe_closed_ || event_fd_ < 0) return fail("The browser closed its DevTools pipe");

        pollfd waiting{event_fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("Could not read from the browser: {}", errno_text(errno)));
        }
        if (ready == 0) {
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }
        char chunk[READ_CHUNK];
        const ssize_t count = ::read(event_fd_, chunk, sizeof chunk);
        if (count > 0) {
            inbox_.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            // Only noted here; the next pass turns it into the error, and later calls fail the
            // same way without touching the pipe.
            pipe_closed_ = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            return fail(fmt::format("Could not read from the browser: {}", errno_text(errno)));
        }
    }
}

// Sends the browser nothing: a caller that wants a clean exit must ask for it beforehand. The
// order is fixed: wait, kill the group, reap, close the pipe, then delete the folder, which the
// processes write to while they live. Each part clears its own member, so a repeated call finds
// nothing to do.
void BrowserProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        // WNOWAIT leaves the child a zombie, so its id, which is also its group's id, cannot be
        // reused before the group is killed below.
        const auto deadline = Clock::now() + grace;
        bool still_ours = true;
        while (true) {
            // Zeroed because waitid also returns 0 when the child is still running; only si_pid
            // tells the two cases apart.
            siginfo_t info{};
            const int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if (result < 0 && errno == EINTR) continue;
            // Reaped elsewhere (or SIGCHLD ignored): its id may be reused, so it is not ours to kill.
            if (result < 0) still_ours = false;
            const bool exited = result == 0 && info.si_pid == pid_;
            // Looks at least once even with no grace; with 3000 ms it looks about every 20 ms and
            // leaves early once the child has exited.
            if (!still_ours || exited || Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (still_ours) {
            // The helpers (zygotes, renderers, GPU and network processes) share the group.
            ::kill(-pid_, SIGKILL);
            // Reaping comes after the kill because it frees the process id. It is needed even when
            // the child exited by itself, as the check above left it a zombie.
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    close_fd(command_fd_);
    close_fd(event_fd_);
    if (!private_dir_.empty()) {
        remove_private_dir(private_dir_);
        private_dir_.clear();
    }
}

// Reads the whole log from disk on each call, and the log goes with the folder, so ask before
// stop(). A log that cannot be opened gives "".
std::string BrowserProcess::last_log_line() const {
    if (private_dir_.empty()) return "";
    std::ifstream log_file(private_dir_ / "browser.log");
    std::string line;
    std::string last;
    while (std::getline(log_file, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    }
    return last;
}

}  // namespace sitelens::spa_renderer
