// The writer thread of the crawl store and the queue that feeds it.
#include "sitelens/storage/write_queue.h"

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "sitelens/utils/spare_texts.h"

namespace sitelens::storage {

// The queue grows by moving its pages, never by copying their texts.
static_assert(std::is_nothrow_move_constructible_v<QueuedPage>);

WriteQueue::WriteQueue(Commit commit, std::size_t max_bytes)
    : commit_(std::move(commit)), max_bytes_(max_bytes), thread_([this] { run(); }) {}

WriteQueue::~WriteQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // A callback must not release the store; should one do so anyway, the thread is let go
    // rather than joined from itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void WriteQueue::push(QueuedPage page) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return held_bytes_ == 0 || held_bytes_ + page.bytes <= max_bytes_; });
    const std::size_t bytes = page.bytes;
    // Counted once queued: a flush waits for every page counted, and one that could not be queued
    // would never be finished.
    queue_.push_back(std::move(page));
    held_bytes_ += bytes;
    ++pushed_;
    lock.unlock();
    work_.notify_one();
}

void WriteQueue::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    room_.wait(lock, [&] { return finished_ >= target; });
}

void WriteQueue::run() {
    std::vector<QueuedPage> batch;
    std::vector<PageStored> results;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            batch.swap(queue_);
        }
        // Every page taken is reported and counted finished, also when memory runs out here: a
        // flush waits for it.
        bool sized = true;
        try {
            results.assign(batch.size(), PageStored{});
        } catch (const std::bad_alloc&) {
            sized = false;
        }
        if (sized) {
            try {
                commit_(batch, results);
            } catch (const std::exception& thrown) {
                // The open transaction was rolled back with the exception.
                for (auto& result : results) result.page_id = tl::unexpected(Error(thrown.what()));
            }
        }
        // Needs no memory: the text fits in the string itself.
        const PageStored unstored{tl::unexpected(Error("std::bad_alloc")), std::nullopt};
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            bytes += batch[i].bytes;
            if (!batch[i].done) continue;
            try {
                batch[i].done(sized ? results[i] : unstored);
            } catch (...) {
                // A report that cannot be made must not stop the writer.
            }
        }
        // The texts' room goes to the next pages' bodies and records.
        try {
            for (auto& page : batch) {
                utils::spare_texts::give(std::move(page.row.html_content));
                for (auto& output : page.outputs) utils::spare_texts::give(std::move(output.output_data));
            }
        } catch (const std::bad_alloc&) {
            // Room that cannot be kept is freed with the batch.
        }
        const std::size_t taken = batch.size();
        batch.clear();
        {
            const std::lock_guard lock(mutex_);
            held_bytes_ -= bytes;
            finished_ += taken;
        }
        room_.notify_all();
    }
}

}  // namespace sitelens::storage
