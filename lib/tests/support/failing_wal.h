// A disk that refuses the crawl store's writes from a chosen transaction on. While an object lives,
// SQLite's default file system is a thin layer over the usual one that counts the transactions
// committed to any write-ahead log and fails (as a full disk) the writes of the transaction after
// the `commits`-th: only that one, or it and every later one. Counting transactions, not bytes,
// pins which write fails whatever the size of the rows before it. One object at a time: SQLite's
// default file system is process-wide.
#pragma once

#include <cstddef>

namespace test_support {

class FailingWal {
public:
    enum class Mode { OneTransaction, EveryLaterOne };

    FailingWal(std::size_t commits, Mode mode);
    ~FailingWal();
    FailingWal(const FailingWal&) = delete;
    FailingWal& operator=(const FailingWal&) = delete;

    // Transactions committed to a log while the object lived.
    std::size_t commits() const;
    // Whether a write was refused.
    bool refused() const;
};

}  // namespace test_support
