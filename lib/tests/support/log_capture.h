// Collects every text the library hands to the host log callback while the object lives, from any
// thread. One at a time: the callback slot is process-wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // How many lines equal `text`.
    std::size_t count(std::string_view text) const;
    // How many lines contain `part`.
    std::size_t count_containing(std::string_view part) const;
    void clear();
};

}  // namespace test_support
