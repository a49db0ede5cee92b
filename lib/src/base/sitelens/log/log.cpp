// File logger and host callback.
#include "sitelens/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sitelens/utils/redact.h"
#include "sitelens/utils/time.h"

namespace sitelens::log {
namespace {

constexpr std::string_view KEYED_TARGET = "quillmark_lib::sitelens::log";

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};

struct LogFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
};
LogFile& log_file() {
    static LogFile* f = new LogFile;  // never freed: records may arrive during process exit
    return *f;
}

struct LogCallback {
    std::mutex mutex;
    Callback callback = nullptr;
};
LogCallback& log_callback() {
    static LogCallback* c = new LogCallback;
    return *c;
}

std::once_flag g_install_file_logger;
std::atomic<bool> g_logger_installed{false};

void write_line(Level level, std::string_view target, std::string_view message) {
    const std::string line = fmt::format("{} [{}] {}: {}\n", time::local_timestamp(), level_name(level), target,
                                         redact::mask_url_passwords(message));
    auto& lf = log_file();
    std::lock_guard lock(lf.mutex);
    if (lf.file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), lf.file);
    std::fflush(lf.file);
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

bool enabled(Level level) {
    return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed) && level != Level::Off;
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

void record(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    // The file logger writes Error, Warn and Info only.
    if (level == Level::Debug || level == Level::Trace) return;
    write_line(level, target, message);
}

bool shown(Level level) {
    // Until a log file is first set the callback channel alone is open, as for keyed records.
    return enabled(level) || (level != Level::Off && !g_logger_installed.load());
}

void record_and_show(Level level, std::string_view target, std::string_view message) {
    if (!shown(level)) return;
    record(level, target, message);
    invoke_callback(message);
}

Result<void> set_log_file(const std::optional<std::string>& path) {
    std::FILE* opened = nullptr;
    if (path && !path->empty()) {
        const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return fail(std::strerror(errno));
        opened = ::fdopen(fd, "a");
        if (opened == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
    }
    std::call_once(g_install_file_logger, [] {
        set_max_level(Level::Info);
        g_logger_installed.store(true);
    });
    auto& lf = log_file();
    std::lock_guard lock(lf.mutex);
    if (lf.file != nullptr) std::fclose(lf.file);
    lf.file = opened;
    return {};
}

void set_log_callback(Callback callback) {
    auto& lc = log_callback();
    std::lock_guard lock(lc.mutex);
    lc.callback = callback;
}

void invoke_callback(std::string_view text) {
    auto& lc = log_callback();
    std::lock_guard lock(lc.mutex);
    if (lc.callback == nullptr) return;
    // A text holding NUL reaches the host cut at the NUL.
    const std::string buffer = redact::mask_url_passwords(text);
    lc.callback(buffer.c_str());
}

void record_and_notify(Level level, std::string_view text) {
    // Until a log file is first set the level is Off only because no file was asked for; the
    // callback channel works from the start. After that, a level that drops the record drops it
    // from both channels.
    if (!enabled(level)) {
        if (g_logger_installed.load()) return;
        invoke_callback(text);
        return;
    }
    record(level, KEYED_TARGET, text);
    invoke_callback(text);
}

}  // namespace sitelens::log
