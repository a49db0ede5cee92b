// A whole console for tests: a bridge (mock mode, or over a fake or the real engine library), a
// settings manager with in-memory user defaults and scripted panels, and the command handler on top.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "state/command_handler.h"
#include "support/console.h"
#include "support/fake_engine.h"
#include "support/manual_main_queue.h"
#include "support/memory_user_defaults.h"
#include "support/scripted_panels.h"
#include "utilities/text.h"

namespace quillmark::app::testing {

class ConsoleFixture {
public:
    // `fakeName` empty: no library (mock mode).
    explicit ConsoleFixture(const std::string& fakeName = "", std::map<std::string, std::string> defaults = {}) {
        if (!fakeName.empty()) fake = std::make_unique<FakeEngine>(fakeName);
        assemble(fake ? fake->path() : "/nonexistent/lib/libquillmark_lib.so", std::move(defaults));
    }
    // A console over the engine library at a given path (the real one), with remembered settings.
    struct LibraryAt {
        std::string path;
        std::map<std::string, std::string> defaults = {};
    };
    explicit ConsoleFixture(const LibraryAt& library) { assemble(library.path, library.defaults); }

    // The console's text after running `command` on an empty console, without the echo.
    std::string answer(const std::string& command) {
        handler->clearOutput();
        handler->handleCommand(command);
        queue->runPending();
        const std::string text = consoleText(*handler);
        const std::string echo = "\n> " + maskedCommand(text::trimBlanks(command)) + "\n";
        return text.starts_with(echo) ? text.substr(echo.size()) : text;
    }

    Configuration config() const { return manager->config(); }
    void change(const std::function<void(Configuration&)>& edit) {
        Configuration config = manager->config();
        edit(config);
        manager->setConfig(config);
    }
    bool has(const std::string& text, ConsoleColor color) const { return hasSegment(*handler, text, color); }

    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::unique_ptr<FakeEngine> fake;
    std::shared_ptr<EngineBridge> bridge;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<ConfigurationManager> manager;
    std::shared_ptr<CommandHandler> handler;

private:
    void assemble(const std::string& libraryPath, std::map<std::string, std::string> defaults) {
        bridge = EngineBridge::create(libraryPath, queue);
        bridge->setMockCrawlStepDelay(std::chrono::milliseconds(1));
        manager = ConfigurationManager::create(bridge, std::make_unique<MemoryUserDefaults>(std::move(defaults)));
        manager->setPanelProvider(panels);
        handler = CommandHandler::create(manager, bridge);
    }
};

}  // namespace quillmark::app::testing
