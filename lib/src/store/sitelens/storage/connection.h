// One owned SQLite connection: opening, running plain statements, reading row ids and error
// texts. The connection is opened without SQLite's own mutex, so whoever shares it must
// serialise every use (the crawl store does so with its handle lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

struct sqlite3;

namespace sitelens::storage {

class Statement;

class Connection {
public:
    // Opens or creates the file read-write, with URI file names ("file:..." is an SQLite URI).
    // A path holding a NUL byte, or a file that cannot be opened, gives the error.
    static Result<Connection> open(const std::string& path);
    // Opens an existing file for reading only (URI names allowed); a missing file is an error,
    // never created.
    static Result<Connection> open_read_only(const std::string& path);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    // How long a statement waits for another connection's conflicting lock before failing busy.
    Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

    // The text must hold exactly one statement.
    Result<Statement> prepare(std::string_view sql);

    // Runs one statement without parameters to its end; any rows it returns are dropped.
    Result<void> execute(std::string_view sql);

    // Valid only while the caller still holds the connection exclusively since its statement ran.
    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;

    // SQLite's message for the latest failure on this connection.
    Error last_error() const;

    sqlite3* raw() const { return db_.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit Connection(sqlite3* db) : db_(db) {}
    static Result<Connection> open_with(const std::string& path, int flags);

    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace sitelens::storage
