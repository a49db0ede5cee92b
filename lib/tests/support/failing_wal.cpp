// The write-ahead log writes a 24-byte header before each page it logs; the header of the last page
// of a transaction carries the database size after it (non-zero), the others 0. So a header write
// with a size is one committed transaction.
#include "support/failing_wal.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <sqlite3.h>

namespace test_support {
namespace {

// Kept at file level because SQLite's callbacks receive only its own pointers. It outlasts each
// FailingWal, so the constructor resets the counters.
struct FailingWalState {
    std::atomic<std::size_t> commits{0};
    std::size_t fail_at = 0;
    FailingWal::Mode mode = FailingWal::Mode::OneTransaction;
    std::atomic<bool> refused{false};

    sqlite3_vfs* base = nullptr;
    sqlite3_vfs layer{};
    const sqlite3_io_methods* base_log_methods = nullptr;
    sqlite3_io_methods log_methods{};
};

FailingWalState failing_wal;
std::once_flag failing_wal_methods_taken;

constexpr int FRAME_HEADER_BYTES = 24;
constexpr sqlite3_int64 LOG_HEADER_BYTES = 32;

// Looks only at 24-byte writes past the 32-byte log header, as the first frame header sits at
// offset 32. OR-ing bytes 4 to 7 tests the size for non-zero without decoding its byte order.
bool commits_a_transaction(const void* data, int amount, sqlite3_int64 offset) {
    if (amount != FRAME_HEADER_BYTES || offset < LOG_HEADER_BYTES) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int failing_wal_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    auto& s = failing_wal;
    const std::size_t done = s.commits.load();
    // With fail_at 2, writes pass while done is 0 or 1 and are refused when it reads 2. A refused
    // write adds nothing to commits, so EveryLaterOne goes on refusing, while OneTransaction needs
    // the refused flag to let the next write through.
    const bool refuse = s.mode == FailingWal::Mode::EveryLaterOne ? done >= s.fail_at
                                                                  : done == s.fail_at && !s.refused.load();
    if (refuse) {
        s.refused = true;
        return SQLITE_FULL;
    }
    const int rc = s.base_log_methods->xWrite(file, data, amount, offset);
    if (rc == SQLITE_OK && commits_a_transaction(data, amount, offset)) s.commits.fetch_add(1);
    return rc;
}

int failing_wal_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto& s = failing_wal;
    const int rc = s.base->xOpen(s.base, name, file, flags, out_flags);
    if (rc != SQLITE_OK || (flags & SQLITE_OPEN_WAL) == 0 || file->pMethods == nullptr) return rc;
    // The patched table is filled once, from the first log opened, and shared by later logs and
    // later objects. A file with a different table keeps its own, since the saved xWrite would not
    // belong to it.
    std::call_once(failing_wal_methods_taken, [&] {
        s.base_log_methods = file->pMethods;
        s.log_methods = *file->pMethods;
        s.log_methods.xWrite = failing_wal_write;
    });
    if (file->pMethods == s.base_log_methods) file->pMethods = &s.log_methods;
    return rc;
}

}  // namespace

FailingWal::FailingWal(std::size_t commits, Mode mode) {
    auto& s = failing_wal;
    s.base = sqlite3_vfs_find(nullptr);
    // The copy keeps szOsFile, so SQLite allocates file objects large enough for the base xOpen to
    // fill.
    s.layer = *s.base;
    s.layer.zName = "failing-wal";
    s.layer.pNext = nullptr;
    s.layer.xOpen = failing_wal_open;
    s.commits = 0;
    s.fail_at = commits;
    s.mode = mode;
    s.refused = false;
    sqlite3_vfs_register(&s.layer, 1);
}

FailingWal::~FailingWal() {
    auto& s = failing_wal;
    sqlite3_vfs_unregister(&s.layer);
    // Registering the base VFS again only makes it the default once more.
    sqlite3_vfs_register(s.base, 1);
}

std::size_t FailingWal::commits() const { return failing_wal.commits.load(); }

bool FailingWal::refused() const { return failing_wal.refused.load(); }

}  // namespace test_support
