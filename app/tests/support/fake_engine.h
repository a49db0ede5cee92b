// Opens one of the fake engine libraries built for the tests and drives it: set up its answers,
// read back the calls it received, make it log. The bridge under test opens the same file, so
// both see one copy of the fake.
#pragma once

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

namespace quillmark::app::testing {

class FakeEngine {
public:
    // `name`: fake_engine_full (every function of the interface), fake_engine_older (without
    // crawl_url_is_valid, as a build from before it), fake_engine_sparse (without
    // set_logging_callback, crawl, the session list and the export functions).
    explicit FakeEngine(const std::string& name)
        : path_(std::string(QM_FAKE_ENGINE_DIR) + "/lib" + name + ".so"), handle_(dlopen(path_.c_str(), RTLD_NOW)) {
        if (handle_ != nullptr) call<void (*)()>("fake_reset")();
    }
    ~FakeEngine() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

    void set(const std::string& key, const std::string& value) {
        call<void (*)(const char*, const char*)>("fake_set")(key.c_str(), value.c_str());
    }
    std::vector<std::string> calls() {
        std::istringstream lines(call<const char* (*)()>("fake_calls")());
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
    void log(const std::string& text) { call<void (*)(const char*)>("fake_log")(text.c_str()); }

private:
    template <class Fn>
    Fn call(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

    std::string path_;
    void* handle_;
};

}  // namespace quillmark::app::testing
