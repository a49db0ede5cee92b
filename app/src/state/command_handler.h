// The console's controller: it owns the console's contents (coloured segments) and the history
// of typed commands, turns one typed line into a call of one command handler, and is the single
// way of writing to the console. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/console_color.h"
#include "models/output_segment.h"
#include "services/engine_bridge.h"
#include "state/configuration_manager.h"

namespace quillmark::app {

class CommandHandler : public std::enable_shared_from_this<CommandHandler> {
public:
    // Without arguments the shared settings manager and the shared bridge are taken. The last
    // step of creation makes the handler the receiver of all bridge output (held weakly).
    static std::shared_ptr<CommandHandler> create(std::shared_ptr<ConfigurationManager> configManager = nullptr,
                                                  std::shared_ptr<EngineBridge> engineBridge = nullptr);

    const std::vector<OutputSegment>& outputSegments() const { return outputSegments_; }
    const std::vector<std::string>& commandHistory() const { return commandHistory_; }
    bool hasShownWelcome() const { return hasShownWelcome_; }
    const std::shared_ptr<ConfigurationManager>& configManager() const { return configManager_; }
    const std::shared_ptr<EngineBridge>& engineBridge() const { return engineBridge_; }

    // The entry point of the input line and of the menus.
    void handleCommand(const std::string& command);
    void pushOutput(const std::string& text, ConsoleColor color, bool isBold = false);
    // Empties the console; the history stays.
    void clearOutput();
    // Writes the welcome line once per run.
    void showWelcome();

    // Called after every change of the segments or the history.
    void addChangeObserver(std::function<void()> observer);
    // How `exit` and `quit` ask the program to end.
    void setTerminateRequest(std::function<void()> request) { terminateRequest_ = std::move(request); }
    // Whether the process may create files in a folder; replaceable so tests can refuse.
    void setWritabilityCheck(std::function<bool(const std::string&)> check) { isWritable_ = std::move(check); }

    // True from the start of a crawl until its completion reaches the main thread.
    bool isCrawlRunning() const { return crawlRunning_; }

private:
    CommandHandler(std::shared_ptr<ConfigurationManager> configManager, std::shared_ptr<EngineBridge> engineBridge);

    void changed();
    // Without the library: says in red that it is missing and what that means for this command
    // (`consequence`, a sentence ending in a full stop), and returns true.
    bool reportMissingLibrary(const std::string& consequence);

    void handleHelp();
    void handleVersion();
    void handleShowConfig();
    void handleUnknownCommand(const std::string& command);
    // crawl_commands.cpp
    void handleCrawl(const std::string& command);
    void handleListCrawls();
    void handleExport(const std::string& command);
    // settings_commands.cpp
    void handleSet(const std::string& command);
    void handleSave(const std::string& command);
    void handleLoad(const std::string& command);
    // The red refusal of a log file that could not be opened; the settings manager reports every
    // refusal here, however the log file was chosen.
    void refuseLogFile(const std::string& path);
    void saveConfigurationFile(const std::string& path);
    void loadConfigurationFile(const std::string& path);
    void applyNonEmpty(const std::string& value, const std::string& label,
                       const std::function<void(Configuration&)>& change);
    void applyBool(const std::string& value, const std::string& label, const std::string& trueText,
                   const std::string& falseText, const std::function<void(Configuration&, bool)>& change);
    void updateConfig(const std::function<void(Configuration&)>& change);

    std::vector<OutputSegment> outputSegments_;
    std::vector<std::string> commandHistory_;
    std::shared_ptr<EngineBridge> engineBridge_;
    std::shared_ptr<ConfigurationManager> configManager_;
    bool hasShownWelcome_ = false;
    bool crawlRunning_ = false;
    std::vector<std::function<void()>> observers_;
    std::function<void()> terminateRequest_;
    std::function<bool(const std::string&)> isWritable_;
};

// What an API key is shown as in the echo and the history.
inline constexpr std::string_view maskedKey = "********";

// The command as echoed and kept in the history: the value of an API-key `set` is masked.
std::string maskedCommand(const std::string& trimmedCommand);

}  // namespace quillmark::app
