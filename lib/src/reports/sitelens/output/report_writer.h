// Where a report's text goes: a file the report creates, or an open descriptor it borrows from
// the caller. Text is buffered and written out in large blocks; the first failed write is
// returned with the system's reason, and what was written before it stays.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::output {

class ReportWriter {
public:
    // Creates or truncates the file (permission bits 0666 before the process's umask).
    static Result<ReportWriter> create_file(const std::string& path);
    // Writes into `fd` without ever closing it.
    static ReportWriter borrow(int fd);

    ReportWriter(ReportWriter&& other) noexcept;
    ReportWriter& operator=(ReportWriter&&) = delete;
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;
    // Writes out what it still holds (a failure then goes unreported) and closes a created file.
    ~ReportWriter();

    Result<void> write(std::string_view text);
    // Writes out everything held.
    Result<void> flush();
    // Flushes; a created file is then closed and its close error returned. Nothing can be written
    // afterwards.
    Result<void> finish();

private:
    ReportWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}

    int fd_ = -1;
    bool owned_ = false;
    std::string buffer_;
};

// Creates the file at `path`, lets `write_to` (ReportWriter&) -> Result<void> fill it, and closes it.
template <class WriteTo>
Result<void> write_new_file(const std::string& path, WriteTo&& write_to) {
    auto writer = ReportWriter::create_file(path);
    if (!writer) return tl::unexpected(writer.error());
    if (auto written = write_to(*writer); !written) return written;
    return writer->finish();
}

}  // namespace sitelens::output
