// LogCapture: a process-wide list behind a mutex, filled by a plain-function callback.
#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

#include "sitelens/log/log.h"

namespace test_support {

namespace {

// Log texts from whichever thread emits them land in one shared list, and the mutex guards every
// read and write of it. Constructing a capture empties the list and then installs the callback;
// destroying it empties the callback slot but leaves the texts in place until the next clear.
std::mutex g_mutex;
std::vector<std::string> g_lines;

void collect(const char* text) {
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(text);
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    sitelens::log::set_log_callback(collect);
}

LogCapture::~LogCapture() { sitelens::log::set_log_callback(nullptr); }

// Returns a copy made under the lock, so the caller can iterate while other threads keep logging.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(g_mutex);
    return g_lines;
}

std::size_t LogCapture::count(std::string_view text) const {
    std::lock_guard lock(g_mutex);
    return static_cast<std::size_t>(std::count(g_lines.begin(), g_lines.end(), text));
}

std::size_t LogCapture::count_containing(std::string_view part) const {
    std::lock_guard lock(g_mutex);
    return static_cast<std::size_t>(std::count_if(g_lines.begin(), g_lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

}  // namespace test_support
