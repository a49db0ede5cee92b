// The error type every fallible operation returns through tl::expected: a display text and,
// where an operation wraps a lower failure, the texts of its causes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace sitelens {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // The message followed by each cause, joined by `separator`.
    std::string display(const std::string& separator = ": ") const {
        std::string text = message_;
        for (const auto& cause : causes_) text += separator + cause;
        return text;
    }

    // A new error whose first cause is this one.
    Error wrap(std::string message) const {
        std::vector<std::string> chain{message_};
        chain.insert(chain.end(), causes_.begin(), causes_.end());
        return Error(std::move(message), std::move(chain));
    }

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected(Error(std::move(message))); }

}  // namespace sitelens
