// BEGIN IMMEDIATE / COMMIT / ROLLBACK around a group of statements.
#include "sitelens/storage/transaction.h"

#include "sitelens/storage/connection.h"

namespace sitelens::storage {

Result<Transaction> Transaction::begin(Connection& connection) {
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
    return Transaction(connection);
}

Result<void> Transaction::commit() {
    if (connection_ == nullptr) return fail("the transaction has already ended");
    auto committed = connection_->execute("COMMIT");
    if (!committed) return committed;  // the destructor rolls back
    connection_ = nullptr;
    return {};
}

Transaction::~Transaction() {
    // A failed ROLLBACK leaves nothing to do: SQLite ends the transaction itself on the errors
    // that stop ROLLBACK from running.
    if (connection_ != nullptr) (void)connection_->execute("ROLLBACK");
}

}  // namespace sitelens::storage
