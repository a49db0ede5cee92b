// BrowserScope's leak check reads /proc: process environments (every browser process inherits the
// HOME its launcher set, a folder inside the scope's directory) and parent ids.
#include "support/browser_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "sitelens/utils/env.h"

namespace test_support {
namespace {

// What could be read; "" for a process that ended while it was read (the read fails with ESRCH,
// which the stream library reports by throwing).
std::string read_file(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

struct ProcessStat {
    char state = '?';
    long parent = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
std::optional<ProcessStat> read_stat(const std::filesystem::path& proc_dir) {
    const auto text = read_file(proc_dir / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
    ProcessStat stat;
    stat.state = text[close + 2];
    stat.parent = std::strtol(text.c_str() + close + 4, nullptr, 10);
    return stat;
}

constexpr int BROWSER_SLOTS = 2;

// An flock()ed slot file; the lock ends with the process, however the test ends.
int take_slot() {
    while (true) {
        for (int slot = 0; slot < BROWSER_SLOTS; ++slot) {
            const auto path = "/tmp/qm-browser-test-slot-" + std::to_string(slot) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace

bool chromium_installed() { return ::access(CHROMIUM_PATH, X_OK) == 0; }

BrowserScope::BrowserScope() : slot_fd_(take_slot()) {
    old_tmpdir_ = sitelens::env::get("TMPDIR");
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-browser-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    sitelens::env::set("TMPDIR", dir_.string());
}

BrowserScope::~BrowserScope() {
    if (old_tmpdir_) {
        sitelens::env::set("TMPDIR", *old_tmpdir_);
    } else {
        sitelens::env::unset("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ::close(slot_fd_);
}

std::vector<std::string> BrowserScope::leftovers() const {
    // A helper killed a moment ago may still be on its way out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto found = leftovers_now();
        if (found.empty() || std::chrono::steady_clock::now() >= give_up) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> BrowserScope::leftovers_now() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
        found.push_back("file left: " + entry.path().string());
    }
    const std::string home = "HOME=" + dir_.string() + "/";
    const long self = static_cast<long>(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = read_stat(entry.path());
        if (!stat) continue;  // gone meanwhile
        if (stat->parent == self) {
            found.push_back("child process left: " + name + " state " + stat->state);
            continue;
        }
        if (stat->state == 'Z') continue;  // a dead helper its own parent has yet to reap
        const auto environment = read_file(entry.path() / "environ");
        std::size_t start = 0;
        while (start < environment.size()) {
            const auto end = environment.find('\0', start);
            const auto variable = environment.substr(start, end - start);
            if (variable.rfind(home, 0) == 0) {
                found.push_back("browser process left: " + name + " " + read_file(entry.path() / "comm"));
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return found;
}

}  // namespace test_support
