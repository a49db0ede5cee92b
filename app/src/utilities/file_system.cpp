// File-system helpers over POSIX calls.
#include "utilities/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quillmark::app::fs {
namespace {

// Wraps file-system calls so that failures come back as values instead of exceptions or a bare
// errno. Reading, writing and creating folders return a result with the error's description, while
// the two directory lookups return an empty string. The path helper serves both the search for the
// program's own folder and the choice of where a write puts its temporary file.
std::string errorText(int error) { return std::strerror(error); }

// Works on the text alone, without touching the disk: "notes.txt" gives ".", "/notes.txt" gives
// "/", and "/etc/app/x" gives "/etc/app".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string executableDirectory() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    return directoryOf(std::string(buffer.data(), static_cast<size_t>(length)));
}

std::string userConfigDirectory() {
    // Read once at start-up on the main thread, before any crawl thread exists.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    // An empty HOME counts as unset; otherwise the result would be "/.config".
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config";
    return {};
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

IoResult createDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return {false, error.message()};
    if (!isDirectory(path)) return {false, errorText(ENOTDIR)};
    return {true, ""};
}

ReadResult readWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, errorText(errno)};
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            close(fd);
            return {std::nullopt, errorText(error)};
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return {std::move(content), {}};
}

IoResult writeFileAtomically(const std::string& path, std::string_view content) {
    // rename works only within one file system, so the temporary file sits beside its target.
    std::string temporary = directoryOf(path) + "/.quillmark-XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return {false, errorText(errno)};
    const auto fail = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        return IoResult{false, errorText(error)};
    };
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write may take fewer bytes than offered, so the next round starts after those accepted.
        written += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return fail(errno);
    // From here on the fail helper is not used, because it would close the descriptor a second
    // time.
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return {false, errorText(error)};
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return {false, errorText(error)};
    }
    return {true, {}};
}

}  // namespace quillmark::app::fs
