// The application shell: the two long-lived objects (command handler and settings manager), the
// console window, and the File, Edit and Commands menus.
#pragma once

#include <QMainWindow>

#include <memory>

#include "state/command_handler.h"
#include "state/configuration_manager.h"

namespace quillmark::app {

class ContentView;

class QuillmarkApp {
public:
    // The handler takes the shared settings manager; the first use of the shared bridge loads the
    // library.
    QuillmarkApp();
    // For tests: a shell over given objects.
    QuillmarkApp(std::shared_ptr<CommandHandler> commandHandler, std::shared_ptr<ConfigurationManager> configManager);
    ~QuillmarkApp();

    QMainWindow* window() const { return window_.get(); }
    ContentView* contentView() const { return contentView_; }
    const std::shared_ptr<CommandHandler>& commandHandler() const { return commandHandler_; }

private:
    void buildWindow();
    void buildMenus();

    std::shared_ptr<CommandHandler> commandHandler_;
    std::shared_ptr<ConfigurationManager> configManager_;
    std::unique_ptr<QMainWindow> window_;
    ContentView* contentView_ = nullptr;
};

}  // namespace quillmark::app
