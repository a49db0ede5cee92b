// Collects the library's log records in a file of the test's own for as long as it lives, so a
// test can count the lines the facade wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sitelens/log/log.h"

namespace sitelens::semantic::testing {

class LogFile {
public:
    explicit LogFile(const std::filesystem::path& file) : file_(file) {
        std::filesystem::remove(file_);
        EXPECT_TRUE(log::set_log_file(file_.string()));
    }
    ~LogFile() { (void)log::set_log_file(std::nullopt); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::string text() const {
        std::ifstream in(file_);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::size_t count_containing(std::string_view part) const {
        std::istringstream lines(text());
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
        return count;
    }

private:
    std::filesystem::path file_;
};

}  // namespace sitelens::semantic::testing
