/*
 * Checks that a transaction's changes last only if it is committed. The object returned by begin
 * holds the transaction open, and leaving its scope without a commit rolls it back. Each test
 * opens its own in-memory database, and rows are counted after the inner block ends, once the
 * transaction object is gone.
 */
#include "sitelens/storage/transaction.h"

#include <gtest/gtest.h>

#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"

namespace sitelens::storage {
namespace {

std::int64_t row_count(Connection& connection) {
    auto statement = connection.prepare("SELECT count(*) FROM t");
    // The step has to come before the read, as it moves the statement onto its single result row.
    EXPECT_TRUE(statement && *statement->step());
    return *statement->read_i64(0);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (x)"));
    {
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(row_count(*connection), 0);
    {
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(transaction->commit());
        // A transaction can be committed once; the second call reports an error and the row stays.
        EXPECT_FALSE(transaction->commit());
    }
    EXPECT_EQ(row_count(*connection), 1);
}

TEST(Transaction, CannotNest) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection);
    auto outer = Transaction::begin(*connection);
    ASSERT_TRUE(outer);
    // outer is still alive here, so SQLite refuses a second BEGIN on the same connection.
    const auto inner = Transaction::begin(*connection);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message(), "cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace sitelens::storage
