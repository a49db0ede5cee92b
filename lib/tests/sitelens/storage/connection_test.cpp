#include "sitelens/storage/connection.h"

#include <fstream>

#include <gtest/gtest.h>

#include "sitelens/storage/statement.h"
#include "temp_folder.h"

namespace sitelens::storage {
namespace {

using testing::TempFolder;

TEST(Connection, OpenCreatesTheFileAndRunsStatements) {
    TempFolder dir;
    auto connection = Connection::open(dir.file("a.db"));
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(connection->execute("CREATE TABLE t (x INTEGER)"));
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (7)"));
    EXPECT_EQ(connection->last_insert_rowid(), 1);
    ASSERT_TRUE(connection->execute("UPDATE t SET x = 8"));
    EXPECT_EQ(connection->changes(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.db")));
}

TEST(Connection, OpenFailuresCarryTheReason) {
    TempFolder dir;
    { std::ofstream(dir.file("plain")) << "x"; }
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing/a.db"), "unable to open database file"},
        {dir.file("plain/a.db"), "unable to open database file"},  // parent is a file
        {std::string("a\0b.db", 6), "the database path holds a NUL byte at position 1"},
    };
    for (const auto& c : cases) {
        const auto connection = Connection::open(c.path);
        ASSERT_FALSE(connection) << c.path;
        EXPECT_EQ(connection.error().message(), c.message);
    }
}

TEST(Connection, UriPathsAreReadAsUris) {
    TempFolder dir;
    auto connection = Connection::open("file:" + dir.file("uri.db") + "?mode=rwc");
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(connection->execute("CREATE TABLE t (x)"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("uri.db")));
}

TEST(Connection, PrepareRefusesTextsThatAreNotExactlyOneStatement) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->prepare("SELECT 1  \n"));
    const auto two = connection->prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message(), "the statement text holds more than one statement");
    EXPECT_FALSE(connection->prepare("   "));
    const auto bad = connection->prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
}

}  // namespace
}  // namespace sitelens::storage
