// A value together with the lock that guards it, so the value cannot be reached without the lock.
// SharedLocked takes a reader-writer lock (many readers or one writer), Locked a plain mutex. The
// guards returned by read()/write()/lock() keep the lock for as long as they live; where several
// are held at once, take them in the crawl's lock order (base domain, URL stack, visited set;
// database before session id).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace sitelens::crawler::crawler_state {

template <class T, class Lock>
class Guard {
public:
    Guard(Lock lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    Lock lock_;
    T* value_;
};

template <class T>
class SharedLocked {
public:
    SharedLocked() = default;
    explicit SharedLocked(T value) : value_(std::move(value)) {}
    SharedLocked(const SharedLocked&) = delete;
    SharedLocked& operator=(const SharedLocked&) = delete;

    Guard<const T, std::shared_lock<std::shared_mutex>> read() const { return {std::shared_lock(mutex_), value_}; }
    Guard<T, std::unique_lock<std::shared_mutex>> write() { return {std::unique_lock(mutex_), value_}; }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    Guard<T, std::unique_lock<std::mutex>> lock() { return {std::unique_lock(mutex_), value_}; }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace sitelens::crawler::crawler_state
