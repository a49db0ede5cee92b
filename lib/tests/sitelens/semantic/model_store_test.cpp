// The model store: where it looks, how it verifies, and the download against a real local server
// (with and without a declared length, over the cap, stalled, with a wrong digest).
#include "sitelens/semantic/model_store.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "sitelens/semantic/log_file.h"
#include "sitelens/storage/temp_folder.h"
#include "sitelens/utils/env.h"
#include "support/local_server.h"

namespace sitelens::semantic::model_store {
namespace {

using storage::testing::TempFolder;
namespace fs = std::filesystem;

// Makes the parent folders, so tests can name nested paths directly. The stream is a temporary
// that closes at the end of its statement, so the bytes are written out before the caller goes on
// to read or hash the file.
void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error code keeps a missing directory from throwing: the loop then has nothing to visit and
// the list is empty. Names are sorted because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Some megabytes of varied bytes.
std::string payload(std::size_t size) {
    std::string bytes(size, '\0');
    // Computed from the index alone, so the bytes are the same on each run, yet varied enough that
    // a lost or misplaced chunk changes the content and the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// Uses the store's own hashing, so tests that rely on it lean on HashesFilesAsLowerCaseHex, which
// checks that hashing against a fixed digest.
std::string digest_of(const std::string& bytes) {
    TempFolder folder;
    write_file(folder.path() / "f", bytes);
    return sha256_hex(folder.path() / "f").value();
}

// Isolates tests from the real environment. SetUp saves the four variables the tests change,
// clears the two overrides and points both home locations into a temporary folder, so neither
// lookups nor downloads touch the user's own data directory. TearDown puts the saved values back.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"QMK_MODEL_PATH", "QMK_MODEL_URL", "XDG_DATA_HOME", "HOME"})
            saved_.emplace_back(name, env::get(name));
        env::unset("QMK_MODEL_PATH");
        env::unset("QMK_MODEL_URL");
        env::set("XDG_DATA_HOME", (folder_.path() / "data").string());
        env::set("HOME", (folder_.path() / "home").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was not set before is removed, not set to an empty string, so the
            // next test finds the same state as this one did.
            if (value) env::set(name, *value);
            else env::unset(name);
        }
    }
    // GoogleTest builds a new fixture object for each test, so each one starts with its own
    // folder, ready before SetUp asks for its path.
    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ModelStore, PathsCompareComponentWise) {
    // Doubled or trailing slashes and single dots make no difference, but a double dot is kept as
    // a component: behind a symbolic link it may lead somewhere other than the text suggests. None
    // of the paths has to exist, since only their components are compared.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/a/b", "/a/b", true},        {"/a//b/", "/a/b", true},    {"/a/./b", "/a/b", true},
        {"/a/../b", "/b", false},      {"/a/b/..", "/a", false},    {"a/b", "/a/b", false},
        {"/a/b", "/a/bc", false},      {"./a", "a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(ModelStore, HashesFilesAsLowerCaseHex) {
    TempFolder folder;
    write_file(folder.path() / "abc", "abc");
    // This is the well-known SHA-256 test value for the three bytes "abc".
    EXPECT_EQ(sha256_hex(folder.path() / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_matches(folder.path() / "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
              true);
    // The same digest in upper case does not match, so an expected digest must be given in lower
    // case.
    EXPECT_EQ(sha256_matches(folder.path() / "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
              false);
    // A file that cannot be read is an error, not the digest of empty content.
    EXPECT_FALSE(sha256_hex(folder.path() / "missing"));
}

TEST_F(EnvironmentTest, CandidatesComeInTheirOrder) {
    // The caller may name a weights file, whatever it is called. Its parent folder then becomes
    // the first candidate.
    const auto model_file = folder_.path() / "given" / "weights.bin";
    write_file(model_file, "x");
    env::set("QMK_MODEL_PATH", (folder_.path() / "env").string());
    const auto dirs = candidate_dirs(model_file);
    // Linux exposes the running program's path through this link. The store's bundled-model
    // folders are relative to that program, not to the working directory.
    const auto exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    // The list holds places to try, not places that exist: the env folder is never created here
    // and is still listed. The double dot stays in the path as written.
    const std::vector<fs::path> expected{folder_.path() / "given",
                                         folder_.path() / "env",
                                         exe_dir / "models" / "all-MiniLM-L12-v2",
                                         exe_dir / "lib" / "models" / "all-MiniLM-L12-v2",
                                         exe_dir / ".." / "Resources" / "models" / "all-MiniLM-L12-v2",
                                         folder_.path() / "data" / "com.korvane.quillmark" / "models" / "all-MiniLM-L12-v2"};
    EXPECT_EQ(dirs, expected);
}

TEST_F(EnvironmentTest, DownloadDirectoryFollowsXdgThenHome) {
    EXPECT_EQ(download_dir(), folder_.path() / "data" / "com.korvane.quillmark" / "models" / "all-MiniLM-L12-v2");
    // The XDG rules require an absolute path, so a relative value is ignored and the folder under
    // HOME is used instead.
    env::set("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(download_dir(), folder_.path() / "home" / ".local" / "share" / "com.korvane.quillmark" / "models" /
                                  "all-MiniLM-L12-v2");
    env::unset("XDG_DATA_HOME");
    env::unset("HOME");
    // With neither variable there is no place to download to, which is reported as an empty
    // optional.
    EXPECT_EQ(download_dir(), std::nullopt);
}

TEST_F(EnvironmentTest, TheDownloadAddressIsThePublicFileUnlessTheEnvironmentNamesAnother) {
    EXPECT_EQ(download_url(), "https://huggingface.co/sentence-transformers/all-MiniLM-L12-v2/resolve/main/model.safetensors");
    EXPECT_EQ(expected_digest(), "d2d541e5f101695ae495eacd867a8d025ecfe8f9674fb23aa6cf93cdb60a5542");
    // The change takes effect on the next call, within the same process.
    env::set("QMK_MODEL_URL", "http://127.0.0.1:9/m");
    EXPECT_EQ(download_url(), "http://127.0.0.1:9/m");
    // An empty value counts as not set, so the public address is used again.
    env::set("QMK_MODEL_URL", "");
    EXPECT_EQ(download_url(), "https://huggingface.co/sentence-transformers/all-MiniLM-L12-v2/resolve/main/model.safetensors");
}

TEST_F(EnvironmentTest, ARunTimeAddressServingTheWrongFileIsRefusedAndLeavesNoFolder) {
    test_support::LocalServer server;
    // Atomic because the handler runs on a server thread while the test reads the count on its
    // own.
    std::atomic<int> requests{0};
    server.server().Get("/elsewhere/model.safetensors", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("not the published weights", "application/octet-stream");
    });
    server.start();
    env::set("QMK_MODEL_URL", server.url("/elsewhere/model.safetensors"));
    // The log lies beside the data folder, not in it, so it cannot disturb the check at the end
    // that no data folder was left.
    const testing::LogFile logs(folder_.path() / "log.txt");
    // The build's digest: the file served is not the model, so it must be refused.
    const auto result = ensure_weights_in(std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ModelError::Kind::Checksum);
    EXPECT_TRUE(result.error().removed);
    // A wrong digest ends the attempt: the file is not requested a second time.
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(logs.count_containing("from " + server.url("/elsewhere/model.safetensors")), 1u) << logs.text();
    EXPECT_FALSE(fs::exists(folder_.path() / "data")) << "the download made folders and left them";
}

TEST_F(EnvironmentTest, FindWeightsTakesTheFirstExistingFileWithoutHashing) {
    EXPECT_EQ(find_weights(folder_.path() / "none"), std::nullopt);
    write_file(folder_.path() / "env" / "model.safetensors", "not even a model");
    env::set("QMK_MODEL_PATH", (folder_.path() / "env").string());
    // The content is plainly no model, yet the file is returned, since this lookup tests for
    // existence and leaves verification to the ensure functions.
    EXPECT_EQ(find_weights(folder_.path() / "none"), folder_.path() / "env" / "model.safetensors");
    write_file(folder_.path() / "given" / "model.safetensors", "x");
    // Both places now hold a file, and the path given by the caller wins over the environment.
    EXPECT_EQ(find_weights(folder_.path() / "given" / "model.safetensors"), folder_.path() / "given" / "model.safetensors");
}

TEST(ModelStore, VerifiesInOrderAndDeletesOnlyInsideTheDownloadDirectory) {
    TempFolder folder;
    const std::string good = "good weights";
    const auto outside = folder.path() / "outside";
    const auto download = folder.path() / "download";
    const auto verified = folder.path() / "verified";
    write_file(outside / "model.safetensors", "bad weights");
    write_file(download / "model.safetensors", "bad weights");
    write_file(verified / "model.safetensors", good);
    const testing::LogFile logs(folder.path() / "log.txt");
    // Walks the candidates in order: empty has no file, outside has a wrong one that is left
    // alone, download has a wrong one that is deleted, and verified ends the search. The trailing
    // dot makes sure the download directory is recognised by its components and not by its
    // spelling. The address is not expected to answer, so success shows that no download was
    // needed.
    const auto found = ensure_weights_from({folder.path() / "empty", outside, download / ".", verified}, download,
                                           "http://127.0.0.1:1/none", digest_of(good));
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, verified / "model.safetensors");
    // A wrong file outside the download directory may belong to the user, so it is skipped with a
    // log line and left unchanged.
    EXPECT_EQ(read_file(outside / "model.safetensors"), "bad weights");
    EXPECT_FALSE(fs::exists(download / "model.safetensors"));
    EXPECT_EQ(logs.count_containing("does not match the expected SHA-256"), 1u);
    EXPECT_EQ(logs.count_containing("failed its checksum and was deleted"), 1u);
}

TEST(ModelStore, WithoutADigestAFoundFileIsUsedAndNothingIsDownloadedOrDeleted) {
    TempFolder folder;
    test_support::LocalServer server;
    // Lets the test show that the server, though ready to answer, was not asked in either call
    // below.
    std::atomic<int> requests{0};
    server.server().Get("/model", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "application/octet-stream");
    });
    server.start();
    const auto download = folder.path() / "download";
    write_file(download / "model.safetensors", "whatever");
    EXPECT_EQ(ensure_weights_from({download}, download, server.url("/model"), ""), download / "model.safetensors");
    EXPECT_EQ(read_file(download / "model.safetensors"), "whatever");
    const auto missing = ensure_weights_from({folder.path() / "none"}, folder.path() / "none", server.url("/model"), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ModelError::Kind::NotFound);
    EXPECT_EQ(requests.load(), 0);
    // The same folder was named as the place to search and the place to download to, and the
    // failed call did not create it.
    EXPECT_FALSE(fs::exists(folder.path() / "none"));
}

TEST(ModelStore, NothingFoundAndNowhereToDownloadIsNotFound) {
    // Without a download directory the search ends in NotFound. The address is not contacted and
    // serves only to tell the user where to get the file.
    const auto missing = ensure_weights_from({"/nonexistent/a", "/nonexistent/b"}, std::nullopt, "https://h/m", "00");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "the semantic model (all-MiniLM-L12-v2/model.safetensors) was not found in /nonexistent/a, /nonexistent/b "
              "and downloading is disabled; download it from https://h/m or set QMK_MODEL_PATH");
    EXPECT_EQ(missing.error().debug(), R"(NotFound { searched: ["/nonexistent/a", "/nonexistent/b"], url: "https://h/m" })");
}

TEST(ModelStore, ErrorTexts) {
    // The expected text asks for the address again instead of spelling it out, because the
    // environment may name another one.
    EXPECT_EQ(ModelError::download("boom").display(),
              fmt::format("downloading the semantic model from {} failed: boom", download_url()));
    // The second argument says whether the bad file could be deleted, and it selects the ending of
    // the message: a plain statement, or advice on what the user should do.
    EXPECT_EQ(ModelError::checksum("/d/m.part-1-0", true).display(),
              "/d/m.part-1-0 did not match the expected SHA-256 and was deleted");
    EXPECT_EQ(ModelError::checksum("/d/m.part-1-0", false).display(),
              "/d/m.part-1-0 did not match the expected SHA-256 and could not be deleted; delete or replace it, or set "
              "QMK_MODEL_PATH to a directory with a good copy");
    EXPECT_EQ(ModelError::checksum("/p", true).debug(), R"(Checksum { path: "/p", removed: true })");
    EXPECT_EQ(ModelError::io("disk full").display(), "disk full");
}

TEST(ModelStore, ProgressIsReportedAtTheFirstChunkAndEvery25MiB) {
    constexpr std::uint64_t MiB = 1'048'576;
    DownloadProgress declared(60 * MiB);
    std::vector<std::string> lines;
    // The first chunk reports at 1 MiB. Each later line needs 25 MiB more than the last reported
    // amount, so the next ones come at 26 and 51, and the one after would be at 76, past the end.
    for (std::uint64_t written = MiB; written <= 60 * MiB; written += MiB) {
        if (auto line = declared.after(written)) lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"model download: 1 / 60 MB", "model download: 26 / 60 MB",
                                               "model download: 51 / 60 MB"}));
    DownloadProgress undeclared(std::nullopt);
    // Amounts are rounded down to whole units, so 100 bytes show as 0. The next report is due at
    // 25 MiB plus 100 bytes; exactly 25 MiB is 100 bytes short and gives no line.
    EXPECT_EQ(undeclared.after(100), "model download: 0 MB");
    EXPECT_EQ(undeclared.after(25 * MiB), std::nullopt);
    EXPECT_EQ(undeclared.after(25 * MiB + 100), "model download: 25 MB");
}

// The process id keeps two programs that download at once apart, and the counter does the same for
// two downloads within one program.
TEST(ModelStore, PartFileNamesCarryThePidAndACounter) {
    const std::string prefix = "model.safetensors.part-" + std::to_string(::getpid()) + "-";
    const auto first = next_part_name();
    const auto second = next_part_name();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(first.rfind(prefix, 0), 0u);
    ASSERT_EQ(second.rfind(prefix, 0), 0u);
    // Other tests in this process may have taken numbers already, so the step between two names is
    // checked and not their values.
    EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);
}

TEST(ModelStore, SweepRemovesOnlyOldPartsOfOtherProcesses) {
    TempFolder folder;
    const auto dir = folder.path();
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(901);
    // A part that carries this process's own id stays however old it is, because a download in
    // this process could still be writing it.
    const std::string own = "model.safetensors.part-" + std::to_string(::getpid()) + "-7";
    for (const std::string& name : std::vector<std::string>{"model.safetensors.part-999999-0", "model.safetensors.part-999999-1", own,
                                   "model.safetensors", "other.part-1-0"}) {
        write_file(dir / name, "x");
        // The skipped file keeps its fresh time. It stands for a download that another process is
        // still running.
        if (name != "model.safetensors.part-999999-1") fs::last_write_time(dir / name, old);
    }
    write_file(dir / "model.safetensors.part-2-0", "x");
    // A time in the future, as a clock that was set back can produce, must not be taken for a
    // great age.
    fs::last_write_time(dir / "model.safetensors.part-2-0", fs::file_time_type::clock::now() + std::chrono::hours(1));
    sweep_stale_parts(dir);
    // Of the six files just model.safetensors.part-999999-0 goes: it is old, belongs to another
    // process and has the model's part name. The name other.part-1-0 is just as old but lacks that
    // prefix.
    std::vector<std::string> kept{"model.safetensors", "model.safetensors.part-2-0", "model.safetensors.part-999999-1",
                                  own, "other.part-1-0"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir), kept);
    sweep_stale_parts(dir / "missing");  // never fails
}

// Serves one payload in several ways from a local server: with a declared length, in chunks
// without one, too large, without end, stalled, absent and through a redirect. The handlers are
// registered before the server starts and read the payload through the fixture.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
            // A body set whole is sent with its length, which is the case where progress can name
            // a total.
            res.set_content(body_, "application/octet-stream");
        });
        server_.server().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                // The provider is called again until it reports the end, so it must call done once
                // the offset reaches the size. The payload goes out as 48 full pieces of 65536
                // bytes and a last one of 17.
                if (offset >= body_.size()) {
                    sink.done();
                    return true;
                }
                const std::size_t n = std::min<std::size_t>(65536, body_.size() - offset);
                return sink.write(body_.data() + offset, n);
            });
        });
        server_.server().Get("/declared-too-large", [](const httplib::Request&, httplib::Response& res) {
            // Declares one byte more than the limit, so the response headers alone are enough to
            // refuse it.
            res.set_content_provider(DOWNLOAD_LIMIT + 1, "application/octet-stream",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         const std::string block(65536, 'x');
                                         return sink.write(block.data(), block.size());
                                     });
        });
        server_.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // No length is declared and done is never called, so the client can notice the excess
            // only by counting the bytes it receives. The handler ends when a write fails after
            // the client has hung up.
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                const std::string block(1 << 20, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        server_.server().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                // Headers out, then nothing until the client gives up (or 6 s pass).
                (void)offset;
                // Polls in short steps so that the handler ends soon after the client leaves,
                // instead of holding up the server for the full six seconds.
                for (int i = 0; i < 60 && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            });
        });
        server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The public repository answers with a redirect to where the file is stored.
        server_.server().Get("/resolve/model.safetensors", [this](const httplib::Request&, httplib::Response& res) {
            // The address is built when the request arrives, by which time the server is running
            // and its address is known.
            res.set_redirect(server_.url("/sized"), 302);
        });
        server_.start();
    }

    // The odd 17 bytes make the last piece a partial one. Members are destroyed in reverse order,
    // so the payload outlives the server whose handlers read it.
    std::string body_ = payload(3 * 1'048'576 + 17);
    test_support::LocalServer server_;
    TempFolder folder_;
};

TEST_F(DownloadTest, InstallsAVerifiedDownloadWithAndWithoutADeclaredLength) {
    for (const std::string path : {"/sized", "/chunked"}) {
        // The leading slash has to go: joining an absolute path to a folder would replace the
        // folder altogether.
        const auto dir = folder_.path() / path.substr(1) / "models";
        // Each pass makes a new log, and its constructor removes the old file, so the counts below
        // belong to this pass alone.
        const testing::LogFile logs(folder_.path() / "log.txt");
        const auto installed = ensure_weights_from({dir}, dir, server_.url(path), digest_of(body_));
        ASSERT_TRUE(installed) << installed.error().display();
        EXPECT_EQ(*installed, dir / "model.safetensors");
        EXPECT_EQ(read_file(*installed), body_);
        // The model is the sole entry, so the part file was renamed into place and not copied or
        // left beside it.
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"model.safetensors"}) << path;
        EXPECT_EQ(logs.count_containing("Downloading the semantic model (about 130 MB) from " + server_.url(path)), 1u);
        // The first chunk is below one MiB and shows as 0, and the total of 3 MiB and 17 bytes is
        // rounded down to 3. The whole payload is smaller than the 25 MiB step, so there is just
        // one progress line.
        EXPECT_EQ(logs.count_containing(path == "/sized" ? "model download: 0 / 3 MB" : "model download: 0 MB"), 1u)
            << logs.text();
        EXPECT_EQ(logs.count_containing("Semantic model ready at " + (dir / "model.safetensors").string()), 1u);
        // Found intact the next time: nothing is fetched again.
        EXPECT_EQ(ensure_weights_from({dir}, dir, "http://127.0.0.1:1/unreachable", digest_of(body_)), *installed);
    }
}

TEST_F(DownloadTest, ARedirectedDownloadIsInstalled) {
    const auto dir = folder_.path() / "redirected";
    // The digest is checked on what the final address delivers, and the redirect itself needs
    // nothing from the caller.
    const auto installed = ensure_weights_from({dir}, dir, server_.url("/resolve/model.safetensors"), digest_of(body_));
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(read_file(*installed), body_);
}

TEST_F(DownloadTest, FailuresLeaveNoFileBehind) {
    // Each row names the part of the message that tells its failure from the others. The first
    // gives the limit of 200 MiB, 209715200 bytes, exceeded by one.
    const struct {
        std::string path;
        std::string expected;
        ModelError::Kind kind;
    } cases[] = {
        {"/declared-too-large", "the response (209715201 bytes) exceeds the 209715200-byte limit", ModelError::Kind::Download},
        {"/endless", "the response (", ModelError::Kind::Download},
        {"/missing", "HTTP status client error (404 Not Found) for url (" + server_.url("/missing") + ")",
         ModelError::Kind::Download},
        {"/stall", "operation timed out", ModelError::Kind::Download},
        {"/sized", "did not match the expected SHA-256 and was deleted", ModelError::Kind::Checksum},
    };
    for (const auto& c : cases) {
        const auto dir = folder_.path() / "fail" / c.path.substr(1);
        DownloadOptions options;
        // Must be shorter than the six seconds for which the stalled handler holds the connection,
        // or the server would end the transfer before the client gives up.
        options.idle_timeout = std::chrono::seconds(1);
        const auto result = download_into(dir, server_.url(c.path), std::string(64, '0'), options);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, c.kind) << c.path;
        EXPECT_NE(result.error().display().find(c.expected), std::string::npos) << c.path << ": " << result.error().display();
        // Looks at the upper of the two folders the download had to make, so both must be gone. It
        // also means the next case starts without them.
        EXPECT_FALSE(fs::exists(folder_.path() / "fail")) << c.path << ": the folders made for the download stay";
        // The byte count in this message depends on how much had arrived when the limit was
        // passed, so the table holds just the beginning and the rest is checked here.
        if (c.path == "/endless") {
            EXPECT_NE(result.error().display().find("exceeds the 209715200-byte limit"), std::string::npos);
        }
        if (c.kind == ModelError::Kind::Checksum) {
            EXPECT_TRUE(result.error().removed);
        }
    }
}

TEST_F(DownloadTest, ARenameOverATargetThatCannotBeVerifiedIsAnIoError) {
    const auto dir = folder_.path() / "busy";
    // A file cannot be renamed over a directory, so the download arrives and verifies but the last
    // step fails.
    fs::create_directories(dir / "model.safetensors" / "inside");  // a directory where the file should go
    const auto result = download_into(dir, server_.url("/sized"), digest_of(body_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ModelError::Kind::Io);
    // The part file was cleaned up. The folder existed before the call, so it stays, together with
    // the directory that blocked the target.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"model.safetensors"});
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreSpoken) {
    const auto dir = folder_.path() / "scheme";
    // The source holds exactly the expected bytes and the digest fits, so the scheme is the one
    // thing left to refuse.
    write_file(folder_.path() / "source", body_);
    const auto result = download_into(dir, "file://" + (folder_.path() / "source").string(), digest_of(body_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ModelError::Kind::Download);
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(DownloadTest, AGuardedDownloadRefusesALoopbackAddress) {
    const auto dir = folder_.path() / "guarded";
    DownloadOptions options;
    // The same address and digest install without trouble when the guard is not set, as the first
    // download test shows, so the refusal comes from the guard.
    options.net_guard = true;
    const auto result = download_into(dir, server_.url("/sized"), digest_of(body_), options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ModelError::Kind::Download);
    // The list is empty both for an empty folder and for one that does not exist, so this checks
    // that no file was left, whichever of the two holds.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace sitelens::semantic::model_store
