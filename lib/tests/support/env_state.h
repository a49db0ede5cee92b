// Puts the process environment back, when it goes out of scope, as it was when it was made:
// variables set since are removed, changed or removed ones get their old values. For tests that
// write the settings the library keeps in the environment. Made and dropped while no other thread
// of the test runs.
#pragma once

#include <map>
#include <string>

namespace test_support {

class EnvState {
public:
    EnvState();
    ~EnvState();
    EnvState(const EnvState&) = delete;
    EnvState& operator=(const EnvState&) = delete;

private:
    std::map<std::string, std::string> saved_;
};

}  // namespace test_support
