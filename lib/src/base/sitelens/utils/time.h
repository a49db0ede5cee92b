// Time texts: RFC 3339 in UTC for stored times, local wall-clock stamps for log lines.
#pragma once

#include <chrono>
#include <string>

namespace sitelens::time {

// "2025-01-31T14:02:07+00:00", with a fraction of 3, 6 or 9 digits only when it is not zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// Current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// A time point formatted in local time with a strftime pattern.
std::string format_local(std::chrono::system_clock::time_point when, const char* pattern);

}  // namespace sitelens::time
