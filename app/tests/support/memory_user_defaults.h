// User defaults held in memory, for tests.
#pragma once

#include <map>

#include "services/user_defaults.h"

namespace quillmark::app::testing {

// Keeps settings in a map that starts with the given values and goes away with the object, so
// nothing is remembered beyond it.
class MemoryUserDefaults final : public UserDefaults {
public:
    explicit MemoryUserDefaults(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
    // A key that is absent gives nullopt, while one stored with an empty value gives the empty
    // string.
    std::optional<std::string> stringForKey(const std::string& key) const override {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void setString(const std::string& key, const std::string& value) override { values_[key] = value; }
    void removeObjectForKey(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace quillmark::app::testing
