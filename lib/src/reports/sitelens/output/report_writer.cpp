// Buffered report output over a POSIX descriptor.
#include "sitelens/output/report_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace sitelens::output {
namespace {

constexpr std::size_t BLOCK_SIZE = 64 * 1024;

tl::unexpected<Error> system_error(int error) { return fail(std::system_category().message(error)); }

// A reader that went away turns a write into SIGPIPE, whose default action ends the process. A
// library may neither die of it nor change the host's handler, so the signal is blocked on this
// thread around the write, and one that the write raised is taken back before unblocking.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeBlocked() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{};
            sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    void note_broken_pipe() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

Result<void> write_all(int fd, std::string_view text) {
    SigpipeBlocked blocked;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EPIPE) blocked.note_broken_pipe();
            return system_error(error);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<ReportWriter> ReportWriter::create_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return system_error(errno);
    return ReportWriter(fd, true);
}

ReportWriter ReportWriter::borrow(int fd) { return ReportWriter(fd, false); }

ReportWriter::ReportWriter(ReportWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_), buffer_(std::move(other.buffer_)) {
    other.buffer_.clear();
}

ReportWriter::~ReportWriter() {
    if (fd_ < 0) return;
    (void)flush();
    if (owned_) ::close(fd_);
}

Result<void> ReportWriter::write(std::string_view text) {
    if (fd_ < 0) return fail("report output already finished");
    buffer_.append(text);
    if (buffer_.size() < BLOCK_SIZE) return {};
    return flush();
}

Result<void> ReportWriter::flush() {
    if (buffer_.empty()) return {};
    auto written = write_all(fd_, buffer_);
    // What failed to go out is dropped, so the destructor does not try it a second time.
    buffer_.clear();
    return written;
}

Result<void> ReportWriter::finish() {
    if (fd_ < 0) return {};
    auto flushed = flush();
    const int fd = std::exchange(fd_, -1);
    if (owned_ && ::close(fd) != 0 && flushed) return system_error(errno);
    return flushed;
}

}  // namespace sitelens::output
