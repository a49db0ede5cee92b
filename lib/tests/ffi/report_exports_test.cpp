// The report and session exports called as a host calls them: through the C header only, with a
// crawl database filled the way a crawl stores a session.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/output/generators/topic_cluster.h"
#include "sitelens/output/report_fixture.h"
#include "support/log_capture.h"

namespace {

using sitelens::output::testing::add_golden_session;
using sitelens::output::testing::golden;
using sitelens::output::testing::GOLDEN_SESSION;
using sitelens::output::testing::read_file;
using sitelens::output::testing::ReportFixture;
using test_support::LogCapture;

// Calls the report, listing and deletion exports on stores filled through ReportFixture and
// compares the results with golden files, parsed JSON and captured log lines. Returned strings
// belong to the caller and pass through take_report, which frees them. A failure shows as false or
// null, and LogCapture tells two kinds apart: refused arguments log nothing, while an export that
// starts and then fails leaves an "Export error" line. A capture is therefore created just before
// the calls whose messages count. Other tests damage the store, drop privileges in a child
// process, or write to a pipe.
constexpr const char* BAD_UTF8 = "\xC3\x28";

// The text of a returned string, released as a host would; "<null>" for null.
std::string take_report(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    free_string(text);
    return copy;
}

TEST(ReportExports, ListResolveExportAndDeleteASession) {
    ReportFixture fixture;
    const std::string db = fixture.db_path();
    const std::string folder = fixture.folder().string();
    // A readable store without sessions gives an empty list; null is kept for failures.
    EXPECT_EQ(take_report(list_all_crawls_ffi(db.c_str())), "[]");

    add_golden_session(fixture);
    const auto sessions = nlohmann::json::parse(take_report(list_all_crawls_ffi(db.c_str())));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["crawl_session_id"], GOLDEN_SESSION);
    EXPECT_EQ(sessions[0]["start_url"], "https://shop.test/");
    EXPECT_EQ(sessions[0]["crawl_config"], "{}");

    // Given a folder, the file name comes from the host of the start URL, with the dot replaced:
    // shop.test becomes shop_test, and code 1 adds .jsonl. The export below must write to this
    // very path.
    EXPECT_EQ(take_report(resolve_export_path_ffi(db.c_str(), GOLDEN_SESSION, 1, folder.c_str())),
              folder + "/shop_test.jsonl");
    ASSERT_TRUE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 1, folder.c_str()));
    EXPECT_EQ(read_file(folder + "/shop_test.jsonl"), golden("golden_session.jsonl"));
    // An output that names a file is used as it stands, with no name derived from the session.
    ASSERT_TRUE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 0, (folder + "/named.json").c_str()));
    EXPECT_EQ(read_file(folder + "/named.json"), golden("golden_session.json"));

    EXPECT_TRUE(delete_crawl_session_ffi(db.c_str(), GOLDEN_SESSION));
    // Deleting a session that is not in the store also counts as success.
    EXPECT_TRUE(delete_crawl_session_ffi(db.c_str(), "690b9b80-000000"));
    EXPECT_EQ(take_report(list_all_crawls_ffi(db.c_str())), "[]");
    LogCapture capture;
    EXPECT_FALSE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 1, folder.c_str()));
    // The whole list is compared, so a second message for the same failure would fail the test.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Export error: No pages found for this session"});
}

// Only the end of a crawl writes its total: a session whose process was killed, or that is still
// crawling, is listed with the pages it has stored with their analysis; a finished one keeps the
// total it wrote, whatever rows it holds.
TEST(ReportExports, SessionWithoutAnEndIsListedWithThePagesItStored) {
    ReportFixture fixture;
    using sitelens::output::testing::StoredPage;
    // This session gets no end time, and it starts a day after the other, which decides the order
    // of the list.
    fixture.add_session("19a00002-aaaaaa", "https://killed.test/", "2025-01-02T00:00:00Z");
    fixture.add_session("19a00001-bbbbbb", "https://finished.test/", "2025-01-01T00:00:00Z");
    for (const std::string path : {"", "a", "b"}) {
        fixture.add_page("19a00002-aaaaaa", StoredPage("https://killed.test/" + path, "2025-01-02T00:00:01Z",
                                                       {{"complete_analysis", "{}"}, {"warnings", "[]"}}));
    }
    // A fourth stored page, but without a complete_analysis entry, so it must not be counted: the
    // total stays at 3.
    fixture.add_page("19a00002-aaaaaa", StoredPage("https://killed.test/private", "2025-01-02T00:00:02Z",
                                                   {{"warnings", "[]"}}, 0));
    fixture.add_page("19a00001-bbbbbb", StoredPage("https://finished.test/", "2025-01-01T00:00:01Z",
                                                   {{"complete_analysis", "{}"}}));
    // The total of 7 differs on purpose from the single page stored, so a listing that counted
    // rows would show 1.
    ASSERT_TRUE(fixture.database().update_crawl_metadata("19a00001-bbbbbb", "2025-01-01T00:01:00Z", 7));

    const auto sessions = nlohmann::json::parse(take_report(list_all_crawls_ffi(fixture.db_path().c_str())));
    ASSERT_EQ(sessions.size(), 2u);
    // The newest start time comes first.
    EXPECT_EQ(sessions[0]["crawl_session_id"], "19a00002-aaaaaa");
    EXPECT_TRUE(sessions[0]["end_time"].is_null());
    EXPECT_EQ(sessions[0]["total_pages"], 3);
    EXPECT_EQ(sessions[1]["end_time"], "2025-01-01T00:01:00Z");
    EXPECT_EQ(sessions[1]["total_pages"], 7);
    // The stored row is not changed by listing it.
    EXPECT_EQ((*fixture.database().get_crawl_metadata("19a00002-aaaaaa"))->total_pages, 0);
}

// Makes every index page of the store that holds entries of `damaged` and of no other listed
// session unreadable, as a disk fault would: only that session's page index breaks.
void damage_index_pages_of(const std::string& db_path, const std::string& damaged, const std::vector<std::string>& others) {
    std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An SQLite file begins with a 100-byte header. A failed ASSERT ends this helper, not the test
    // that called it.
    ASSERT_GE(bytes.size(), 100u);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // The page size is a big-endian 16-bit number at offset 16, so bytes 16 and 0 give 16 * 256 +
    // 0 = 4096. The stored value 1 stands for 65536, which does not fit in 16 bits.
    const std::size_t page_size = byte(16) * 256 + byte(17) == 1 ? 65536 : byte(16) * 256 + byte(17);
    std::size_t damaged_pages = 0;
    for (std::size_t start = 0; start + page_size <= bytes.size(); start += page_size) {
        // The first page also holds the file header, so its own page header starts at offset 100.
        const std::size_t header = start == 0 ? 100 : 0;
        const std::string_view page(bytes.data() + start, page_size);
        // 0x0A marks a leaf page of an index. Table pages have other codes and are left alone, so
        // the rows themselves remain readable.
        const bool index_leaf = byte(start + header) == 0x0A;
        // A page shared with another session is skipped, since damaging it would break that
        // session's count as well.
        const bool only_damaged = page.find(damaged) != std::string_view::npos &&
                                  std::none_of(others.begin(), others.end(), [&](const std::string& other) {
                                      return page.find(other) != std::string_view::npos;
                                  });
        if (!index_leaf || !only_damaged) continue;
        bytes[start + header] = 0x00;  // no page type SQLite knows
        ++damaged_pages;
    }
    // Ends the helper if no page qualified, for instance because the session had too few entries
    // to fill one.
    ASSERT_GT(damaged_pages, 0u);
    // Reading left the position at the end of the file, and a file stream needs a seek between
    // reading and writing.
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One unfinished session whose pages cannot be counted (its part of the store is damaged) keeps
// the total its row holds; the other sessions are listed as ever, and the failure is logged.
TEST(ReportExports, ASessionWhosePagesCannotBeCountedDoesNotHideTheOthers) {
    ReportFixture fixture;
    using sitelens::output::testing::StoredPage;
    const std::string damaged = "19a00003-cccccc";
    fixture.add_session(damaged, "https://damaged.test/", "2025-01-03T00:00:00Z");
    fixture.add_session("19a00002-aaaaaa", "https://killed.test/", "2025-01-02T00:00:00Z");
    fixture.add_session("19a00001-bbbbbb", "https://finished.test/", "2025-01-01T00:00:00Z");
    for (const std::string path : {"", "a", "b"}) {
        fixture.add_page("19a00002-aaaaaa", StoredPage("https://killed.test/" + path, "2025-01-02T00:00:01Z",
                                                       {{"complete_analysis", "{}"}}));
    }
    // Enough pages that the session's entries fill index pages of their own.
    for (int i = 0; i < 1500; ++i) {
        fixture.add_page(damaged, StoredPage("https://damaged.test/" + std::to_string(i), "2025-01-03T00:00:01Z",
                                             {{"complete_analysis", "{}"}}));
    }
    ASSERT_TRUE(fixture.database().update_crawl_metadata("19a00001-bbbbbb", "2025-01-01T00:01:00Z", 7));
    // Taken while the store is intact; the expected text is derived from it further down.
    const std::string listed_before = take_report(list_all_crawls_ffi(fixture.db_path().c_str()));
    // Moves the pages from the write-ahead log into the main file and empties the log. Otherwise
    // SQLite could read intact pages from the log, and the damage in the main file would have no
    // effect.
    fixture.execute_sql("PRAGMA wal_checkpoint(TRUNCATE)");
    damage_index_pages_of(fixture.db_path(), damaged, {"19a00002-aaaaaa", "19a00001-bbbbbb"});

    LogCapture capture;
    const std::string listed = take_report(list_all_crawls_ffi(fixture.db_path().c_str()));
    ASSERT_NE(listed, "<null>");
    const auto sessions = nlohmann::json::parse(listed);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0]["crawl_session_id"], damaged);
    // The crawl of this session has not ended, so its row still holds the initial 0.
    EXPECT_EQ(sessions[0]["total_pages"], 0);
    EXPECT_EQ(sessions[1]["crawl_session_id"], "19a00002-aaaaaa");
    EXPECT_EQ(sessions[1]["total_pages"], 3);
    EXPECT_EQ(sessions[2]["total_pages"], 7);
    // The list keeps its form: only the damaged session's count differs from the intact store's.
    auto expected = nlohmann::ordered_json::parse(listed_before);
    // Shows that counting worked before the damage, so the 0 above is a result of it.
    EXPECT_EQ(expected[0]["total_pages"], 1500);
    expected[0]["total_pages"] = 0;
    // ordered_json keeps the keys in the order they were read; plain json would sort them, and the
    // texts could then differ without any change in content.
    EXPECT_EQ(listed, expected.dump());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Could not count the stored pages of crawl session " + damaged +
                                                        ": database disk image is malformed"});
}

TEST(ReportExports, TypeCodesPerExport) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string db = fixture.db_path();
    const std::string folder = fixture.folder().string();
    // 10 is the JSON Lines summary for the full-range exports only.
    ASSERT_TRUE(generate_output(db.c_str(), GOLDEN_SESSION, 10, folder.c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder + "/shop_test_summary.jsonl"));
    LogCapture capture;
    // The same code that just worked is refused by the exports that take a session id and a path,
    // by the path lookup and by the descriptor export.
    EXPECT_FALSE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 10, folder.c_str()));
    EXPECT_EQ(take_report(resolve_export_path_ffi(db.c_str(), GOLDEN_SESSION, 10, folder.c_str())), "<null>");
    EXPECT_FALSE(generate_output_to_fd(db.c_str(), GOLDEN_SESSION, 10, STDOUT_FILENO));
    // Values just below and just above the known codes, and the lowest possible one.
    for (const int32_t code : {-1, 11, INT32_MIN}) {
        EXPECT_FALSE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, code, folder.c_str())) << code;
        EXPECT_EQ(take_report(resolve_export_path_ffi(db.c_str(), GOLDEN_SESSION, code, folder.c_str())), "<null>") << code;
        EXPECT_FALSE(generate_output_from_latest(db.c_str(), code, folder.c_str())) << code;
        // This export takes an unsigned code, so -1 arrives as 4294967295 and has to be refused as
        // too large.
        EXPECT_FALSE(generate_output(db.c_str(), GOLDEN_SESSION, static_cast<uint32_t>(code), folder.c_str()));
    }
    // Refused codes never reach the generator, so nothing is logged for them.
    EXPECT_TRUE(capture.lines().empty());
    // A generator failure (here: a session without page vectors) is reported as one.
    EXPECT_FALSE(export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 8, folder.c_str()));
    // The capture has been open since before the refused calls, so this single line also confirms
    // that they logged nothing.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Export error: " +
                                                        std::string(sitelens::output::generators::topic_cluster::NO_PAGE_VECTORS)});
}

TEST(ReportExports, OptionsReachTheJsonLinesReport) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string db = fixture.db_path();
    const std::string out = fixture.file("out.jsonl");
    // With the other two options at 0, these three values leave the report equal to the one
    // written without options.
    for (const int no_filter : {7, -1, 4}) {
        ASSERT_TRUE(generate_output_with_options(db.c_str(), GOLDEN_SESSION, 1, out.c_str(), 0, no_filter, 0));
        EXPECT_EQ(read_file(out), golden("golden_session.jsonl")) << no_filter;
    }
    ASSERT_TRUE(generate_output_with_options(db.c_str(), GOLDEN_SESSION, 10, out.c_str(), 0, -1, 5));
    EXPECT_EQ(read_file(out), golden("golden_session_summary.jsonl"));

    // With the options 1, 3 and 1 the report differs: the home page gains ngrams_1 and its
    // warnings shrink to one.
    ASSERT_TRUE(generate_output_from_latest_with_options(db.c_str(), 1, out.c_str(), 1, 3, 1));
    // The report has one JSON object per line, the summary first and then the pages, so reading
    // two lines is enough.
    std::istringstream lines(read_file(out));
    std::string line;
    std::getline(lines, line);
    const auto summary = nlohmann::json::parse(line);
    EXPECT_EQ(summary["total_warnings"], 1u);  // the one finding that ranks critical
    std::getline(lines, line);
    const auto home = nlohmann::json::parse(line);
    EXPECT_TRUE(home["complete_analysis"].contains("ngrams_1"));
    EXPECT_EQ(home["complete_analysis"]["warnings"].size(), 1u);
}

TEST(ReportExports, NullAndInvalidTextArgumentsAreRefused) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string db_text = fixture.db_path();
    const std::string out_text = fixture.file("out.json");
    const char* db = db_text.c_str();
    const char* out = out_text.c_str();
    LogCapture capture;
    // The second value is malformed because 0xC3 must be followed by a continuation byte, and 0x28
    // is not one.
    for (const char* bad : {static_cast<const char*>(nullptr), BAD_UTF8}) {
        // Each call in this loop spoils one argument and keeps the others valid, so a failure
        // points to the argument whose check is missing.
        EXPECT_FALSE(generate_output(bad, GOLDEN_SESSION, 0, out));
        EXPECT_FALSE(generate_output(db, bad, 0, out));
        EXPECT_FALSE(generate_output(db, GOLDEN_SESSION, 0, bad));
        EXPECT_FALSE(generate_output_with_options(db, bad, 0, out, 0, 0, 0));
        EXPECT_FALSE(generate_output_from_latest(bad, 0, out));
        EXPECT_FALSE(generate_output_from_latest(db, 0, bad));
        EXPECT_FALSE(generate_output_from_latest_with_options(db, 0, bad, 0, 0, 0));
        EXPECT_FALSE(export_crawl_by_id_ffi(bad, GOLDEN_SESSION, 0, out));
        EXPECT_FALSE(export_crawl_by_id_ffi(db, bad, 0, out));
        EXPECT_FALSE(export_crawl_by_id_ffi(db, GOLDEN_SESSION, 0, bad));
        EXPECT_FALSE(generate_output_to_fd(bad, GOLDEN_SESSION, 0, STDOUT_FILENO));
        EXPECT_FALSE(generate_output_to_fd(db, bad, 0, STDOUT_FILENO));
        EXPECT_FALSE(export_to_json(bad, out));
        EXPECT_FALSE(export_to_jsonl(db, bad));
        EXPECT_EQ(take_report(resolve_export_path_ffi(bad, GOLDEN_SESSION, 0, out)), "<null>");
        EXPECT_EQ(take_report(resolve_export_path_ffi(db, bad, 0, out)), "<null>");
        EXPECT_EQ(take_report(resolve_export_path_ffi(db, GOLDEN_SESSION, 0, bad)), "<null>");
        EXPECT_EQ(take_report(list_all_crawls_ffi(bad)), "<null>");
        EXPECT_FALSE(delete_crawl_session_ffi(bad, GOLDEN_SESSION));
        EXPECT_FALSE(delete_crawl_session_ffi(db, bad));
    }
    // No refused call got as far as creating the output file.
    EXPECT_FALSE(std::filesystem::exists(out_text));
    EXPECT_TRUE(capture.lines().empty());
    // The session is still listed, so the refused deletions removed nothing.
    EXPECT_NE(take_report(list_all_crawls_ffi(db)).find(GOLDEN_SESSION), std::string::npos);
}

TEST(ReportExports, FileThatIsNotADatabase) {
    ReportFixture fixture;
    const std::string notes = fixture.file("notes.db");
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the exports open it.
    std::ofstream(notes) << "Meeting notes: these bytes are not a SQLite database, whatever the name says.\n";
    const std::string folder = fixture.folder().string();
    LogCapture capture;
    // Null, not "[]": a host can tell an unreadable file from an empty store.
    EXPECT_EQ(take_report(list_all_crawls_ffi(notes.c_str())), "<null>");
    EXPECT_EQ(take_report(resolve_export_path_ffi(notes.c_str(), GOLDEN_SESSION, 0, folder.c_str())), "<null>");
    EXPECT_FALSE(delete_crawl_session_ffi(notes.c_str(), GOLDEN_SESSION));
    EXPECT_FALSE(generate_output_from_latest(notes.c_str(), 0, folder.c_str()));
    EXPECT_FALSE(export_crawl_by_id_ffi(notes.c_str(), GOLDEN_SESSION, 0, folder.c_str()));
    // Five calls fail, but just one line is captured, the one from export_crawl_by_id_ffi; the
    // others report through their return values here.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Export error: file is not a database"});
    // None of the calls, the deletion included, may turn the file into a store or alter its bytes.
    EXPECT_EQ(read_file(notes),
              "Meeting notes: these bytes are not a SQLite database, whatever the name says.\n");
}

TEST(ReportExports, FailureGoesToTheLogFileAsAnError) {
    ReportFixture fixture;
    const std::string log_path = fixture.file("quillmark.log");
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    // The store exists but holds no session, so the failure comes from the export and not from
    // opening the file.
    EXPECT_FALSE(export_crawl_by_id_ffi(fixture.db_path().c_str(), GOLDEN_SESSION, 0, fixture.folder().c_str()));
    ASSERT_TRUE(set_log_file(""));
    const std::string log = read_file(log_path);
    // The search begins at the level, leaving open what stands before it on the line, and ends
    // with the newline, so nothing may follow the message.
    EXPECT_NE(log.find(" [ERROR] quillmark_lib::ffi::helpers: Export error: No pages found for this session\n"),
              std::string::npos)
        << log;
}

// The export's result and callback lines from a child process without root's power over
// permissions, for folders that only permissions keep closed.
std::string export_as_unprivileged_user(const std::string& db, const std::string& output) {
    // Static because the callback is a plain function pointer: its lambda can capture nothing, but
    // it can reach a static. It outlives the call, so run() clears it first.
    static std::string child_lines;
    const auto run = [&] {
        child_lines.clear();
        set_logging_callback([](const char* text) { child_lines += text; });
        const bool done = export_crawl_by_id_ffi(db.c_str(), GOLDEN_SESSION, 1, output.c_str());
        set_logging_callback(nullptr);
        return std::string(done ? "true" : "false") + "|" + child_lines;
    };
    // An ordinary user is already bound by permissions, so no child process is needed.
    if (geteuid() != 0) return run();
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // The change of user cannot be undone once made, so it happens in a child and the test process
    // keeps its rights.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text = "could not drop privileges";
        // The group goes first: after setuid() the process would no longer be allowed to change
        // it. If either call fails, the prepared text is sent back and the caller's comparison
        // fails with it.
        if (setgid(65534) == 0 && setuid(65534) == 0) text = run();
        (void)!write(fds[1], text.data(), text.size());
        // Leaves without exit handlers and static destructors, and keeps the child from returning
        // into the test and running the rest of it a second time.
        _exit(0);
    }
    // The parent must give up its own write end, or read() would wait forever after the child is
    // done.
    close(fds[1]);
    std::string text;
    char buffer[256];
    // A pipe may deliver the text in pieces, so reading goes on until the end or an error.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // Collects the child after the pipe is drained; waiting first could block both sides if the
    // text filled the pipe.
    waitpid(child, nullptr, 0);
    return text;
}

TEST(ReportExports, OutputFolderThatCannotBeWritten) {
    ReportFixture fixture;
    add_golden_session(fixture);
    // The store itself must stay usable for the unprivileged child.
    chmod(fixture.folder().c_str(), 0777);
    // SQLite keeps two companion files beside a store in write-ahead mode, and the child may need
    // to write to them. A file that does not exist is skipped, as the result of chmod is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) chmod((fixture.db_path() + suffix).c_str(), 0666);
    const auto closed = fixture.folder() / "closed";
    std::filesystem::create_directory(closed);
    // The folder can be listed and entered, but nothing can be created in it.
    chmod(closed.c_str(), 0555);
    EXPECT_EQ(export_as_unprivileged_user(fixture.db_path(), closed.string()),
              "false|Export error: Permission denied");
    EXPECT_FALSE(std::filesystem::exists(closed / "shop_test.jsonl"));

    std::ofstream(fixture.file("plain")) << "x";
    LogCapture capture;
    // The trailing slash asks for a folder, while "plain" is a regular file, so the system refuses
    // the path.
    EXPECT_FALSE(export_crawl_by_id_ffi(fixture.db_path().c_str(), GOLDEN_SESSION, 1, fixture.file("plain/").c_str()));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Export error: Not a directory"});
}

TEST(ReportExports, DescriptorStaysOpenAfterSuccessAndFailure) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string db = fixture.db_path();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing reads the pipe until later, so the report has to fit into the pipe's buffer; a much
    // larger one would block here.
    ASSERT_TRUE(generate_output_to_fd(db.c_str(), GOLDEN_SESSION, 1, fds[1]));
    ::testing::internal::CaptureStderr();
    // Code 5 stands for an output made of several files, which one descriptor cannot take. The
    // reason is printed to standard error.
    EXPECT_FALSE(generate_output_to_fd(db.c_str(), GOLDEN_SESSION, 5, fds[1]));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error generating output to FD: Directory-based output types (HtmlFolder, JsonFiles) cannot be "
              "written to a file descriptor\n");
    EXPECT_FALSE(generate_output_to_fd(db.c_str(), GOLDEN_SESSION, 1, -1));
    // Works only if neither the success nor the failures closed the descriptor.
    ASSERT_EQ(write(fds[1], "end", 3), 3);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // With "end" directly after the report, this also shows that the failed calls wrote nothing
    // into the pipe.
    EXPECT_EQ(text, golden("golden_session.jsonl") + "end");
}

TEST(ReportExports, NewestSessionExportsAndEmptyStores) {
    ReportFixture fixture;
    const std::string db = fixture.db_path();
    const std::string folder = fixture.folder().string();
    // The store exists but has no newest session, so both exports fail.
    EXPECT_FALSE(generate_output_from_latest(db.c_str(), 0, folder.c_str()));
    EXPECT_FALSE(export_to_jsonl(db.c_str(), folder.c_str()));
    add_golden_session(fixture);
    EXPECT_TRUE(export_to_json(db.c_str(), folder.c_str()));
    EXPECT_TRUE(export_to_jsonl(db.c_str(), folder.c_str()));
    EXPECT_TRUE(export_to_jsonl_summary(db.c_str(), folder.c_str()));
    EXPECT_EQ(read_file(folder + "/shop_test.json"), golden("golden_session.json"));
    EXPECT_EQ(read_file(folder + "/shop_test.jsonl"), golden("golden_session.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/shop_test_summary.jsonl"));
    EXPECT_TRUE(export_to_xml(db.c_str(), folder.c_str()));
    EXPECT_TRUE(read_file(folder + "/shop_test.xml").ends_with("</pages>\n"));
    EXPECT_TRUE(export_to_html_folder(db.c_str(), folder.c_str()));
    EXPECT_TRUE(std::filesystem::exists(folder + "/shop_test/index.html"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/shop_test/pages/https___shop_test_.html"));
    // Opening a path where no store exists leaves an empty one behind.
    const std::string fresh = fixture.file("fresh.db");
    // In contrast to the exports of the newest session, which the next test holds to creating
    // nothing.
    EXPECT_EQ(take_report(list_all_crawls_ffi(fresh.c_str())), "[]");
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

// A report of the newest session on a path where no store exists fails and leaves nothing there,
// neither a store nor a report.
TEST(ReportExports, NewestSessionOfAMissingStoreCreatesNothing) {
    ReportFixture fixture;
    add_golden_session(fixture);
    // A folder of its own, because the fixture's store lies in the parent and would spoil the
    // check for emptiness.
    const std::filesystem::path empty = fixture.folder() / "empty";
    std::filesystem::create_directory(empty);
    const std::string missing = (empty / "crawl.db").string();
    const std::string out = empty.string();
    using Export = bool (*)(const char*, const char*);
    // These exports share one signature, so a single loop covers them. A new one of this form
    // should be added to the list.
    for (const Export export_fn : {export_to_json, export_to_jsonl, export_to_xml, export_to_csv, export_to_csv_flat,
                                   export_to_html_folder, export_to_json_files, export_to_sitemap,
                                   export_to_topic_cluster, export_to_broken_links, export_to_jsonl_summary})
        EXPECT_FALSE(export_fn(missing.c_str(), out.c_str()));
    EXPECT_FALSE(generate_output_from_latest(missing.c_str(), 0, out.c_str()));
    EXPECT_FALSE(generate_output_from_latest_with_options(missing.c_str(), 1, out.c_str(), 1, 0, 1));
    // An output that names a file must not be created ahead of the failure either.
    EXPECT_FALSE(generate_output_from_latest(missing.c_str(), 0, (empty / "named.json").c_str()));
    // Checked once after all the calls, so it covers the store path and both forms of output path.
    EXPECT_TRUE(std::filesystem::is_empty(empty));
}

}  // namespace
