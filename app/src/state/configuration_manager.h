// The one live settings record: kept in step with the library's log file, written to and read
// from configuration files, with the output directory and log file chosen in a panel remembered
// between runs (user defaults). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/configuration.h"
#include "services/engine_bridge.h"
#include "services/panel_provider.h"
#include "services/user_defaults.h"

namespace quillmark::app {

class ConfigurationManager : public std::enable_shared_from_this<ConfigurationManager> {
public:
    static inline const std::string outputDirKey = "SavedOutputDirectory";
    static inline const std::string logFileKey = "SavedLogFile";

    // The single instance, created on first use with the standard user defaults and the shared
    // bridge.
    static std::shared_ptr<ConfigurationManager> shared();

    // Creation: defaults, then the remembered places, then the log file handed to the library.
    static std::shared_ptr<ConfigurationManager> create(std::shared_ptr<EngineBridge> engineBridge,
                                                        std::unique_ptr<UserDefaults> userDefaults);

    const Configuration& config() const { return config_; }
    // Observers hear of every change before it takes effect. A changed log file is handed to the
    // library first and taken only when the library opened it; a refused one leaves the old log
    // file in the record, and the rest of the change is taken.
    void setConfig(Configuration config);
    void addObserver(std::function<void()> observer);

    // Hears of every log file the library refused, however it was chosen (typed, in a panel or
    // the File menu, from a loaded file). Refusals before there is a receiver (a remembered log
    // file at start) wait in takeUnreportedLogFileRefusals.
    void setLogFileRefusalReceiver(std::function<void(const std::string& path)> receiver);
    std::vector<std::string> takeUnreportedLogFileRefusals();

    // Without a provider the panels answer as if cancelled.
    void setPanelProvider(std::shared_ptr<PanelProvider> panels) { panels_ = std::move(panels); }
    // Shows a panel and calls `completion` on the main thread, unless the manager is gone.
    void presentPanel(const PanelRequest& request, PanelProvider::Completion completion);

    // Hands `path` to the library first and adopts it only when the library opened it; a refused
    // path (false) leaves the setting and the library's open log file as they were.
    bool changeLogFile(const std::string& path);

    // Adopt a place chosen in a panel and remember it. A log file the library cannot open is
    // neither adopted nor remembered (false), and nothing is created for it.
    void setOutputDirectory(const std::string& selectedPath);
    bool setLogFile(const std::string& selectedPath);

    // True when the file was written (atomically, mode 0600) / read, decoded and adopted. A failed
    // save or load leaves the settings as they were and gives its reason in `reason` when one is
    // asked for.
    bool saveToFile(const std::string& path, std::string* reason = nullptr);
    bool loadFromFile(const std::string& path, std::string* reason = nullptr);

    // The menu paths: a panel, then the matching operation above.
    void saveConfiguration();
    void loadConfiguration();
    void selectOutputDirectory();
    void selectLogFile();

private:
    ConfigurationManager(std::shared_ptr<EngineBridge> engineBridge, std::unique_ptr<UserDefaults> userDefaults);

    // Announces the change to the observers, then takes it.
    void adopt(Configuration config);
    void applyLogFile();
    // Hands a new log file to the library; false (reported as refused) when it could not open it.
    bool offerLogFile(const std::string& path);
    void loadPersistedSettings();

    Configuration config_;
    std::shared_ptr<EngineBridge> engineBridge_;
    std::unique_ptr<UserDefaults> userDefaults_;
    std::shared_ptr<PanelProvider> panels_;
    std::vector<std::function<void()>> observers_;
    std::function<void(const std::string&)> logFileRefused_;
    std::vector<std::string> unreportedRefusals_;
};

}  // namespace quillmark::app
