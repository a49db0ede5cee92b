/*
 * Checks prepared statements against in-memory SQLite databases: binding values, stepping to a row
 * and reading columns back as typed values. The readers are strict: a value of the wrong storage
 * class gives an error naming the column, where SQLite itself would convert it. Each result wraps
 * a success or an error, so a dereference gives the value and a plain truth test only tells
 * whether the call worked.
 */
#include "sitelens/storage/statement.h"

#include <limits>

#include <gtest/gtest.h>

#include "sitelens/storage/connection.h"

namespace sitelens::storage {
namespace {

// One row holding a value of each storage class, read back through the strict readers.
class StatementRow : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open(":memory:");
        ASSERT_TRUE(opened);
        connection_.emplace(std::move(*opened));
        // Tests address these columns by position, 0 for n to 9 for empty, so a new one belongs at
        // the end. Bytes c3 28 are invalid UTF-8, since c3 needs a continuation byte after it, and
        // the cast keeps them as they are. 2147483648 is one above the 32-bit maximum; -2147483648
        // is exactly the minimum.
        auto statement = connection_->prepare(
            "SELECT NULL AS n, 42 AS i, 2.5 AS r, 'caf\xC3\xA9' AS t, x'00ff' AS b, "
            "CAST(x'c328' AS TEXT) AS bad_text, 2147483648 AS big, -2147483648 AS low, 0 AS zero, '' AS empty");
        ASSERT_TRUE(statement) << statement.error().message();
        statement_.emplace(std::move(*statement));
        const auto row = statement_->step();
        // Two checks in one: the step succeeded, and it produced a row.
        ASSERT_TRUE(row && *row);
    }

    // Must stay declared before statement_: members are destroyed in reverse order, so the
    // statement goes before the connection it was prepared on.
    std::optional<Connection> connection_;
    std::optional<Statement> statement_;
};

TEST_F(StatementRow, TextReadsOnlyValidUtf8Text) {
    const Statement& row = *statement_;
    EXPECT_EQ(*row.read_text(3), "caf\xC3\xA9");
    EXPECT_EQ(*row.read_text(9), "");
    EXPECT_EQ(row.read_text(0).error().message(), "Invalid column type Null at index: 0, name: n");
    EXPECT_EQ(row.read_text(1).error().message(), "Invalid column type Integer at index: 1, name: i");
    EXPECT_EQ(row.read_text(4).error().message(), "Invalid column type Blob at index: 4, name: b");
    EXPECT_EQ(row.read_text(5).error().message(),
              "Conversion error from type Text at index: 5, name: bad_text: invalid UTF-8");
    // The optional reader relaxes only the NULL case; invalid UTF-8 and other storage classes are
    // still errors.
    EXPECT_EQ(*row.read_optional_text(0), std::nullopt);
    EXPECT_EQ(*row.read_optional_text(3), "caf\xC3\xA9");
    EXPECT_FALSE(row.read_optional_text(5));
    EXPECT_FALSE(row.read_optional_text(2));
}

TEST_F(StatementRow, IntegersAreCheckedForClassAndRange) {
    const Statement& row = *statement_;
    EXPECT_EQ(*row.read_i64(6), 2147483648LL);
    EXPECT_EQ(*row.read_i32(1), 42);
    EXPECT_EQ(*row.read_i32(7), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(row.read_i32(6).error().message(), "Integer 2147483648 is out of range at index: 6, name: big");
    EXPECT_EQ(row.read_i64(2).error().message(), "Invalid column type Real at index: 2, name: r");
    EXPECT_FALSE(row.read_i64(3));
    EXPECT_FALSE(row.read_i64(0));
    // Any nonzero integer reads as true, here 42; NULL is an error, not false.
    EXPECT_TRUE(*row.read_bool(1));
    EXPECT_FALSE(*row.read_bool(8));
    EXPECT_FALSE(row.read_bool(0));
}

TEST_F(StatementRow, FloatsAcceptRealAndIntegerOnly) {
    const Statement& row = *statement_;
    // 2.5 and 42 are exact in a 32-bit float, so plain equality is enough.
    EXPECT_EQ(*row.read_f32(2), 2.5f);
    EXPECT_EQ(*row.read_f32(1), 42.0f);
    EXPECT_FALSE(row.read_f32(3));
    EXPECT_FALSE(row.read_f32(0));
}

TEST(Statement, BindsByPositionIncludingEmptyTextAndNull) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection);
    // Parameters count from 1 but result columns from 0, so what is bound at 1 is read at 0.
    // typeof(?5) tells empty text from NULL, giving "text" for the one and "null" for the other.
    auto statement = connection->prepare("SELECT ?1, ?2, ?3, ?4, typeof(?5), ?6");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_text(1, "a"));
    ASSERT_TRUE(statement->bind_optional_text(2, std::nullopt));
    ASSERT_TRUE(statement->bind_i32(3, -5));
    ASSERT_TRUE(statement->bind_i64(4, std::numeric_limits<std::int64_t>::max()));
    ASSERT_TRUE(statement->bind_text(5, std::string_view()));  // empty, not NULL
    ASSERT_TRUE(statement->bind_optional_text(6, std::string("b")));
    EXPECT_FALSE(statement->bind_text(7, "out of range"));
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->read_text(0), "a");
    EXPECT_EQ(*statement->read_optional_text(1), std::nullopt);
    EXPECT_EQ(*statement->read_i32(2), -5);
    EXPECT_EQ(*statement->read_i64(3), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(*statement->read_text(4), "text");
    EXPECT_EQ(*statement->read_text(5), "b");
    // A SELECT without FROM yields a single row, so the second step succeeds and reports that none
    // is left.
    EXPECT_FALSE(*statement->step());
}

TEST(Statement, StepReportsConstraintFailures) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("CREATE TABLE t (x TEXT NOT NULL UNIQUE)"));
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES ('a')"));
    auto again = connection->prepare("INSERT INTO t VALUES ('a')");
    ASSERT_TRUE(again);
    // Preparing the duplicate insert succeeds; the constraint is checked only when it runs.
    const auto run = again->run();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "UNIQUE constraint failed: t.x");
}

}  // namespace
}  // namespace sitelens::storage
