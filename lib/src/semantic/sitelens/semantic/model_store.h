// Where the sentence-embedding model's weights file lives: the places searched for it, the SHA-256
// check that proves a copy intact, and the one-time download into the per-user data directory
// (a part file per process and attempt, a size cap, the digest checked before one atomic rename).
// The download address and the expected digest are build settings, and QMK_MODEL_URL in the
// environment replaces the address at run time; with no digest configured a found file is used
// unverified and nothing is downloaded or deleted. A failed download leaves no file and no folder
// of its own behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "sitelens/types/error.h"

namespace sitelens::semantic::model_store {

using std::filesystem::path;

inline constexpr std::string_view MODEL_NAME = "all-MiniLM-L12-v2";
inline constexpr std::string_view WEIGHTS_FILE = "model.safetensors";
inline constexpr std::string_view MODEL_PATH_VARIABLE = "QMK_MODEL_PATH";
inline constexpr std::string_view MODEL_URL_VARIABLE = "QMK_MODEL_URL";
inline constexpr std::uint64_t DOWNLOAD_LIMIT = 209'715'200;
inline constexpr std::uint64_t PROGRESS_STEP = 26'214'400;
inline constexpr std::chrono::seconds STALE_PART_AGE{900};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
inline constexpr std::chrono::seconds IDLE_TIMEOUT{60};

// The build's settings (empty digest: verification, downloads and deletions are off); a non-empty
// QMK_MODEL_URL in the environment replaces the build's address.
std::string download_url();
std::string expected_digest();

// Replaces both settings while it lives. For tests: a generated model's digest cannot be a build
// setting. One at a time.
class SettingsOverride {
public:
    SettingsOverride(std::string url, std::string digest);
    ~SettingsOverride();
    SettingsOverride(const SettingsOverride&) = delete;
    SettingsOverride& operator=(const SettingsOverride&) = delete;
};

struct ModelError {
    enum class Kind { NotFound, Download, Checksum, Io };
    Kind kind = Kind::Io;
    std::vector<path> searched;  // NotFound
    std::string url;             // NotFound
    std::string text;            // Download: the cause; Io: the error's own text
    path file;                   // Checksum
    bool removed = false;        // Checksum

    static ModelError not_found(std::vector<path> searched, std::string url);
    static ModelError download(std::string text);
    static ModelError checksum(path file, bool removed);
    static ModelError io(std::string text);

    std::string display() const;
    // "NotFound { searched: [...], url: ... }", "Download(...)", ...
    std::string debug() const;
    Error to_error() const { return Error(display()); }
};

template <class T>
using ModelResult = tl::expected<T, ModelError>;

// Component-wise equality: repeated and trailing separators and interior "." do not count; ".." is
// kept as it is.
bool same_path(const path& a, const path& b);

path as_dir(const path& p);
std::vector<path> candidate_dirs(const std::optional<path>& explicit_path);
// $XDG_DATA_HOME (absolute) or ~/.local/share, then com.korvane.quillmark/models/all-MiniLM-L12-v2;
// none without either.
std::optional<path> download_dir();
// The first candidate holding a regular model.safetensors; nothing is hashed.
std::optional<path> find_weights(const std::optional<path>& explicit_path);

Result<std::string> sha256_hex(const path& file);
Result<bool> sha256_matches(const path& file, std::string_view expected);

void sweep_stale_parts(const path& dir);

// One partial download: deleted when the guard goes while still armed.
class PartFile {
public:
    explicit PartFile(path file) : file_(std::move(file)) {}
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const path& file() const { return file_; }
    bool armed() const { return armed_; }
    void disarm() { armed_ = false; }
    // Disarms and deletes: true when the file is gone (or never existed).
    bool remove();

private:
    path file_;
    bool armed_ = true;
};

// "model.safetensors.part-<pid>-<n>", n from a process-wide counter.
std::string next_part_name();

// The progress rule of a download: a line at the first chunk and then each time another
// PROGRESS_STEP bytes have been written.
class DownloadProgress {
public:
    explicit DownloadProgress(std::optional<std::uint64_t> declared) : declared_(declared) {}
    // The line to log after `written` bytes in all, or none.
    std::optional<std::string> after(std::uint64_t written);

private:
    std::optional<std::uint64_t> declared_;
    std::uint64_t next_report_ = 0;
};

struct DownloadOptions {
    // A crawl with the network guard on downloads through the guard.
    bool net_guard = false;
    // A download that receives nothing for this long fails.
    std::chrono::seconds idle_timeout = IDLE_TIMEOUT;
};

ModelResult<path> ensure_weights_in(const std::optional<path>& explicit_path, const DownloadOptions& options = {});
ModelResult<path> ensure_weights_from(const std::vector<path>& candidates, const std::optional<path>& download_dir,
                                      std::string_view url, std::string_view expected,
                                      const DownloadOptions& options = {});
ModelResult<path> download_into(const path& dir, std::string_view url, std::string_view expected,
                                const DownloadOptions& options = {});
ModelResult<void> download_to(std::string_view url, PartFile& part, std::string_view expected,
                              const DownloadOptions& options = {});

}  // namespace sitelens::semantic::model_store
