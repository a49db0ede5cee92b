// User defaults kept by QSettings in an INI file under the per-user configuration directory
// ($XDG_CONFIG_HOME, else ~/.config). The one place below the views that uses Qt.
#include <QSettings>
#include <QString>

#include <map>

#include "services/user_defaults.h"
#include "utilities/file_system.h"

namespace quillmark::app {
namespace {

class QSettingsUserDefaults final : public UserDefaults {
public:
    explicit QSettingsUserDefaults(const std::string& path)
        : settings_(QString::fromStdString(path), QSettings::IniFormat) {}

    std::optional<std::string> stringForKey(const std::string& key) const override {
        const QVariant value = settings_.value(QString::fromStdString(key));
        if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString().toStdString();
    }
    void setString(const std::string& key, const std::string& value) override {
        settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
        settings_.sync();
    }
    void removeObjectForKey(const std::string& key) override {
        settings_.remove(QString::fromStdString(key));
        settings_.sync();
    }

private:
    QSettings settings_;
};

// Without a home or configuration directory nothing can be remembered between runs.
class SessionUserDefaults final : public UserDefaults {
public:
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

}  // namespace

std::unique_ptr<UserDefaults> UserDefaults::standard() {
    const std::string directory = fs::userConfigDirectory();
    if (directory.empty()) return std::make_unique<SessionUserDefaults>();
    return std::make_unique<QSettingsUserDefaults>(directory + "/com.korvane.quillmark/quillmark.conf");
}

}  // namespace quillmark::app
