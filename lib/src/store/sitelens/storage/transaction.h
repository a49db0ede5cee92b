// A write transaction on one connection that rolls back unless it was committed, so an early
// return on any error leaves the file as it was.
#pragma once

#include "sitelens/types/error.h"

namespace sitelens::storage {

class Connection;

class Transaction {
public:
    // BEGIN IMMEDIATE: the write lock is taken now (waiting up to the busy time-out), so no
    // other connection can make the transaction fail half-way for want of it.
    static Result<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    Connection* connection_;  // null once committed or rolled back
};

}  // namespace sitelens::storage
