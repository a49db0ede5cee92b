// The settings manager. Security-scoped access to chosen places has no counterpart here: a chosen
// place is remembered as its plain path.
#include "state/configuration_manager.h"

#include <utility>

#include "services/output_capture.h"
#include "utilities/file_system.h"

namespace quillmark::app {

// Keeps one settings record and changes it by replacement: a changed copy goes through adopt,
// which tells the observers and then swaps it in. A new log file is first offered to the engine
// bridge, and a refusal goes to the registered receiver or waits in a queue until someone takes
// it. Creation restores the remembered places before the log file is handed over. The menu methods
// wait for a panel's answer and then run the same save, load or set operation that is open to
// direct callers. Places set through setOutputDirectory and setLogFile are also written to the
// user defaults, which the next creation reads.
std::shared_ptr<ConfigurationManager> ConfigurationManager::shared() {
    static const std::shared_ptr<ConfigurationManager> instance =
        create(EngineBridge::shared(), UserDefaults::standard());
    return instance;
}

std::shared_ptr<ConfigurationManager> ConfigurationManager::create(std::shared_ptr<EngineBridge> engineBridge,
                                                                   std::unique_ptr<UserDefaults> userDefaults) {
    // The constructor is private, so std::make_shared could not reach it. The object must be owned
    // by a shared_ptr, because presentPanel relies on weak_from_this.
    std::shared_ptr<ConfigurationManager> manager(
        new ConfigurationManager(std::move(engineBridge), std::move(userDefaults)));
    // The remembered places come first, so that applyLogFile hands over the log file the record
    // ends up with. No receiver is set yet, so a refusal in this step is queued.
    manager->loadPersistedSettings();
    manager->applyLogFile();
    return manager;
}

ConfigurationManager::ConfigurationManager(std::shared_ptr<EngineBridge> engineBridge,
                                           std::unique_ptr<UserDefaults> userDefaults)
    : engineBridge_(std::move(engineBridge)), userDefaults_(std::move(userDefaults)) {}

void ConfigurationManager::setConfig(Configuration config) {
    // An unchanged log file is not offered again. If the record holds /a.log and the new settings
    // name /b.log, a refusal puts /a.log back into the new settings and their other fields are
    // still adopted.
    if (config.logFile != config_.logFile && !offerLogFile(config.logFile)) config.logFile = config_.logFile;
    adopt(std::move(config));
}

void ConfigurationManager::adopt(Configuration config) {
    // An observer that reads config() during this call still gets the old values, so it has to
    // defer any work that needs the new ones.
    for (const auto& observer : observers_) observer();
    config_ = std::move(config);
}

bool ConfigurationManager::offerLogFile(const std::string& path) {
    // The library keeps its current file open when it cannot open the new one.
    if (engineBridge_->setLogFile(path) || path.empty()) return true;
    printLine("Warning: Could not open log file at " + path);
    if (logFileRefused_)
        logFileRefused_(path);
    else
        unreportedRefusals_.push_back(path);
    return false;
}

void ConfigurationManager::setLogFileRefusalReceiver(std::function<void(const std::string&)> receiver) {
    logFileRefused_ = std::move(receiver);
}

// The exchange leaves the queue empty, so each refusal is handed out once. Setting a receiver does
// not replay the queue; its owner has to call this as well.
std::vector<std::string> ConfigurationManager::takeUnreportedLogFileRefusals() {
    return std::exchange(unreportedRefusals_, {});
}

// Unlike setConfig, this offers the path even when it equals the current one.
bool ConfigurationManager::changeLogFile(const std::string& path) {
    if (!offerLogFile(path)) return false;
    Configuration changed = config_;
    changed.logFile = path;
    adopt(std::move(changed));
    return true;
}

void ConfigurationManager::addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

// A failure here is printed but neither queued nor passed to the receiver, and the record keeps
// its log file. An empty path is handed over too, without a warning if that fails.
void ConfigurationManager::applyLogFile() {
    if (!engineBridge_->setLogFile(config_.logFile) && !config_.logFile.empty())
        printLine("Warning: Could not open log file at " + config_.logFile);
}

// Each place is applied on its own, so a refused log file does not cost the remembered folder. The
// refused path stays in the user defaults and is tried again at the next creation.
void ConfigurationManager::loadPersistedSettings() {
    if (const auto outputDir = userDefaults_->stringForKey(outputDirKey)) {
        Configuration changed = config_;
        changed.outputDir = *outputDir;
        setConfig(std::move(changed));
    }
    if (const auto logFile = userDefaults_->stringForKey(logFileKey)) {
        Configuration changed = config_;
        changed.logFile = *logFile;
        setConfig(std::move(changed));
    }
}

void ConfigurationManager::presentPanel(const PanelRequest& request, PanelProvider::Completion completion) {
    if (!panels_) {
        completion(std::optional<std::string>());
        return;
    }
    // The completions passed in by the menu methods hold a bare `this`. The weak reference taken
    // here is what keeps them from running once the manager has been destroyed.
    panels_->present(request, [self = weak_from_this(), completion = std::move(completion)](
                                  std::optional<std::string> chosen) {
        if (self.expired()) return;
        completion(std::move(chosen));
    });
}

void ConfigurationManager::setOutputDirectory(const std::string& selectedPath) {
    Configuration changed = config_;
    changed.outputDir = selectedPath;
    setConfig(std::move(changed));
    userDefaults_->setString(outputDirKey, selectedPath);
}

bool ConfigurationManager::setLogFile(const std::string& selectedPath) {
    // The library creates the file when it opens it; nothing is made for a path it refuses.
    if (!changeLogFile(selectedPath)) return false;
    userDefaults_->setString(logFileKey, selectedPath);
    return true;
}

bool ConfigurationManager::saveToFile(const std::string& path, std::string* reason) {
    const auto written = fs::writeFileAtomically(path, encodeConfiguration(config_) + "\n");
    if (!written.ok) {
        printLine("Failed to save configuration: " + written.error);
        if (reason) *reason = written.error;
        return false;
    }
    return true;
}

bool ConfigurationManager::loadFromFile(const std::string& path, std::string* reason) {
    // Both failure paths return before setConfig, so the record changes only after the text has
    // been read and decoded.
    const auto fail = [&](const std::string& error) {
        printLine("Failed to load configuration: " + error);
        if (reason) *reason = error;
        return false;
    };
    const auto read = fs::readWholeFile(path);
    if (!read.content) return fail(read.error);
    auto decoded = decodeConfiguration(*read.content);
    if (!decoded.configuration) return fail(decoded.error);
    // A log file refused here does not make the load fail: the other settings are taken and the
    // result is still true.
    setConfig(std::move(*decoded.configuration));
    return true;
}

void ConfigurationManager::saveConfiguration() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::saveFile;
    request.allowedTypes = {"json"};
    request.proposedName = "config.json";
    request.message = "Save configuration file";
    presentPanel(request, [this](std::optional<std::string> chosen) {
        if (chosen) saveToFile(*chosen);
    });
}

void ConfigurationManager::loadConfiguration() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::openFile;
    request.allowedTypes = {"json"};
    request.message = "Select a configuration file to load";
    presentPanel(request, [this](std::optional<std::string> chosen) {
        if (chosen) loadFromFile(*chosen);
    });
}

void ConfigurationManager::selectOutputDirectory() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::openFolder;
    request.canCreateDirectories = true;
    request.message = "Select output directory";
    presentPanel(request, [this](std::optional<std::string> chosen) {
        if (chosen) setOutputDirectory(*chosen);
    });
}

void ConfigurationManager::selectLogFile() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::saveFile;
    request.allowedTypes = {"log", "txt"};
    request.proposedName = "crawler.log";
    request.message = "Select log file location";
    // The result can be ignored, because offerLogFile has already reported a refusal.
    presentPanel(request, [this](std::optional<std::string> chosen) {
        if (chosen) setLogFile(*chosen);
    });
}

}  // namespace quillmark::app
