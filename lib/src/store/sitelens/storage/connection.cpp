// SQLite connection ownership and the open flags every store connection uses.
#include "sitelens/storage/connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sitelens/storage/statement.h"

namespace sitelens::storage {
namespace {

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

// sqlite3_close_v2 puts the real closing off until the last statement is finalized, so a Statement
// may outlive its Connection.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection> Connection::open(const std::string& path) {
    // NOMUTEX: the owner's lock serialises all use, so SQLite's own would only cost time.
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::string& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_with(const std::string& path, int flags) {
    // c_str() would end at the NUL, and SQLite would open a different, shorter path.
    if (const auto nul = path.find('\0'); nul != std::string::npos)
        return fail(fmt::format("the database path holds a NUL byte at position {}", nul));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite mostly hands out a handle even when opening fails. It is owned before rc is looked
    // at, so the error returns below close it.
    Connection connection(db);
    if (rc != SQLITE_OK) {
        // Without a handle there is no connection to ask, so the text comes from the code alone.
        if (db == nullptr) return fail(sqlite3_errstr(rc));
        return tl::unexpected(connection.last_error());
    }
    return connection;
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    if (sqlite3_busy_timeout(db_.get(), static_cast<int>(timeout.count())) != SQLITE_OK)
        return tl::unexpected(last_error());
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    Statement statement(stmt);
    if (rc != SQLITE_OK) return tl::unexpected(last_error());
    // Empty text, or text with only a comment, compiles without an error to a null statement.
    if (stmt == nullptr) return fail("the statement text holds no statement");
    // tail points just behind the first statement. "SELECT 1; " leaves one space and passes, while
    // "SELECT 1; SELECT 2" leaves " SELECT 2" and is refused.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_white_space(rest)) return fail("the statement text holds more than one statement");
    return statement;
}

Result<void> Connection::execute(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return tl::unexpected(statement.error());
    return statement->run();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_.get())); }

}  // namespace sitelens::storage
