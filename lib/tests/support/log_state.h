// Puts back, when it goes out of scope, the process-wide log state a test changes: the facade's
// level, the log file and the host callback. Once a log file has been set the file logger stays
// installed for the life of the process; a test that needs a process where it never was runs its
// body in a fresh one.
#pragma once

#include "sitelens/log/facade.h"

namespace test_support {

class LogState {
public:
    LogState();
    ~LogState();
    LogState(const LogState&) = delete;
    LogState& operator=(const LogState&) = delete;

private:
    sitelens::log::Level level_;
    bool installed_;
};

}  // namespace test_support
