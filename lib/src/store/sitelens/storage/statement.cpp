// Binding, stepping and the strict column readers of one prepared statement.
#include "sitelens/storage/statement.h"

#include <sqlite3.h>

#include <limits>

#include <fmt/format.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::storage {
namespace {

// Wraps the SQLite calls on one statement so that a failure comes back as an error value instead
// of a bare code. Bind calls send their return code through check_bind, step turns the row and
// done codes into true and false, and the readers look at a column's storage class before fetching
// it, because SQLite would otherwise convert the value silently. Parameters are bound before the
// first step, and columns may be read only while the latest step has returned true.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// SQLite keeps the message per connection, so it must be fetched before another call on that
// connection replaces it.
Error connection_error(sqlite3_stmt* stmt) { return Error(sqlite3_errmsg(sqlite3_db_handle(stmt))); }

}  // namespace

// The return code only repeats the failure of the latest step, which step has already reported.
void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<void> Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) return tl::unexpected(connection_error(stmt_.get()));
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    // A null data pointer would bind NULL, not the empty text.
    const char* data = value.data() != nullptr ? value.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller's text
    // may be freed straight afterwards.
    return check_bind(sqlite3_bind_text64(stmt_.get(), index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_borrowed_text(int index, std::string_view value) {
    const char* data = value.data() != nullptr ? value.data() : "";
    // The "" used for a null view has static lifetime, so it too outlives the steps.
    return check_bind(sqlite3_bind_text64(stmt_.get(), index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    if (!value) return bind_null(index);
    return bind_text(index, *value);
}

Result<void> Statement::bind_i32(int index, std::int32_t value) {
    return check_bind(sqlite3_bind_int(stmt_.get(), index, value));
}

Result<void> Statement::bind_i64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A busy database also ends here as an error; the step is not tried again.
    return tl::unexpected(connection_error(stmt_.get()));
}

// Rows that do turn up are passed over unread, and the first failing step ends the loop.
Result<void> Statement::run() {
    for (;;) {
        const auto row = step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) return {};
    }
}

Error Statement::type_error(int column) const {
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(sqlite3_column_type(stmt_.get(), column)), column,
                             sqlite3_column_name(stmt_.get(), column)));
}

Error Statement::conversion_error(int column, std::string_view detail) const {
    return Error(fmt::format("Conversion error from type {} at index: {}, name: {}: {}",
                             storage_class_name(sqlite3_column_type(stmt_.get(), column)), column,
                             sqlite3_column_name(stmt_.get(), column), detail));
}

Error Statement::out_of_range_error(int column, std::int64_t value) const {
    return Error(fmt::format("Integer {} is out of range at index: {}, name: {}", value, column,
                             sqlite3_column_name(stmt_.get(), column)));
}

Result<std::string> Statement::read_text(int column) const {
    sqlite3_stmt* stmt = stmt_.get();
    // The type is asked before the text is fetched, because sqlite3_column_text may convert the
    // value and leave its type undefined.
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return tl::unexpected(type_error(column));
    // SQLite stores whatever bytes it was given; the text must still be checked.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // Asked after the text, this is the length of the UTF-8 just fetched, and it counts zero bytes
    // inside the text.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    const std::string_view text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
    if (!utf8::is_valid(text)) return tl::unexpected(conversion_error(column, "invalid UTF-8"));
    // SQLite's buffer lasts only until the next step, so the caller gets a copy.
    return std::string(text);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
    // read_text would refuse NULL as a wrong type. An empty TEXT is still a present value.
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::optional<std::string>();
    auto text = read_text(column);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> Statement::read_i64(int column) const {
    // A REAL 1.0 is refused, and so is NULL, which SQLite would otherwise hand over as 0.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return tl::unexpected(type_error(column));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::int32_t> Statement::read_i32(int column) const {
    const auto value = read_i64(column);
    if (!value) return tl::unexpected(value.error());
    // The check is made in 64 bits, before narrowing: 2147483648 gives an error, not a wrapped
    // negative number.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return tl::unexpected(out_of_range_error(column, *value));
    return static_cast<std::int32_t>(*value);
}

Result<bool> Statement::read_bool(int column) const {
    const auto value = read_i64(column);
    if (!value) return tl::unexpected(value.error());
    return *value != 0;
}

Result<float> Statement::read_f32(int column) const {
    sqlite3_stmt* stmt = stmt_.get();
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_FLOAT: return static_cast<float>(sqlite3_column_double(stmt, column));
        // SQLite may hold a whole number as INTEGER, so 3 reads as 3.0, while the text "3" is an
        // error.
        case SQLITE_INTEGER: return static_cast<float>(sqlite3_column_int64(stmt, column));
        default: return tl::unexpected(type_error(column));
    }
}

Result<double> Statement::read_f64(int column) const {
    sqlite3_stmt* stmt = stmt_.get();
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, column);
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt, column));
        default: return tl::unexpected(type_error(column));
    }
}

}  // namespace sitelens::storage
