// The per-user store of remembered settings (the output directory and log file chosen in a
// panel), as the core sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillmark::app {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<std::string> stringForKey(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;

    // The store in the per-user configuration directory:
    // <config dir>/com.korvane.quillmark/quillmark.conf (QSettings INI format).
    static std::unique_ptr<UserDefaults> standard();
};

}  // namespace quillmark::app
