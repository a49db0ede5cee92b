// One prepared SQLite statement: positional binding, stepping, and strictly typed column reads.
// Column reads accept only the storage class the field calls for, check UTF-8 and 32-bit ranges,
// and name the column in their error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

struct sqlite3_stmt;

namespace sitelens::storage {

class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Parameters are numbered from 1, like ?1, ?2 in the statement text.
    Result<void> bind_text(int index, std::string_view value);
    // Binds the text without copying it: it must outlive every step of the statement. For the big
    // texts of a page's row, which SQLite would otherwise copy once more before storing them.
    Result<void> bind_borrowed_text(int index, std::string_view value);
    Result<void> bind_optional_text(int index, const std::optional<std::string>& value);
    Result<void> bind_i32(int index, std::int32_t value);
    Result<void> bind_i64(int index, std::int64_t value);
    Result<void> bind_null(int index);

    // True while a row is ready to read, false once the statement is done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> run();

    // Columns are numbered from 0 in the order of the SELECT list.
    // TEXT holding valid UTF-8.
    Result<std::string> read_text(int column) const;
    // NULL, or TEXT as read_text.
    Result<std::optional<std::string>> read_optional_text(int column) const;
    // INTEGER.
    Result<std::int64_t> read_i64(int column) const;
    // INTEGER within the 32-bit range.
    Result<std::int32_t> read_i32(int column) const;
    // INTEGER, non-zero is true.
    Result<bool> read_bool(int column) const;
    // REAL or INTEGER, narrowed to single precision.
    Result<float> read_f32(int column) const;
    // REAL or INTEGER, as a double.
    Result<double> read_f64(int column) const;

    // Error texts in the form the readers use, for callers that convert a column further.
    Error conversion_error(int column, std::string_view detail) const;
    Error out_of_range_error(int column, std::int64_t value) const;

private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

    Result<void> check_bind(int rc) const;
    Error type_error(int column) const;

    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace sitelens::storage
