// The crawl store's writer: page rows with their analyzer outputs wait in a bounded queue, and one
// thread commits whatever has gathered, many pages to a transaction, so the threads that hand
// pages over never wait for SQLite. A full queue makes them wait instead of growing memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sitelens/storage/analyzer_output.h"
#include "sitelens/storage/page_data.h"
#include "sitelens/types/error.h"

namespace sitelens::storage {

// What became of a page handed to the writer: its row id or the error that kept the row (and its
// outputs) out, and the first error of an output that could not be stored beside the row.
struct PageStored {
    Result<std::int64_t> page_id;
    std::optional<Error> output_error;
};

// Runs on the writer thread once the page's transaction has ended. It must not hold the last
// reference to the store, whose release waits for the writer.
using PageStoredCallback = std::function<void(const PageStored&)>;

struct QueuedPage {
    PageData row;
    std::optional<std::string> crawl_session_id;
    std::vector<AnalyzerOutput> outputs;
    PageStoredCallback done;
    std::size_t bytes = 0;
};

class WriteQueue {
public:
    // Stores one batch, filling one result per page in order.
    using Commit = std::function<void(std::vector<QueuedPage>& batch, std::vector<PageStored>& results)>;

    // Pages held at once (queued or being committed) stay under `max_bytes`, save for a single
    // page larger than that.
    WriteQueue(Commit commit, std::size_t max_bytes);
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;
    // Commits what is still queued, then ends the thread.
    ~WriteQueue();

    // Waits while the queue is full.
    void push(QueuedPage page);
    // Returns once every page pushed before the call is committed and its callback has run.
    void flush();

private:
    void run();

    Commit commit_;
    const std::size_t max_bytes_;
    std::mutex mutex_;
    std::condition_variable work_;   // the writer waits for pages or the end
    std::condition_variable room_;   // pushers wait for room; flushes wait for progress
    // Taken whole by the writer, which hands back the room of its last batch: taking pages never
    // needs memory.
    std::vector<QueuedPage> queue_;
    std::size_t held_bytes_ = 0;
    std::uint64_t pushed_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sitelens::storage
