// The model store (see the header). Hashing and downloading block the calling thread; the crawl
// driver calls this once, before crawling.
#include "sitelens/semantic/model_store.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "sitelens/http/client.h"
#include "sitelens/http/status.h"
#include "sitelens/log/facade.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/utils/env.h"


namespace sitelens::semantic::model_store {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::semantic::model_store";
constexpr std::size_t HASH_BUFFER = 1'048'576;
constexpr std::string_view APP_ID = "com.korvane.quillmark";

// Shared by all threads of the process; each download attempt takes the next value, so two
// attempts in one process never write the same part file.
std::atomic<std::uint64_t> part_counter{0};

// sweep_stale_parts recognises part files by this prefix, and next_part_name spells the same
// beginning in its own format string, so the two must change together.
std::string part_prefix() { return std::string(WEIGHTS_FILE) + ".part-"; }

// Two lower-case digits per byte, high half first: the byte 0x3A gives "3a". Digests are compared
// as text, so an expected digest has to be written in lower case as well.
std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

// A running SHA-256. The constructor starts it, update may be called any number of times, and
// finish closes it, so finish is called once and last. The 32-byte result becomes 64 hex digits.
struct DigestContext {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    DigestContext() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        return hex(digest, length);
    }
};

// Splits on '/' and drops empty and "." parts, keeping a leading "/" as a part of its own so that
// absolute and relative paths stay different. "/a//b/./c/" gives "/", "a", "b", "c", and so does
// "/a/b/c". Symbolic links are not resolved and the disk is not touched.
std::vector<std::string> components(const path& p) {
    std::vector<std::string> parts;
    const std::string text = p.string();
    if (!text.empty() && text.front() == '/') parts.emplace_back("/");
    std::size_t start = 0;
    // The bound is <= so that the end of the text counts as a last separator: the empty piece
    // found there is dropped, and start then moves past the size and ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// An error, such as a folder that may not be entered, counts as "no file" instead of throwing.
// Symbolic links are followed, so a link to a regular file passes.
bool is_existing_file(const path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::string joined(const std::vector<path>& paths) {
    std::string text;
    for (const auto& p : paths) {
        if (!text.empty()) text += ", ";
        text += p.string();
    }
    return text;
}

std::string quoted_debug(const std::string& text) { return "\"" + text + "\""; }

// Called with statuses from 400 to 599, which is why one comparison tells the two classes apart:
// 404 is a client error, 503 a server error.
std::string status_error_text(int status, std::string_view url) {
    return fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server",
                       http::status_text(status), url);
}

}  // namespace

namespace {

// Guards settings_override, which download_url and expected_digest read and SettingsOverride sets
// and clears.
std::mutex settings_mutex;
std::optional<std::pair<std::string, std::string>> settings_override;

}  // namespace

// The order of precedence is a live SettingsOverride, then a non-empty environment variable, then
// the build's address. The inner block releases the lock before the environment is read.
std::string download_url() {
    {
        std::lock_guard lock(settings_mutex);
        if (settings_override) return settings_override->first;
    }
    if (auto url = env::get(std::string(MODEL_URL_VARIABLE)); url && !url->empty()) return std::move(*url);
    return std::string(QMK_MODEL_URL);
}

// Unlike the address, the digest has no environment replacement: changing where the file comes
// from does not change which file is accepted.
std::string expected_digest() {
    std::lock_guard lock(settings_mutex);
    return settings_override ? settings_override->second : std::string(QMK_MODEL_SHA256);
}

SettingsOverride::SettingsOverride(std::string url, std::string digest) {
    std::lock_guard lock(settings_mutex);
    settings_override.emplace(std::move(url), std::move(digest));
}

// Clears the override instead of bringing back an earlier one, so nested overrides would leave the
// build's settings in force after the inner one ends.
SettingsOverride::~SettingsOverride() {
    std::lock_guard lock(settings_mutex);
    settings_override.reset();
}

// Each of these factories sets the kind and the fields that belong to it; the others keep their
// defaults, and display and debug read them by kind.
ModelError ModelError::not_found(std::vector<path> searched, std::string url) {
    ModelError e;
    e.kind = Kind::NotFound;
    e.searched = std::move(searched);
    e.url = std::move(url);
    return e;
}
ModelError ModelError::download(std::string text) {
    ModelError e;
    e.kind = Kind::Download;
    e.text = std::move(text);
    return e;
}
ModelError ModelError::checksum(path file, bool removed) {
    ModelError e;
    e.kind = Kind::Checksum;
    e.file = std::move(file);
    e.removed = removed;
    return e;
}
ModelError ModelError::io(std::string text) {
    ModelError e;
    e.kind = Kind::Io;
    e.text = std::move(text);
    return e;
}

std::string ModelError::display() const {
    switch (kind) {
        case Kind::NotFound:
            return fmt::format(
                "the semantic model ({}/{}) was not found in {} and downloading is disabled; download it from {} or set {}",
                MODEL_NAME, WEIGHTS_FILE, joined(searched), url, MODEL_PATH_VARIABLE);
        case Kind::Download: return fmt::format("downloading the semantic model from {} failed: {}", download_url(), text);
        case Kind::Checksum:
            if (removed) return fmt::format("{} did not match the expected SHA-256 and was deleted", file.string());
            return fmt::format(
                "{} did not match the expected SHA-256 and could not be deleted; delete or replace it, or set {} to a "
                "directory with a good copy",
                file.string(), MODEL_PATH_VARIABLE);
        case Kind::Io: return text;
    }
    return text;
}

std::string ModelError::debug() const {
    switch (kind) {
        case Kind::NotFound: {
            std::string list;
            for (const auto& p : searched) list += (list.empty() ? "" : ", ") + quoted_debug(p.string());
            // Doubled braces are fmt's escape for a single printed brace.
            return fmt::format("NotFound {{ searched: [{}], url: {} }}", list, quoted_debug(url));
        }
        case Kind::Download: return fmt::format("Download({})", quoted_debug(text));
        case Kind::Checksum:
            return fmt::format("Checksum {{ path: {}, removed: {} }}", quoted_debug(file.string()), removed);
        case Kind::Io: return fmt::format("Io({})", quoted_debug(text));
    }
    return {};
}

bool same_path(const path& a, const path& b) { return components(a) == components(b); }

// Lets a setting name either the model's folder or a file in it. "/m/model.safetensors" becomes
// "/m"; "/m/other.bin" also becomes "/m", with a warning because that file itself will not be
// used. A bare file name has no parent part and is returned unchanged, as is a path that does not
// exist.
path as_dir(const path& p) {
    if (p.has_parent_path() && is_existing_file(p)) {
        const path parent = p.parent_path();
        if (p.filename() != WEIGHTS_FILE) {
            log::logf(log::Level::Warn, LOG_TARGET, "{} is a file; only {} in {} is searched", p.string(), WEIGHTS_FILE,
                      parent.string());
        }
        return parent;
    }
    return p;
}

std::optional<path> download_dir() {
    path base;
    // The base has to be absolute: an empty or relative XDG_DATA_HOME is ignored and HOME is
    // tried, so the download folder never depends on the current directory through this variable.
    if (const auto data_home = env::get("XDG_DATA_HOME"); data_home && !data_home->empty() && data_home->front() == '/') {
        base = *data_home;
    } else if (const auto home = env::get("HOME"); home && !home->empty()) {
        base = path(*home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / APP_ID / "models" / MODEL_NAME;
}

// The order is the priority, since find_weights and ensure_weights_from take the first usable
// entry. Folders are listed without checking that they exist, and one folder may appear twice, for
// instance when the explicit path names the download folder.
std::vector<path> candidate_dirs(const std::optional<path>& explicit_path) {
    std::vector<path> dirs;
    if (explicit_path) dirs.push_back(as_dir(*explicit_path));
    if (const auto variable = env::get(std::string(MODEL_PATH_VARIABLE)); variable && !variable->empty()) {
        dirs.push_back(as_dir(*variable));
    }
    std::error_code ec;
    // On Linux this link leads to the running program, which lets a model shipped beside it be
    // found whatever the current directory is. If the link cannot be read, the three folders
    // derived from it are left out.
    const path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && executable.has_parent_path()) {
        const path e = executable.parent_path();
        dirs.push_back(e / "models" / MODEL_NAME);
        dirs.push_back(e / "lib" / "models" / MODEL_NAME);
        dirs.push_back(e / ".." / "Resources" / "models" / MODEL_NAME);
    }
    // Last, so a copy supplied by the user or shipped with the program wins over a downloaded one.
    if (auto dir = download_dir()) dirs.push_back(std::move(*dir));
    return dirs;
}

std::optional<path> find_weights(const std::optional<path>& explicit_path) {
    for (const auto& dir : candidate_dirs(explicit_path)) {
        const path file = dir / WEIGHTS_FILE;
        if (is_existing_file(file)) return file;
    }
    return std::nullopt;
}

// Reads the file in pieces of 1,048,576 bytes, so memory use does not grow with the file. An empty
// file is no error: it yields the digest of zero bytes.
Result<std::string> sha256_hex(const path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(fmt::format("could not open {}: {}", file.string(), std::strerror(errno)));
    DigestContext digest;
    std::vector<char> buffer(HASH_BUFFER);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes still count. A file of 1,500,000 bytes is hashed as 1,048,576 and then 451,424.
        if (in.gcount() > 0) digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Tests bad() and not fail(), because reaching the end of the file sets the fail bit too and
    // every successful read would be reported as an error.
    if (in.bad()) return fail(fmt::format("could not read {}", file.string()));
    return digest.finish();
}

// Three outcomes: true, false for a file that was read but differs, and an error for one that
// could not be read. ensure_weights_from relies on the difference, as it deletes only on false.
Result<bool> sha256_matches(const path& file, std::string_view expected) {
    auto digest = sha256_hex(file);
    if (!digest) return tl::unexpected(digest.error());
    return *digest == expected;
}

// Removes part files left by processes that ended before cleaning up. Problems are logged or
// passed over and never returned, so a failed sweep does not stop the download that follows.
void sweep_stale_parts(const path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) return;
    const std::string prefix = part_prefix();
    // The closing "-" keeps process 12 from taking the files of process 123 for its own.
    const std::string own = prefix + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-";
    const auto now = std::filesystem::file_time_type::clock::now();
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.starts_with(own)) continue;
        std::error_code time_error;
        const auto modified = it->last_write_time(time_error);
        // A file whose time is unreadable or lies in the future has no usable age and is left
        // alone.
        if (time_error || modified > now) continue;
        // A recent change may mean another process is still writing. The cast cuts to whole
        // seconds, so a file 899.9 seconds old stays and one of 900 seconds goes.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - modified) < STALE_PART_AGE) continue;
        std::error_code removed;
        std::filesystem::remove(it->path(), removed);
        if (!removed) {
            log::logf(log::Level::Info, LOG_TARGET, "removed stale partial download {}", it->path().string());
        } else {
            log::logf(log::Level::Warn, LOG_TARGET, "could not remove stale partial download {} ({})",
                      it->path().string(), removed.message());
        }
    }
}

PartFile::~PartFile() {
    if (armed_) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
}

// Disarms before deleting, so the destructor makes no second attempt even when this one fails. A
// missing file sets no error and therefore counts as gone.
bool PartFile::remove() {
    armed_ = false;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    return !ec;
}

// The process id separates processes and the counter separates attempts within one, so
// simultaneous downloads into the same folder write different files.
std::string next_part_name() {
    const std::uint64_t n = part_counter.fetch_add(1);
    return fmt::format("{}.part-{}-{}", WEIGHTS_FILE, static_cast<std::uint32_t>(::getpid()), n);
}

// next_report_ starts at 0, so the first call reports. The next threshold is counted from the
// amount just reported, not from fixed multiples: after a first chunk of 16,384 bytes it is
// 26,230,784. Sizes are cut to whole units of 1,048,576 bytes, so that first line reads "0 / 130
// MB" for a declared 136,314,880.
std::optional<std::string> DownloadProgress::after(std::uint64_t written) {
    if (written < next_report_) return std::nullopt;
    next_report_ = written + PROGRESS_STEP;
    if (declared_) return fmt::format("model download: {} / {} MB", written / 1'048'576, *declared_ / 1'048'576);
    return fmt::format("model download: {} MB", written / 1'048'576);
}

ModelResult<path> ensure_weights_in(const std::optional<path>& explicit_path, const DownloadOptions& options) {
    return ensure_weights_from(candidate_dirs(explicit_path), download_dir(), download_url(), expected_digest(), options);
}

// Returns the first candidate whose digest matches, and downloads when none does. `download_dir`
// has two roles: it is where a download goes, and it is the one folder in which a mismatching file
// may be deleted. Without it the result is NotFound.
ModelResult<path> ensure_weights_from(const std::vector<path>& candidates, const std::optional<path>& download_dir,
                                      std::string_view url, std::string_view expected, const DownloadOptions& options) {
    if (expected.empty()) {
        // Nothing can be verified: a found file is used as it is (loading still checks its
        // structure), and nothing is downloaded or deleted.
        for (const auto& dir : candidates) {
            const path file = dir / WEIGHTS_FILE;
            if (!is_existing_file(file)) continue;
            log::logf(log::Level::Warn, LOG_TARGET, "no expected SHA-256 is configured; using {} unverified", file.string());
            return file;
        }
        return tl::unexpected(ModelError::not_found(candidates, std::string(url)));
    }
    for (const auto& dir : candidates) {
        const path file = dir / WEIGHTS_FILE;
        if (!is_existing_file(file)) continue;
        const auto matches = sha256_matches(file, expected);
        // An unreadable file has not been shown to be wrong, so it is skipped and not deleted,
        // even in the download folder.
        if (!matches) {
            log::logf(log::Level::Warn, LOG_TARGET, "could not read {} ({}); skipping it", file.string(),
                      matches.error().display());
            continue;
        }
        if (*matches) return file;
        // Compared by components, because the same folder may have been given with a trailing
        // slash or doubled separators. If it is listed twice, the second visit finds the file
        // already deleted and moves on.
        if (download_dir && same_path(file.parent_path(), *download_dir)) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            if (!ec) {
                log::logf(log::Level::Warn, LOG_TARGET, "{} failed its checksum and was deleted", file.string());
            } else {
                log::logf(log::Level::Warn, LOG_TARGET, "{} failed its checksum and could not be deleted ({}); skipping it",
                          file.string(), ec.message());
            }
            continue;
        }
        // This copy lies outside the download folder and belongs to someone else, so it is
        // reported and kept.
        log::logf(log::Level::Warn, LOG_TARGET,
                  "{} does not match the expected SHA-256 {}; leaving it in place and skipping it", file.string(), expected);
    }
    // A bad copy that could not be deleted from the download folder does not prevent this: the
    // final rename replaces it if the system allows.
    if (download_dir) return download_into(*download_dir, url, expected, options);
    return tl::unexpected(ModelError::not_found(candidates, std::string(url)));
}

namespace {

// The folders a download makes for itself, removed again (when still empty) unless it succeeds.
class CreatedFolders {
public:
    // Walks upwards from `dir` and notes each missing folder until one exists, deepest first. If
    // only "/d" exists, "/d/a/b" gives "/d/a/b", then "/d/a". It has to run before the folders are
    // created, or nothing would be missing.
    explicit CreatedFolders(const path& dir) {
        std::error_code ec;
        for (path p = dir; !p.empty() && !std::filesystem::exists(p, ec) && !ec; p = p.parent_path()) {
            missing_.push_back(p);
            // A root is its own parent, so without this stop the walk could repeat forever.
            if (p == p.parent_path()) break;
        }
    }
    ~CreatedFolders() {
        // Deepest first; a folder something else has meanwhile put a file in stays.
        for (const auto& p : missing_) {
            std::error_code ignored;
            // A folder that stays keeps its parents from being empty, so there is no point in
            // trying them.
            if (!std::filesystem::remove(p, ignored)) break;
        }
    }
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    void keep() { missing_.clear(); }

private:
    std::vector<path> missing_;
};

}  // namespace

ModelResult<path> download_into(const path& dir, std::string_view url, std::string_view expected,
                                const DownloadOptions& options) {
    // Declared before the part file's guard, so it is destroyed after it: the part file goes
    // first, and the folders can then be empty when their removal is tried.
    CreatedFolders created(dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return tl::unexpected(ModelError::io(fmt::format("could not create {}: {}", dir.string(), ec.message())));
    sweep_stale_parts(dir);
    const path target = dir / WEIGHTS_FILE;
    // In the same folder as the target, which keeps the later rename within one file system, where
    // it can replace the target in a single step.
    PartFile guard(dir / next_part_name());
    log::logf(log::Level::Info, LOG_TARGET, "Downloading the semantic model (about 130 MB) from {} to {}", url,
              target.string());
    auto downloaded = download_to(url, guard, expected, options);
    if (!downloaded) {
        ModelError error = downloaded.error();
        // Deleted here and not left to the destructor, because a checksum error has to tell the
        // user whether the bad file is gone. download_to fills that field with false until this
        // result is known.
        const bool removed = guard.remove();
        if (error.kind == ModelError::Kind::Checksum) error.removed = removed;
        return tl::unexpected(std::move(error));
    }
    // The part file has passed its digest check and been closed by now, so whoever opens the
    // target sees either the old file or the complete new one.
    std::filesystem::rename(guard.file(), target, ec);
    if (!ec) {
        log::logf(log::Level::Info, LOG_TARGET, "Semantic model ready at {}", target.string());
        // After the rename the part name no longer exists, so the guard has nothing left to
        // delete.
        guard.disarm();
        created.keep();
        return target;
    }
    // A failed rename is still a success if the target already holds a good copy, for example one
    // installed by another process. Otherwise `ec` still holds the rename's own error, which is
    // what gets returned.
    const auto verified = sha256_matches(target, expected);
    guard.remove();
    if (verified && *verified) {
        created.keep();
        log::logf(log::Level::Info, LOG_TARGET, "{} is in use and already verified ({}); keeping it", target.string(),
                  ec.message());
        return target;
    }
    return tl::unexpected(ModelError::io(ec.message()));
}

namespace {

// The part file being written: POSIX descriptor, created with 0666 before the mask.
class PartWriter {
public:
    ~PartWriter() { close(); }
    bool open(const path& file) {
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    bool is_open() const { return fd_ >= 0; }
    // write may take fewer bytes than offered, so the rest is offered again: if 10,000 of 16,384
    // are taken, the next round passes 6,384. A call interrupted by a signal is repeated; any
    // other error returns false with errno left for the caller's message.
    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        // Forgotten even when close reports an error, because the descriptor must not be closed
        // twice: its number may already belong to another file. Later calls, including the
        // destructor's, then do nothing and return true.
        fd_ = -1;
        return ok;
    }

private:
    int fd_ = -1;
};

std::string limit_text(std::uint64_t bytes) {
    return fmt::format("the response ({} bytes) exceeds the {}-byte limit", bytes, DOWNLOAD_LIMIT);
}

}  // namespace

// Streams the body to disk and into the digest at the same time, so the finished file need not be
// read again. The two callbacks run inside send and share the locals below by reference; to stop,
// they store the cause in `failure` and return false. The part file is left for the caller to
// delete or rename, whatever the outcome.
ModelResult<void> download_to(std::string_view url, PartFile& part, std::string_view expected,
                              const DownloadOptions& options) {
    http::ClientOptions client_options;
    client_options.connect_timeout = CONNECT_TIMEOUT;
    client_options.idle_timeout = options.idle_timeout;
    client_options.pool_size = 1;
    // With the guard on, redirects are put under its policy too, as the address asked for may lead
    // on to another.
    if (options.net_guard) client_options.redirects = net_guard::redirect_policy();
    auto client = http::Client::build(net_guard::apply(std::move(client_options), options.net_guard));
    if (!client) return tl::unexpected(ModelError::download(client.error().display()));

    std::optional<ModelError> failure;
    std::optional<std::uint64_t> declared;
    PartWriter writer;
    DigestContext digest;
    std::uint64_t written = 0;
    std::optional<DownloadProgress> progress;

    auto request = http::Request::get(std::string(url));
    request.want_body = [&](const http::Response& head) {
        // An error page is refused before the part file is created; the status is turned into an
        // error after send returns.
        if (head.status >= 400 && head.status <= 599) return false;
        if (const auto length = head.header("content-length")) {
            try {
                declared = std::stoull(*length);
            } catch (const std::exception&) {
                // A length that cannot be parsed is treated as not declared. The transfer goes on,
                // and the per-chunk limit below still applies.
                declared.reset();
            }
        }
        // Refuses an oversized file before a byte of it is stored. Exactly 209,715,200 bytes is
        // still accepted.
        if (declared && *declared > DOWNLOAD_LIMIT) {
            failure = ModelError::download(limit_text(*declared));
            return false;
        }
        if (!writer.open(part.file())) {
            failure = ModelError::io(fmt::format("could not create {}: {}", part.file().string(), std::strerror(errno)));
            return false;
        }
        // Also marks that a body was accepted: if this is still unset after send, there is nothing
        // to install.
        progress.emplace(declared);
        return true;
    };
    request.body_sink = [&](std::string_view chunk) {
        const std::uint64_t total = written + chunk.size();
        // Checked for each chunk because the declared length may be absent or wrong, and before
        // writing, so the part file never grows past the limit.
        if (total > DOWNLOAD_LIMIT) {
            failure = ModelError::download(limit_text(total));
            return false;
        }
        if (!writer.write_all(chunk)) {
            failure = ModelError::io(fmt::format("could not write {}: {}", part.file().string(), std::strerror(errno)));
            return false;
        }
        digest.update(chunk.data(), chunk.size());
        written = total;
        if (auto line = progress->after(written)) log::logf(log::Level::Info, LOG_TARGET, "{}", *line);
        return true;
    };
    const auto response = client->send(request);
    // Closed before any result is examined, so the file is no longer open when the caller renames
    // or deletes it, and a late write error reported by close is not lost.
    const bool closed = writer.close();
    // Comes before the response's own error: when a callback stopped the transfer, its stored
    // cause says more than the fact that the transfer ended early.
    if (failure) return tl::unexpected(std::move(*failure));
    if (!response) return tl::unexpected(ModelError::download(response.error().display()));
    if (response->status >= 400 && response->status <= 599) {
        return tl::unexpected(ModelError::download(status_error_text(response->status, response->final_url)));
    }
    if (!writer.is_open() && !progress) {
        // A body the client never offered (a 1xx/3xx end): nothing to install.
        return tl::unexpected(ModelError::download(fmt::format("no body in the response ({})",
                                                               http::status_text(response->status))));
    }
    if (!closed) return tl::unexpected(ModelError::io(fmt::format("could not close {}", part.file().string())));
    // The last check, and the one that catches a truncated or altered body. An empty `expected`
    // could not pass, as the digest has 64 digits; ensure_weights_from does not download in that
    // case.
    if (digest.finish() != expected) return tl::unexpected(ModelError::checksum(part.file(), false));
    return {};
}

}  // namespace sitelens::semantic::model_store
